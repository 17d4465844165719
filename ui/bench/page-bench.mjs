// Page benchmark: the built page (with the fake platform) against a generated library,
// timing what the user waits for. Prints figures; asserts nothing.
//
//   cd ui && node bench/page-bench.mjs [--webkit] [tracks=50000] [albums=5000] [artists=1000] [runs=5]
//
// By default the page runs in Debian's chromium (headless). With --webkit it runs in
// WebKitGTK's MiniBrowser through WebKitWebDriver, the engine of the real window; that
// needs a display, so without one the script restarts itself under xvfb-run.
//
// Each figure is the median of `runs` from the user's action (a click) to the first
// frame that shows its result, with that frame's style and layout work. Each action
// starts from a page at rest (three frames in a row at most 20 ms apart), so what the
// action before it set going (the media set-up of a Play) is not counted against it.
// Replies of the fake back end land in a later task, as real ones do, as JSON texts
// that the fake writes once (the real back end writes them on its own thread); the
// page reads them.
// "start-up" runs from the navigation to the counts line showing the whole library;
// "generating" is the part of it spent making the fake library and its texts, which the
// real page does not pay; "the page's own" is the rest, taken run by run.
// "distinct titles" runs in fresh pages whose titles are all distinct: the click comes
// as soon as the list shows, before the sort orders worked out ahead are ready.
//
// The real window (--real=LABEL=PROGRAM, as often as wanted, implies --webkit): the
// test-only build of the program (tests/e2e's kelvane-music-player-e2e), its real back
// end and bridge, over a made-up library database of the same size (5,000 albums, one
// in five with a ~150 KB cover, under one watched folder as the fake back end's; the
// audio files need not exist). Each run starts every program afresh beside the fake
// back end's MiniBrowser, so every figure is printed beside the fake back end's, from
// the same runs. The library is made by the get_tracks_bench program of the first
// program's build folder (built if missing), or taken from --library-db=PATH. In the
// real window "start-up" is a reload of the page once the program runs (the page's own
// time from that navigation to the counts line).
// "worst click latency during start-up" (real windows): real clicks on the Albums entry
// (the view shown, so they change nothing) every 0.1 s for 1.5 s from a fresh navigation,
// through WebDriver; then the same "with clicks from the X server": the pointer's move,
// press and release sent through XTEST (x-clicks.py) when each is due, as a mouse sends
// them. WebDriver sends each event only once the page has handled the one before, so
// in a busy page its click waits three times and the next click waits for it.
// "worst click latency during the first load" (real windows): the same clicks from the
// X server during the program's own first load, from the page's load event on; the
// first load's figure is taken with them going on.
// On a machine whose OpenGL is drawn in software (as under Xvfb) the program draws
// without accelerated compositing, its own choice; MiniBrowser keeps WebKit's default.
// "worst click latency" (both engines): real pointer clicks through WebDriver actions,
// one on All Tracks (which fetches the whole list again) and then one on the Title
// header every 0.4 s for 3.2 s; each from when it was sent to the first frame after
// the page got it; the worst of the run. Beside each, the worst from the click event's
// own time stamp (when WebKit made the event in the window) to that frame: the same
// without WebDriver's delivery of the click.
import { spawn, spawnSync } from "node:child_process";
import { copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createNetServer } from "node:net";
import { createInterface } from "node:readline";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createServer } from "vite";

const args = process.argv.slice(2);
const option = (name) => args.filter((a) => a.startsWith(`--${name}=`)).map((a) => a.slice(name.length + 3));
// [label, program] of each real window to measure.
const realPrograms = option("real").map((given) => {
  const at = given.indexOf("=");
  return at < 0 ? [given, given] : [given.slice(0, at), given.slice(at + 1)];
});
const webkit = args.includes("--webkit") || realPrograms.length > 0;
const [tracks = 50_000, albums = 5_000, artists = 1_000, runs = 5] = args.filter((a) => !a.startsWith("--")).map(Number);

if (webkit && !process.env.DISPLAY) {
  const again = spawnSync("xvfb-run", ["-a", "-s", "-screen 0 1600x1000x24", process.execPath, ...process.argv.slice(1)], {
    stdio: "inherit",
  });
  process.exit(again.status ?? 1);
}

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), "..");

// Vite loads the TypeScript harness and library generator for this plain script.
const vite = await createServer({
  configFile: false,
  root: uiDir,
  logLevel: "error",
  appType: "custom",
  server: { middlewareMode: true, hmr: false, ws: false },
  optimizeDeps: { noDiscovery: true, include: [] },
});
const harness = await vite.ssrLoadModule("/browser-tests/harness.ts");
const { installFakeLibrary } = await vite.ssrLoadModule("/bench/fake-library.ts");
const library = { tracks, albums, artists };

// One build of the page with the fake platform for all runs (or the one given). It is
// built for production, as the program embeds it: the development server above has set
// NODE_ENV to "development", which would give React's far slower development build.
const ownBuild = !process.env.KMP_FAKE_DIST;
if (ownBuild) {
  process.env.NODE_ENV = "production";
  process.env.KMP_FAKE_DIST = await harness.buildFakePage();
}

// --- Page-side measuring, sent as text to either engine --------------------------------

// Runs `act`, then resolves with the time until the first frame in which `done()` holds.
const timedScript = (act, done) => `
  return new Promise((resolve, reject) => {
    const start = performance.now();
    const deadline = start + 30000;
    const done = () => { ${done} };
    (() => { ${act} })();
    const check = () => {
      if (done()) {
        // This frame paints the result: count its style and layout work too.
        void document.body.offsetHeight;
        resolve(performance.now() - start);
      } else if (performance.now() > deadline) reject(new Error("timed out: " + ${JSON.stringify(done)}));
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });`;

const clickSidebar = (label) =>
  `[...document.querySelectorAll("aside button")].find((b) => b.textContent === ${JSON.stringify(label)}).click();`;
const clickHeader = (label) =>
  `[...document.querySelectorAll("main th")].find((th) => th.textContent.startsWith(${JSON.stringify(label)})).click();`;
const headerSorted = (label, direction) =>
  `const th = [...document.querySelectorAll("main th")].find((th) => th.textContent.startsWith(${JSON.stringify(label)}));
   return Boolean(th) && th.getAttribute("aria-sort") === ${JSON.stringify(direction)};`;
const rowsShown = `return document.querySelector("main tbody tr[data-track-id]") !== null;`;
const headerShows = (text) =>
  `return [...document.querySelectorAll("main h1 + p")].some((p) => p.textContent === ${JSON.stringify(text)});`;
const loadedText = `${tracks} tracks · ${albums} albums · ${artists} artists`;
const isLoaded = `return document.body.innerText.includes(${JSON.stringify(loadedText)});`;

// Resolves once three frames in a row have come at most 20 ms apart (or after 3 s).
const atRest = `
  const deadline = performance.now() + 3000;
  let last = performance.now();
  for (let quiet = 0; quiet < 3 && performance.now() < deadline; ) {
    await new Promise((frame) => requestAnimationFrame(frame));
    const now = performance.now();
    quiet = now - last <= 20 ? quiet + 1 : 0;
    last = now;
  }
  return 1;`;

// --- Engines --------------------------------------------------------------------------

async function openChromium(library) {
  const h = await harness.openPage({ pageBackend: installFakeLibrary, pageBackendArg: library });
  return {
    run: (body) => h.page.evaluate(`(async () => { ${body} })()`),
    click: (x, y) => h.page.mouse.click(x, y),
    startup: () => fakeStartup((body) => h.page.evaluate(`(async () => { ${body} })()`)),
    shot: async () => {},
    close: () => h.close(),
  };
}

// The page with the fake library installed by an inline script ahead of the page's own.
function pageWithInlineLibrary(library) {
  const dist = mkdtempSync(join(tmpdir(), "kmp-bench-page-"));
  cpSync(process.env.KMP_FAKE_DIST, dist, { recursive: true });
  const index = join(dist, "index.html");
  const script = `<script>(${installFakeLibrary.toString()})(${JSON.stringify(library)});</script>`;
  writeFileSync(index, readFileSync(index, "utf8").replace("<head>", `<head>${script}`));
  return dist;
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function freePort() {
  return new Promise((done, fail) => {
    const server = createNetServer();
    server.on("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

// A WebDriver session through WebKitWebDriver on `port`, with what both engines offer.
async function webDriverSession(port, capabilities) {
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, path, body) => {
    // A browser that went away must end the benchmark, not hang it.
    const response = await fetch(base + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body && JSON.stringify(body),
      signal: AbortSignal.timeout(120_000),
    });
    const { value } = await response.json();
    if (value && value.error) throw new Error(`${value.error}: ${value.message}`);
    return value;
  };
  let session;
  for (let attempt = 0; !session; attempt++) {
    try {
      session = await call("POST", "/session", { capabilities: { alwaysMatch: capabilities } });
    } catch (error) {
      if (attempt > 150) throw error;
      await sleep(100);
    }
  }
  const id = session.sessionId;
  await call("POST", `/session/${id}/window/rect`, { width: 1280, height: 800 });
  return {
    call,
    id,
    run: (body) =>
      call("POST", `/session/${id}/execute/async`, {
        script: `const reply = arguments[arguments.length - 1];
                 (async () => { ${body} })().then(reply, (e) => reply({ failed: String(e) }));`,
        args: [],
      }).then((value) => {
        if (value && value.failed) throw new Error(value.failed);
        return value;
      }),
    // A real pointer click at a point of the page's viewport, as the window gets one.
    click: (x, y) =>
      call("POST", `/session/${id}/actions`, {
        actions: [
          {
            type: "pointer",
            id: "mouse",
            parameters: { pointerType: "mouse" },
            actions: [
              { type: "pointerMove", duration: 0, x: Math.round(x), y: Math.round(y), origin: "viewport" },
              { type: "pointerDown", button: 0 },
              { type: "pointerUp", button: 0 },
            ],
          },
        ],
      }),
    // Keeps what the real window's engine draws, next to the browser tests' pictures.
    shot: async (name) => {
      const png = await call("GET", `/session/${id}/screenshot`);
      writeFileSync(harness.artifactPath(`bench-webkit-${name}.png`), Buffer.from(png, "base64"));
    },
    end: () => call("DELETE", `/session/${id}`).catch(() => {}),
  };
}

async function openWebKit(library) {
  const dist = pageWithInlineLibrary(library);
  const { server, origin } = await harness.startServer(dist);
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { stdio: "ignore" });
  const session = await webDriverSession(port, {
    "webkitgtk:browserOptions": {
      binary: "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
      args: ["--automation"],
    },
  });
  await session.call("POST", `/session/${session.id}/url`, { url: origin + "/" });
  return {
    ...session,
    startup: () => fakeStartup(session.run),
    close: async () => {
      await session.end();
      driver.kill();
      await new Promise((done) => server.close(() => done()));
      rmSync(dist, { recursive: true, force: true });
    },
  };
}

// The library every real window opens: a made-up database of the benchmark's size.
function realLibrary() {
  const given = option("library-db")[0];
  if (given) return resolve(given);
  const build = resolve(dirname(realPrograms[0][1]), "../..");
  const maker = join(build, "tests/commands/get_tracks_bench");
  if (!existsSync(maker)) {
    const made = spawnSync("cmake", ["--build", build, "--target", "get_tracks_bench"], { stdio: "inherit" });
    if (made.status !== 0) throw new Error("cannot build get_tracks_bench");
  }
  const folder = mkdtempSync(join(tmpdir(), "kmp-bench-library-"));
  const db = join(folder, "music_library.db");
  const made = spawnSync(maker, ["--make-up", db, String(artists)], { stdio: "inherit" });
  if (made.status !== 0) throw new Error("cannot make up the library");
  return db;
}

// The program in its own temporary home with a copy of the library, and a WebDriver
// session attached to its window. The copy is made once per program and kept.
const realHomes = new Map();
async function openRealWindow(label, program, libraryDb) {
  if (!realHomes.has(label)) {
    const home = mkdtempSync(join(tmpdir(), "kmp-bench-real-"));
    for (const dir of ["home", "tmp", "runtime", "data/com.kelvanemusicplayer"]) mkdirSync(join(home, dir), { recursive: true, mode: 0o700 });
    copyFileSync(libraryDb, join(home, "data/com.kelvanemusicplayer/music_library.db"));
    realHomes.set(label, home);
  }
  const home = realHomes.get(label);
  const inspector = await freePort();
  const port = await freePort();
  const env = {
    ...process.env,
    HOME: join(home, "home"),
    XDG_DATA_HOME: join(home, "data"),
    TMPDIR: join(home, "tmp"),
    XDG_RUNTIME_DIR: join(home, "runtime"),
    NO_AT_BRIDGE: "1",
    GTK_A11Y: "none",
    LANG: "C.UTF-8",
    WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`,
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const app = spawn(program, [], { env, stdio: ["ignore", "ignore", "pipe"] });
  let said = "";
  app.stderr.on("data", (data) => (said = (said + data).slice(-2000)));
  app.on("exit", (code, signal) => {
    if (!closing) console.error(`${label}: the program ended (${code ?? signal}) during a run: ${said}`);
  });
  let closing = false;
  let xclicks = null;
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, `--target=127.0.0.1:${inspector}`], { stdio: "ignore" });
  const session = await webDriverSession(port, { browserName: "kelvane-music-player-e2e" });
  return {
    ...session,
    // A fresh navigation once the program runs: the page's own start-up, as in MiniBrowser.
    // The program's own first load (its engine and its database still cold) is kept
    // beside it: that is what a user who starts the program waits for.
    // Clicks from the X server on the Albums entry from the first page's load event on,
    // while it loads (they change nothing: its view is shown).
    startup: async () => {
      for (let tries = 0; !xclicks; tries++) {
        xclicks = await startXClicks().catch((error) => {
          if (tries > 100) throw error;
          return null;
        });
      }
      const loadEvent = `return location.href.startsWith("app://localhost/") && document.readyState === "complete";`;
      while (!(await session.run(loadEvent).catch(() => false))) await sleep(5);
      const point = await session.run(rectOf(sidebarButton("Albums")));
      await watchClicks(session);
      const points = startupClickTimes.map((at) => ({ at, ...point }));
      const [loadedAt, due] = await Promise.all([waitLoaded(session), sendClicks(points, xclicks.click)]);
      record("start-up: the first load after the program starts (ms)", loadedAt);
      const clicks = await clicksShown(session, points, due);
      record("worst click latency during the first load (ms)", clicks.worst);
      record("  the same from each click event's stamp, first load (ms)", clicks.worstFromEvent);
      await session.call("POST", `/session/${session.id}/url`, { url: "app://localhost/" });
      return waitLoaded(session);
    },
    reload: () => session.call("POST", `/session/${session.id}/url`, { url: "app://localhost/" }),
    xclick: async (x, y) => {
      xclicks ??= await startXClicks();
      await xclicks.click(x, y);
    },
    close: async () => {
      closing = true;
      xclicks?.end();
      await session.end();
      driver.kill();
      app.kill();
      await new Promise((done) => (app.exitCode !== null ? done() : app.once("exit", done)));
    },
  };
}

// The clicker of x-clicks.py for the real window: click(x, y) resolves once the click
// has gone to the X server (not once the page has it).
async function startXClicks() {
  const clicker = spawn("/usr/bin/python3", [join(uiDir, "bench", "x-clicks.py"), "Kelvane Music Player"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = createInterface({ input: clicker.stdout });
  const waiting = [];
  lines.on("line", (line) => waiting.shift()?.(line));
  const next = () => new Promise((done) => waiting.push(done));
  const ready = await Promise.race([next(), new Promise((done) => clicker.once("exit", () => done("ended")))]);
  if (ready !== "ready") throw new Error("x-clicks.py found no window to click in");
  return {
    click: (x, y) => {
      const clicked = next();
      clicker.stdin.write(`${x} ${y}\n`);
      return clicked;
    },
    end: () => clicker.kill(),
  };
}

// The fake back end's start-up, less the making of its library (which the real page
// does not pay).
async function fakeStartup(run) {
  const loadedAt = await waitLoaded({ run });
  const generateMs = await run("return window.__kmpGenerateMs;");
  record("start-up to library loaded, fake back end (ms)", loadedAt);
  record("  of which generating the fake library (ms)", generateMs);
  return loadedAt - generateMs;
}

// When the counts line first shows the whole library, on the page's clock.
const waitLoaded = (page) =>
  page.run(`
    while (!(() => { ${isLoaded} })()) await new Promise((done) => setTimeout(done, 20));
    return performance.now();`);

// Real clicks at set times; each one's latency runs from when it was due to the first
// frame after the page got it. The page marks every click it gets in capture, before
// any handler of its own.
// `click` sends one click: through WebDriver (page.click) or from the X server
// (page.xclick).
async function clickLatencies(page, points, click = page.click) {
  await watchClicks(page);
  return clicksShown(page, points, await sendClicks(points, click));
}

function watchClicks(page) {
  return page.run(`
    window.__kmpClicks = [];
    if (!window.__kmpClickWatch) {
      window.__kmpClickWatch = true;
      document.addEventListener("click", (event) => {
        const index = window.__kmpClicks.push(null) - 1;
        const made = performance.timeOrigin + event.timeStamp;
        const { clientX, clientY } = event;
        requestAnimationFrame(() => {
          window.__kmpClicks[index] = [made, performance.timeOrigin + performance.now(), clientX, clientY];
        });
      }, true);
    }`);
}

// Sends the clicks when due; gives when each was due. Through WebDriver, one
// interaction at a time (its rule), each event after the page has handled the one
// before: a click due while the one before is still being delivered waits for it. So
// each latency runs from when its click was due.
async function sendClicks(points, click) {
  const due = [];
  const start = Date.now();
  for (const { at, x, y } of points) {
    await sleep(Math.max(0, start + at - Date.now()));
    due.push(start + at);
    await click(x, y);
  }
  return due;
}

async function clicksShown(page, points, due) {
  const shown = await page.run(`
    const deadline = performance.now() + 30000;
    while (window.__kmpClicks.length < ${points.length} || window.__kmpClicks.includes(null)) {
      if (performance.now() > deadline) break;
      await new Promise((done) => setTimeout(done, 20));
    }
    return window.__kmpClicks;`);
  const landed = (i) => Math.abs(shown[i][2] - points[i].x) <= 2 && Math.abs(shown[i][3] - points[i].y) <= 2;
  if (shown.length !== due.length || shown.includes(null) || !shown.every((_, i) => landed(i))) {
    return { worst: NaN, worstFromEvent: NaN };
  }
  // Also from the event's own time stamp, when the window made it: what the program
  // and its page take, without the driver's delivery of the click.
  return {
    worst: Math.max(...shown.map(([, frame], i) => frame - due[i])),
    worstFromEvent: Math.max(...shown.map(([made, frame]) => frame - made)),
  };
}

// --- The runs -------------------------------------------------------------------------

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
// figure name -> engine -> values
const figures = new Map();
const fake = webkit ? "fake back end" : "chromium";
const engines = [fake, ...realPrograms.map(([label]) => label)];
let engine = fake;
const record = (name, value) => {
  if (!figures.has(name)) figures.set(name, new Map());
  const byEngine = figures.get(name);
  byEngine.set(engine, [...(byEngine.get(engine) ?? []), value]);
};
const libraryDb = realPrograms.length > 0 ? realLibrary() : null;
const openEngine = (name) => {
  if (name === fake) return webkit ? openWebKit(library) : openChromium(library);
  const [label, program] = realPrograms.find(([label]) => label === name);
  return openRealWindow(label, program, libraryDb);
};
// Clicks during a start-up: every 0.1 s for 1.5 s.
const startupClickTimes = Array.from({ length: 16 }, (_, i) => i * 100);
const rectOf = (selector) => `
  const element = ${selector};
  const r = element.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`;
const sidebarButton = (label) => `[...document.querySelectorAll("aside button")].find((b) => b.textContent === ${JSON.stringify(label)})`;
const titleHeader = `[...document.querySelectorAll("main th")].find((th) => th.textContent.startsWith("Title"))`;
const setSearch = (text) => `
  const input = document.querySelector('input[placeholder="Search..."]');
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, ${JSON.stringify(text)});
  input.dispatchEvent(new Event("input", { bubbles: true }));`;

for (let run = 0; run < runs; run++) {
  for (engine of engines) {
    const page = await openEngine(engine);
    const shot = (name) => (run === 0 && engine === fake ? page.shot(name) : Promise.resolve());
    const settle = () => sleep(engine === fake ? 500 : 3000);
    record("start-up: the page's own, to the whole library (ms)", await page.startup());
    if (engine !== fake) {
      // Clicks on the view already shown (which changes nothing) from a fresh
      // navigation until the library has come, as a user waiting for it would.
      // The page before settles first: a program's start has no page before it
      // whose leftover work (sort orders worked out ahead, the collection of its
      // objects) would run into the start-up.
      await sleep(1500);
      await page.reload();
      const albumsPoint = await page.run(rectOf(sidebarButton("Albums")));
      const points = startupClickTimes.map((at) => ({ at, ...albumsPoint }));
      const { worst, worstFromEvent } = await clickLatencies(page, points);
      record("worst click latency during start-up (ms)", worst);
      record("  the same from each click event's own time stamp (ms)", worstFromEvent);
      await waitLoaded(page);
      // The same with clicks from the X server, as a mouse makes them: each comes
      // when it is due, not after the page has handled every event before it. The
      // pointer is in the window already, as a user's is when they click.
      await page.xclick(albumsPoint.x, albumsPoint.y);
      await sleep(1500);
      await page.reload();
      const fromX = await clickLatencies(page, points, page.xclick);
      record("  the same with clicks from the X server (ms)", fromX.worst);
      await waitLoaded(page);
    }

    // Each action starts from a page at rest, so no frame of the one before (such as
    // the media set-up of a Play) is counted against it.
    const timed = async (act, done) => {
      await page.run(atRest);
      return page.run(timedScript(act, done));
    };
    record("All Tracks: click to first rows (ms)", await timed(clickSidebar("All Tracks"), rowsShown));
    // The view reloads the list on entry; let that reply land before sorting.
    await settle();
    record("sort by Title, ascending (ms)", await timed(clickHeader("Title"), headerSorted("Title", "ascending")));
    record("sort by Title, descending (ms)", await timed(clickHeader("Title"), headerSorted("Title", "descending")));
    record("sort by Artist (ms)", await timed(clickHeader("Artist"), headerSorted("Artist", "ascending")));
    record("sort by Time (ms)", await timed(clickHeader("Time"), headerSorted("Time", "ascending")));
    record(
      "scroll All Tracks to the end (ms)",
      await timed(
        `const s = document.querySelector("main div.overflow-auto"); s.scrollTop = s.scrollHeight;`,
        `const rows = document.querySelectorAll("main tbody tr[data-track-id]");
         const s = document.querySelector("main div.overflow-auto");
         return rows.length > 0 && rows[rows.length - 1].getBoundingClientRect().bottom <= s.getBoundingClientRect().bottom + 1;`,
      ),
    );
    await shot("tracks");
    record("rows in the document", await page.run(`return document.querySelectorAll("main tbody tr[data-track-id]").length;`));
    const titlePoint = await page.run(rectOf(titleHeader));
    // Playing the first row queues the whole list (the file need not exist).
    await page.run(`document.querySelector('main tbody tr[data-track-id] button[aria-label="Play"]').click();`);
    record("Queue: click to the whole list (ms)", await timed(clickSidebar("Queue"), headerShows(`${tracks} tracks`)));
    record("Albums: click to grid (ms)", await timed(clickSidebar("Albums"), headerShows(`${albums} albums`)));
    await shot("albums");
    record("Artists: click to grid (ms)", await timed(clickSidebar("Artists"), headerShows(`${artists} artists`)));
    await shot("artists");
    record(
      "search: typed to results (ms)",
      await timed(
        setSearch("night"),
        `return [...document.querySelectorAll("main h1 + p")].some((p) => /^[1-9][0-9]* tracks found$/.test(p.textContent)) &&
                document.querySelector("main h1").textContent.includes("night");`,
      ),
    );
    await page.run(`${setSearch("")} return 1;`);
    await page.run(`while (!(() => { ${headerShows(`${artists} artists`)} })()) await new Promise((done) => setTimeout(done, 20));`);
    const allTracksPoint = await page.run(rectOf(sidebarButton("All Tracks")));
    const points = [{ at: 0, ...allTracksPoint }];
    for (let at = 400; at <= 3200; at += 400) points.push({ at, ...titlePoint });
    const { worst, worstFromEvent } = await clickLatencies(page, points);
    record("worst click latency during a visit to All Tracks (ms)", worst);
    record("  the same from each click event's time stamp (ms)", worstFromEvent);
    await page.close();
  }
}

// A library whose titles are all distinct, sorted by Title as soon as All Tracks shows,
// before the sort orders worked out ahead are ready. Beside it, from the same runs: a
// plain comparison sort of those titles in the page (what the table once did on every
// click, without drawing), and a sort by Time at the same moment in a fresh page, which
// compares no text: what any click costs the engine then.
const sortRightAfterShown = (label) => `
  ${clickSidebar("All Tracks")}
  await new Promise((shown) => {
    const check = () => ((() => { ${rowsShown} })() ? shown() : requestAnimationFrame(check));
    requestAnimationFrame(check);
  });
  ${timedScript(clickHeader(label), headerSorted(label, "ascending"))}`;
const plainTitleSort = `
  const list = JSON.parse(await window.__KMP_FAKE__.invokeJson("get_tracks", { albumId: null, artistId: null }));
  const start = performance.now();
  const collator = new Intl.Collator(undefined, { numeric: true });
  const values = list.map((track) => track.title ?? "");
  const order = values.map((_, index) => index);
  order.sort((x, y) => collator.compare(String(values[x]), String(values[y])) || x - y);
  return performance.now() - start;`;
const distinct = { ...library, distinctTitles: true };
engine = fake;
const open = (library) => (webkit ? openWebKit(library) : openChromium(library));
for (let run = 0; run < runs; run++) {
  for (const label of ["Title", "Time"]) {
    const page = await open(distinct);
    await waitLoaded(page);
    const took = await page.run(sortRightAfterShown(label));
    if (label === "Title") {
      record("distinct titles: sort by Title right after the list shows (ms)", took);
      record("  reference: a plain comparison sort of those titles (ms)", await page.run(plainTitleSort));
    } else {
      record("  reference: sort by Time at that moment, no text compared (ms)", took);
    }
    await page.close();
  }
}

await vite.close();
if (ownBuild) rmSync(process.env.KMP_FAKE_DIST, { recursive: true, force: true });

const engineName = webkit ? "WebKitGTK under Xvfb" : "chromium, headless";
console.log(`Page benchmark: ${tracks} tracks, ${albums} albums, ${artists} artists; median of ${runs} runs (${engineName})`);
if (realPrograms.length > 0) {
  console.log(`  real windows: ${realPrograms.map(([label, program]) => `${label} = ${program}`).join("; ")}`);
}
console.log(`  ${"".padEnd(62)} ${engines.map((e) => e.padStart(16)).join(" ")}`);
for (const [name, byEngine] of figures) {
  const cells = engines.map((e) => {
    const values = byEngine.get(e);
    return (values ? median(values).toFixed(name.includes("(ms)") ? 1 : 0) : "-").padStart(16);
  });
  console.log(`  ${name.padEnd(62)} ${cells.join(" ")}`);
}
for (const home of realHomes.values()) rmSync(home, { recursive: true, force: true });
