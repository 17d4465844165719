/**
 * Browser-test harness: the built page in Debian's chromium against a fake back end.
 *
 * Usage (in a file browser-tests/<name>.test.ts, run with
 * `npx vitest run --config vitest.browser.config.ts`):
 *
 *   import { openPage, writeWav, artifactPath } from "./harness";
 *
 *   const h = await openPage({
 *     viewport: { width: 1280, height: 800 },           // the default
 *     // Either a back end in Node (every call is recorded in h.calls) ...
 *     backend: async (cmd, args) => {
 *       if (cmd === "get_watched_folders") return ["/music"];
 *       if (cmd === "prepare_audio") return args.path;
 *       throw "Unknown command";                          // thrown text = the rejection
 *     },
 *     // ... or one inside the page (fast for big generated libraries): a function
 *     // run as an init script before the page's own script; it must set
 *     // window.__KMP_FAKE__ = { invoke(cmd, args) { return reply or throw text } }.
 *     // pageBackend: (n) => { window.__KMP_FAKE__ = { invoke: ... } }, pageBackendArg: 50000,
 *   });
 *   await h.page.getByText("Albums").click();
 *   await h.page.screenshot({ path: artifactPath("albums.png") });
 *   expect(h.calls.map((c) => c.cmd)).toContain("get_albums");
 *   await h.close();                                      // closes chromium and the server
 *
 * What it does:
 * - Builds the page once per run (vitest's globalSetup calls `buildFakePage` and
 *   passes the folder in KMP_FAKE_DIST; outside vitest the first `openPage` builds it)
 *   for production, as it ships, with src/platform replaced by
 *   browser-tests/fake-platform.ts (fake-page.vite.config.ts).
 * - Serves that build from a loopback HTTP server on 127.0.0.1, which also serves
 *   local media: the fake `toAssetUrl(path)` gives `/media?path=<path>`, answered
 *   from disk with byte ranges (chromium refuses file:// media on an http page).
 *   Any file the test names can be served this way; `writeWav` makes real ones.
 * - Launches /usr/bin/chromium headless with a fresh profile and autoplay allowed.
 *   `h.console` and `h.errors` collect the page's console lines and uncaught errors.
 */
import { chromium, type Browser, type Page } from "playwright-core";
import { execFile } from "node:child_process";
import { createServer, type Server } from "node:http";
import { createReadStream, existsSync, mkdirSync, mkdtempSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { AddressInfo } from "node:net";

const here = dirname(fileURLToPath(import.meta.url));
export const uiDir = resolve(here, "..");

export type CommandArgs = Record<string, unknown>;
export type BackendHandler = (cmd: string, args: CommandArgs) => unknown | Promise<unknown>;

export interface RecordedCall {
  cmd: string;
  args: CommandArgs;
}

export interface OpenOptions {
  viewport?: { width: number; height: number };
  backend?: BackendHandler;
  pageBackend?: (arg: never) => void;
  pageBackendArg?: unknown;
  /** Extra chromium flags. */
  args?: string[];
}

export interface Harness {
  browser: Browser;
  page: Page;
  /** The server's origin, e.g. http://127.0.0.1:41234 */
  origin: string;
  /** Every call that reached the Node back end, in arrival order. */
  calls: RecordedCall[];
  console: { type: string; text: string }[];
  errors: string[];
  close(): Promise<void>;
}

const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--autoplay-policy=no-user-gesture-required",
  "--no-first-run",
  "--disable-component-update",
  "--disable-sync",
];

/**
 * Builds the page with the fake platform module into `outDir` (a fresh temp folder by
 * default). The build runs in its own process with NODE_ENV=production, as the shipped
 * page is built: under vitest NODE_ENV is "test", which would give React's development build.
 */
export async function buildFakePage(outDir = mkdtempSync(join(tmpdir(), "kmp-page-"))): Promise<string> {
  const vite = resolve(uiDir, "node_modules/vite/bin/vite.js");
  const config = resolve(here, "fake-page.vite.config.ts");
  const args = [vite, "build", "--config", config, "--outDir", outDir, "--emptyOutDir", "--logLevel", "warn"];
  await new Promise<void>((done, fail) => {
    execFile(
      process.execPath,
      args,
      { cwd: uiDir, env: { ...process.env, NODE_ENV: "production" }, maxBuffer: 16 << 20 },
      (error, _stdout, stderr) => (error ? fail(new Error(`page build failed: ${stderr || error.message}`)) : done()),
    );
  });
  return outDir;
}

let ownBuild: Promise<string> | null = null;

/** The folder of the fake-back-end build: the one globalSetup made, or one built now. */
export function fakeDist(): Promise<string> {
  const given = process.env.KMP_FAKE_DIST;
  if (given && existsSync(join(given, "index.html"))) return Promise.resolve(given);
  ownBuild ??= buildFakePage();
  return ownBuild;
}

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".wav": "audio/wav",
  ".mp3": "audio/mpeg",
  ".flac": "audio/flac",
  ".ogg": "audio/ogg",
};

/** Serves `path` with byte-range support (one range; 416 outside the file). */
function sendFile(req: import("node:http").IncomingMessage, res: import("node:http").ServerResponse, path: string) {
  let size: number;
  try {
    const st = statSync(path);
    if (!st.isFile()) throw new Error("not a file");
    size = st.size;
  } catch {
    res.writeHead(404).end();
    return;
  }
  const type = TYPES[extname(path).toLowerCase()] ?? "application/octet-stream";
  const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? "");
  if (!range || (range[1] === "" && range[2] === "")) {
    res.writeHead(200, { "Content-Type": type, "Content-Length": size, "Accept-Ranges": "bytes" });
    if (req.method === "HEAD") return void res.end();
    createReadStream(path).pipe(res);
    return;
  }
  let start: number;
  let end: number;
  if (range[1] === "") {
    start = Math.max(size - Number(range[2]), 0);
    end = size - 1;
  } else {
    start = Number(range[1]);
    end = range[2] === "" ? size - 1 : Math.min(Number(range[2]), size - 1);
  }
  if (start >= size || start > end) {
    res.writeHead(416, { "Content-Range": `bytes */${size}` }).end();
    return;
  }
  res.writeHead(206, {
    "Content-Type": type,
    "Content-Length": end - start + 1,
    "Content-Range": `bytes ${start}-${end}/${size}`,
    "Accept-Ranges": "bytes",
  });
  if (req.method === "HEAD") return void res.end();
  createReadStream(path, { start, end }).pipe(res);
}

/** A loopback server for the built page (`dist`) and for local media under /media?path=. */
export async function startServer(dist: string): Promise<{ server: Server; origin: string }> {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    if (url.pathname === "/media") {
      sendFile(req, res, url.searchParams.get("path") ?? "");
      return;
    }
    const file = normalize(join(dist, decodeURIComponent(url.pathname)));
    const inside = file.startsWith(dist) && existsSync(file) && statSync(file).isFile();
    sendFile(req, res, inside ? file : join(dist, "index.html"));
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;
  return { server, origin: `http://127.0.0.1:${port}` };
}

export function launchChromium(extraArgs: string[] = []): Promise<Browser> {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [...CHROMIUM_ARGS, ...extraArgs],
  });
}

/** Opens the built page in a fresh chromium with the given fake back end and waits for it to load. */
export async function openPage(options: OpenOptions = {}): Promise<Harness> {
  const dist = await fakeDist();
  const { server, origin } = await startServer(dist);
  const browser = await launchChromium(options.args);
  const page = await browser.newPage({ viewport: options.viewport ?? { width: 1280, height: 800 } });
  const calls: RecordedCall[] = [];
  const consoleLines: Harness["console"] = [];
  const errors: string[] = [];
  page.on("console", (m) => consoleLines.push({ type: m.type(), text: m.text() }));
  page.on("pageerror", (e) => errors.push(String(e)));

  if (options.pageBackend) {
    await page.addInitScript(options.pageBackend as (arg: unknown) => void, options.pageBackendArg);
  }
  const backend = options.backend;
  if (backend) {
    await page.exposeFunction("__kmpInvoke", async (cmd: string, args: CommandArgs) => {
      calls.push({ cmd, args });
      try {
        return { ok: (await backend(cmd, args)) ?? null };
      } catch (error) {
        return { err: typeof error === "string" ? error : error instanceof Error ? error.message : String(error) };
      }
    });
  }
  await page.goto(origin + "/");
  return {
    browser,
    page,
    origin,
    calls,
    console: consoleLines,
    errors,
    async close() {
      await browser.close();
      await new Promise<void>((done) => server.close(() => done()));
    },
  };
}

/**
 * The engine's audio element is never in the document: from its first play on, the
 * page keeps it as `window.__audio` for the test to read.
 */
export function keepAudioElement(page: Page): Promise<void> {
  return page.evaluate(() => {
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () {
      (window as unknown as { __audio: HTMLMediaElement }).__audio = this;
      return play.call(this);
    };
  });
}

/** Writes a mono 16-bit PCM WAV of a sine tone; returns `path`. */
export function writeWav(path: string, seconds: number, frequency = 440, sampleRate = 8000): string {
  const frames = Math.round(seconds * sampleRate);
  const data = Buffer.alloc(frames * 2);
  for (let i = 0; i < frames; i++) {
    data.writeInt16LE(Math.round(Math.sin((2 * Math.PI * frequency * i) / sampleRate) * 8000), i * 2);
  }
  const header = Buffer.alloc(44);
  header.write("RIFF", 0, "ascii");
  header.writeUInt32LE(36 + data.length, 4);
  header.write("WAVE", 8, "ascii");
  header.write("fmt ", 12, "ascii");
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(1, 22); // mono
  header.writeUInt32LE(sampleRate, 24);
  header.writeUInt32LE(sampleRate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36, "ascii");
  header.writeUInt32LE(data.length, 40);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, Buffer.concat([header, data]));
  return path;
}

/** A fresh temporary folder for a test's files. */
export function tempDir(prefix = "kmp-browser-"): string {
  return mkdtempSync(join(tmpdir(), prefix));
}

/** Where tests keep screenshots and other artefacts (ui/browser-artifacts/, not committed). */
export function artifactPath(name: string): string {
  const dir = resolve(uiDir, "browser-artifacts");
  mkdirSync(dir, { recursive: true });
  return join(dir, name);
}
