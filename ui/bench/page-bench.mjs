// Page benchmark: the built page (with the fake platform) in Debian's chromium against a
// generated library, timing what the user waits for. Prints figures; asserts nothing.
//
//   cd ui && node bench/page-bench.mjs [tracks=50000] [albums=5000] [artists=1000] [runs=5]
//
// Each figure is the median of `runs` from the user's action (a click) to the first
// frame that shows its result, with that frame's style and layout work. Replies of the
// fake back end land in a later task, as real ones do; "start-up" runs from the
// navigation to the counts line showing the whole library, including generating it.
import { createServer } from "vite";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const [tracks = 50_000, albums = 5_000, artists = 1_000, runs = 5] = process.argv.slice(2).map(Number);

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

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

// Runs `act` in the page, then waits until `done()` holds and one more frame is painted.
function timed(page, act, done) {
  return page.evaluate(
    ([actText, doneText]) =>
      new Promise((resolvePromise, reject) => {
        const act = new Function(actText);
        const done = new Function(doneText);
        const start = performance.now();
        act();
        const deadline = start + 30_000;
        const check = () => {
          if (done()) {
            // This frame paints the result: count its style and layout work too.
            void document.body.offsetHeight;
            resolvePromise(performance.now() - start);
          }
          else if (performance.now() > deadline) reject(new Error("timed out: " + doneText));
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      }),
    [act, done],
  );
}

const clickSidebar = (label) =>
  `[...document.querySelectorAll("aside button")].find((b) => b.textContent === ${JSON.stringify(label)}).click();`;
const clickHeader = (label) =>
  `[...document.querySelectorAll("main th")].find((th) => th.textContent.startsWith(${JSON.stringify(label)})).click();`;
const headerSorted = (label, direction) =>
  `const th = [...document.querySelectorAll("main th")].find((th) => th.textContent.startsWith(${JSON.stringify(label)}));
   return th && th.getAttribute("aria-sort") === ${JSON.stringify(direction)};`;
const rowsShown = `return document.querySelector("main tbody tr[data-track-id]") !== null;`;
const headerShows = (text) =>
  `return [...document.querySelectorAll("main h1 + p")].some((p) => p.textContent === ${JSON.stringify(text)});`;

const figures = new Map();
const record = (name, value) => figures.set(name, [...(figures.get(name) ?? []), value]);

for (let run = 0; run < runs; run++) {
  const h = await harness.openPage({ pageBackend: installFakeLibrary, pageBackendArg: { tracks, albums, artists } });
  const { page } = h;
  await page.getByText(`${tracks} tracks · ${albums} albums · ${artists} artists`).waitFor({ timeout: 60_000 });
  record("start-up to library loaded (ms)", await page.evaluate(() => performance.now()));

  record("All Tracks: click to first rows (ms)", await timed(page, clickSidebar("All Tracks"), rowsShown));
  // The view reloads the list on entry; let that reply land before sorting.
  await page.waitForTimeout(300);
  record("sort by Title, ascending (ms)", await timed(page, clickHeader("Title"), headerSorted("Title", "ascending")));
  record("sort by Title, descending (ms)", await timed(page, clickHeader("Title"), headerSorted("Title", "descending")));
  record("sort by Artist (ms)", await timed(page, clickHeader("Artist"), headerSorted("Artist", "ascending")));
  record("sort by Time (ms)", await timed(page, clickHeader("Time"), headerSorted("Time", "ascending")));
  record(
    "scroll All Tracks to the end (ms)",
    await timed(
      page,
      `const s = document.querySelector("main div.overflow-auto"); s.scrollTop = s.scrollHeight;`,
      `const rows = document.querySelectorAll("main tbody tr[data-track-id]");
       const s = document.querySelector("main div.overflow-auto");
       return rows.length > 0 && rows[rows.length - 1].getBoundingClientRect().bottom <= s.getBoundingClientRect().bottom + 1;`,
    ),
  );
  record("rows in the document", await page.locator("main tbody tr[data-track-id]").count());
  record("Albums: click to grid (ms)", await timed(page, clickSidebar("Albums"), headerShows(`${albums} albums`)));
  record("Artists: click to grid (ms)", await timed(page, clickSidebar("Artists"), headerShows(`${artists} artists`)));
  await h.close();
}

await vite.close();

console.log(`Page benchmark: ${tracks} tracks, ${albums} albums, ${artists} artists; median of ${runs} runs (chromium, headless)`);
for (const [name, values] of figures) {
  console.log(`  ${name.padEnd(42)} ${median(values).toFixed(name.includes("(ms)") ? 1 : 0).padStart(8)}`);
}
