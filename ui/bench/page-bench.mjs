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
// frame that shows its result, with that frame's style and layout work. Replies of the
// fake back end land in a later task, as real ones do, as JSON texts that the fake
// writes once (the real back end writes them on its own thread); the page reads them.
// "start-up" runs from the navigation to the counts line showing the whole library;
// "generating" is the part of it spent making the fake library and its texts, which the
// real page does not pay; "the page's own" is the rest, taken run by run.
// "distinct titles" runs in fresh pages whose titles are all distinct: the click comes
// as soon as the list shows, before the sort orders worked out ahead are ready.
import { spawn, spawnSync } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createServer } from "vite";

const args = process.argv.slice(2);
const webkit = args.includes("--webkit");
const [tracks = 50_000, albums = 5_000, artists = 1_000, runs = 5] = args.filter((a) => a !== "--webkit").map(Number);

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

// --- Engines --------------------------------------------------------------------------

async function openChromium(library) {
  const h = await harness.openPage({ pageBackend: installFakeLibrary, pageBackendArg: library });
  return {
    run: (body) => h.page.evaluate(`(async () => { ${body} })()`),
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

async function openWebKit(library) {
  const dist = pageWithInlineLibrary(library);
  const { server, origin } = await harness.startServer(dist);
  const port = 20000 + Math.floor(Math.random() * 20000);
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { stdio: "ignore" });
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, path, body) => {
    const response = await fetch(base + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body && JSON.stringify(body),
    });
    const { value } = await response.json();
    if (value && value.error) throw new Error(`${value.error}: ${value.message}`);
    return value;
  };
  let session;
  for (let attempt = 0; !session; attempt++) {
    try {
      session = await call("POST", "/session", {
        capabilities: {
          alwaysMatch: {
            "webkitgtk:browserOptions": {
              binary: "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
              args: ["--automation"],
            },
          },
        },
      });
    } catch (error) {
      if (attempt > 50) throw error;
      await new Promise((done) => setTimeout(done, 100));
    }
  }
  const id = session.sessionId;
  await call("POST", `/session/${id}/window/rect`, { width: 1280, height: 800 });
  await call("POST", `/session/${id}/url`, { url: origin + "/" });
  return {
    run: (body) =>
      call("POST", `/session/${id}/execute/async`, {
        script: `const reply = arguments[arguments.length - 1];
                 (async () => { ${body} })().then(reply, (e) => reply({ failed: String(e) }));`,
        args: [],
      }).then((value) => {
        if (value && value.failed) throw new Error(value.failed);
        return value;
      }),
    // Keeps what the real window's engine draws, next to the browser tests' pictures.
    shot: async (name) => {
      const png = await call("GET", `/session/${id}/screenshot`);
      writeFileSync(harness.artifactPath(`bench-webkit-${name}.png`), Buffer.from(png, "base64"));
    },
    close: async () => {
      await call("DELETE", `/session/${id}`).catch(() => {});
      driver.kill();
      await new Promise((done) => server.close(() => done()));
      rmSync(dist, { recursive: true, force: true });
    },
  };
}

// --- The runs -------------------------------------------------------------------------

const open = (library) => (webkit ? openWebKit(library) : openChromium(library));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const figures = new Map();
const record = (name, value) => figures.set(name, [...(figures.get(name) ?? []), value]);

for (let run = 0; run < runs; run++) {
  const page = await open(library);
  const loadedAt = await page.run(`
    while (!(() => { ${isLoaded} })()) await new Promise((done) => setTimeout(done, 20));
    return performance.now();`);
  const generateMs = await page.run("return window.__kmpGenerateMs;");
  record("start-up to library loaded (ms)", loadedAt);
  record("  of which generating the fake library (ms)", generateMs);
  record("  of which the page's own (ms)", loadedAt - generateMs);

  const timed = (act, done) => page.run(timedScript(act, done));
  record("All Tracks: click to first rows (ms)", await timed(clickSidebar("All Tracks"), rowsShown));
  // The view reloads the list on entry; let that reply land before sorting.
  await page.run("await new Promise((done) => setTimeout(done, 500));");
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
  if (run === 0) await page.shot("tracks");
  record("rows in the document", await page.run(`return document.querySelectorAll("main tbody tr[data-track-id]").length;`));
  record("Albums: click to grid (ms)", await timed(clickSidebar("Albums"), headerShows(`${albums} albums`)));
  if (run === 0) await page.shot("albums");
  record("Artists: click to grid (ms)", await timed(clickSidebar("Artists"), headerShows(`${artists} artists`)));
  if (run === 0) await page.shot("artists");
  await page.close();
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
for (let run = 0; run < runs; run++) {
  for (const label of ["Title", "Time"]) {
    const page = await open(distinct);
    await page.run(`while (!(() => { ${isLoaded} })()) await new Promise((done) => setTimeout(done, 20));`);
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

const engine = webkit ? "WebKitGTK MiniBrowser under Xvfb" : "chromium, headless";
console.log(`Page benchmark: ${tracks} tracks, ${albums} albums, ${artists} artists; median of ${runs} runs (${engine})`);
for (const [name, values] of figures) {
  console.log(`  ${name.padEnd(62)} ${median(values).toFixed(name.includes("(ms)") ? 1 : 0).padStart(8)}`);
}
