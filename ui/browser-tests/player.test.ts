import { afterAll, beforeAll, expect, test } from "vitest";
import { artifactPath, keepAudioElement, openPage, tempDir, writeWav, type Harness } from "./harness";

const dir = tempDir();
const track = (id: number, title: string, seconds: number) => ({
  id, title, album_id: null, album_title: null, artist_id: 1, artist_name: "Tone Band",
  track_number: id, duration_secs: seconds, file_path: writeWav(`${dir}/${id} ${title}.wav`, seconds, 220 * id),
  format: "WAV", sample_rate: 8000, bit_depth: 16, cover_art: null,
});
const tracks = [track(1, "First Tone", 10), track(2, "Second Tone", 30)];

let h: Harness;

beforeAll(async () => {
  h = await openPage({
    backend: (cmd, args) => {
      switch (cmd) {
        case "get_watched_folders": return [dir];
        case "get_tracks": return tracks;
        case "get_albums": case "get_artists": return [];
        case "prepare_audio": return args.path;
        default: throw `unexpected command ${cmd}`;
      }
    },
  });
  await keepAudioElement(h.page);
});

afterAll(() => h?.close());

/** Drags the seek bar's thumb from its start to `fraction` of its width. */
async function dragSeekBarTo(fraction: number) {
  const bar = (await h.page.getByLabel("Seek").boundingBox())!;
  await h.page.mouse.move(bar.x + 2, bar.y + bar.height / 2);
  await h.page.mouse.down();
  await h.page.mouse.move(bar.x + bar.width * fraction, bar.y + bar.height / 2, { steps: 5 });
  await h.page.mouse.up();
}

const prepares = () => h.calls.filter((c) => c.cmd === "prepare_audio").map((c) => c.args.path);

const audio = <T>(read: (el: HTMLMediaElement) => T) =>
  h.page.evaluate(`(${read.toString()})(window.__audio)`) as Promise<T>;

test("the document's head holds its items in order and the body only the root", async () => {
  const html = await (await fetch(h.origin + "/")).text();
  expect(html.startsWith("<!doctype html>")).toBe(true);
  expect(html).toContain('<html lang="en">');
  const head = html.slice(html.indexOf("<head>") + 6, html.indexOf("</head>"));
  const tags = [...head.matchAll(/<(meta|link|title|script)\b[^>]*>/g)].map((m) => m[0]);
  expect(tags).toEqual([
    '<meta charset="UTF-8" />',
    '<link rel="icon" type="image/svg+xml" href="/kelvane-logo.svg" />',
    '<meta name="viewport" content="width=device-width, initial-scale=1.0" />',
    "<title>",
    expect.stringMatching(/^<script type="module" crossorigin src="\/assets\/index-[\w-]+\.js">$/),
    expect.stringMatching(/^<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]+\.css">$/),
  ]);
  expect(head).toContain("<title>Kelvane Music Player</title>");
  const body = html.slice(html.indexOf("<body>") + 6, html.indexOf("</body>")).trim();
  expect(body).toBe('<div id="root"></div>');
});

test("the page runs React's production build, as it ships", async () => {
  // Development fibers carry _debug* fields (owner, stack, hook types); production ones do not.
  const debugFields = await h.page.evaluate(() => {
    const root = document.getElementById("root")!.firstElementChild!;
    const key = Object.keys(root).find((k) => k.startsWith("__reactFiber$"));
    if (!key) return null;
    return Object.keys((root as unknown as Record<string, object>)[key]).filter((k) => k.startsWith("_debug"));
  });
  expect(debugFields).toEqual([]);
});

test("the frame fills 1280 by 800", async () => {
  const { page } = h;
  await page.getByText("2 tracks · 0 albums · 0 artists").waitFor();
  const bar = await page.getByText("No track selected").evaluate((el) => el.closest(".h-20")!.getBoundingClientRect().toJSON());
  expect(bar).toMatchObject({ y: 720, height: 80, width: 1280 });
  const sidebar = await page.locator("aside").boundingBox();
  expect(sidebar?.width).toBe(224);
  expect(await page.evaluate(() => document.documentElement.scrollHeight)).toBe(800);

  // Measured sizes of the top bar and the player bar as the web view draws them.
  const sizes = await page.evaluate(() => {
    const box = (el: Element | null) => {
      const r = el!.getBoundingClientRect();
      return { w: Math.round(r.width), h: Math.round(r.height) };
    };
    const search = document.querySelector('input[placeholder="Search..."]')!;
    const logo = document.querySelector('header img[alt="Kelvane Music Player"]')!;
    const searchStyle = getComputedStyle(search);
    return {
      leftBlock: box(search.parentElement!.parentElement),
      logoBox: box(logo.parentElement),
      search: box(search),
      searchPadding: [searchStyle.paddingLeft, searchStyle.paddingRight, searchStyle.fontSize],
      nowPlaying: box(document.evaluate("//span[.='No track selected']/..", document, null, 9, null).singleNodeValue as Element),
      playDisc: box(document.querySelector('button[aria-label="Play"]')),
      volumeBlock: box(document.querySelector('button[aria-label="Mute"]')!.parentElement),
      volumeSlider: box(document.querySelector('input[aria-label="Volume"]')),
      seekRow: box(document.querySelector('input[aria-label="Seek"]')!.parentElement),
    };
  });
  expect(sizes).toEqual({
    leftBlock: { w: 224, h: expect.any(Number) },
    logoBox: { w: 32, h: 32 },
    search: { w: 160, h: expect.any(Number) },
    searchPadding: ["24px", "24px", "12px"],
    nowPlaying: { w: 256, h: expect.any(Number) },
    playDisc: { w: 36, h: 36 },
    volumeBlock: { w: 144, h: expect.any(Number) },
    volumeSlider: { w: 80, h: 4 },
    seekRow: { w: 512, h: expect.any(Number) },
  });
  await page.screenshot({ path: artifactPath("frame.png") });
});

/** Colours [r, g, b] of the given points (x fractions of the element's width, on its middle line). */
async function pixelsAcross(label: string, fractions: number[]): Promise<number[][]> {
  const box = (await h.page.getByLabel(label).boundingBox())!;
  const png = (await h.page.screenshot({ clip: box })).toString("base64");
  return h.page.evaluate(
    async ([data, points]) => {
      const img = new Image();
      img.src = `data:image/png;base64,${data}`;
      await img.decode();
      const canvas = document.createElement("canvas");
      canvas.width = img.width;
      canvas.height = img.height;
      const ctx = canvas.getContext("2d")!;
      ctx.drawImage(img, 0, 0);
      const y = Math.floor(img.height / 2);
      return points.map((f) => [...ctx.getImageData(Math.floor(f * img.width), y, 1, 1).data.slice(0, 3)]);
    },
    [png, fractions] as const,
  );
}

const ORANGE = [0xff, 0x6b, 0x1a];
const GREY = [0x3f, 0x3f, 0x46];

test("range inputs fill orange up to --fill-percent and grey after it; text is not selectable", async () => {
  // Volume 0.8: the thumb sits near 80 %, so look well before and after it.
  expect(await pixelsAcross("Volume", [0.3, 0.95])).toEqual([ORANGE, GREY]);
  await h.page.getByLabel("Mute").click();
  expect(await pixelsAcross("Volume", [0.3, 0.6, 0.95])).toEqual([GREY, GREY, GREY]);
  await h.page.getByLabel("Mute").click();
  const body = await h.page.evaluate(() => {
    const style = getComputedStyle(document.body);
    return [style.userSelect, style.backgroundColor, style.overflow];
  });
  expect(body).toEqual(["none", "rgb(9, 9, 11)", "hidden"]);
});

test("a two-track queue plays, seeks, moves on, repeats and shuffles", async () => {
  const { page } = h;
  await page.getByRole("button", { name: "All Tracks" }).click();
  await page.getByText("First Tone").dblclick();
  await page.waitForFunction(() => {
    const el = (window as unknown as { __audio?: HTMLMediaElement }).__audio;
    return el && !el.paused && el.currentTime > 0.3;
  });
  await page.getByTestId("now-playing").getByText("WAV · 8.0kHz · 16bit").waitFor();
  expect(await page.getByLabel("Seek").getAttribute("max")).toBe("10");

  // Drag the seek bar near the end: a second and a half of the first track is left.
  await dragSeekBarTo(0.85);
  const after = await audio((el) => el.currentTime);
  expect(after).toBeGreaterThan(8);
  expect(after).toBeLessThan(9.5);

  // The end of the first track starts the second.
  await page.getByTestId("now-playing").getByText("Second Tone").waitFor();
  await page.waitForFunction(() => {
    const el = (window as unknown as { __audio: HTMLMediaElement }).__audio;
    return el.src.includes("Second") && !el.paused && el.currentTime > 0.2;
  });
  expect(prepares()).toEqual([tracks[0].file_path, tracks[1].file_path]);
  await page.screenshot({ path: artifactPath("playing.png") });

  // Previous after three seconds starts the loaded track again without preparing it.
  await page.waitForFunction(() => (window as unknown as { __audio: HTMLMediaElement }).__audio.currentTime > 3.2);
  await page.getByLabel("Previous").click();
  expect(await audio((el) => el.currentTime)).toBeLessThan(1);
  expect(prepares()).toHaveLength(2);

  // Repeat one: the end of the track starts it again, from the loaded file.
  await page.getByTitle("Repeat: off").click();
  await page.getByTitle("Repeat: all").click();
  await dragSeekBarTo(0.95);
  expect(await audio((el) => el.currentTime)).toBeGreaterThan(28);
  await page.waitForFunction(() => {
    const el = (window as unknown as { __audio: HTMLMediaElement }).__audio;
    return !el.paused && el.currentTime > 0.1 && el.currentTime < 5;
  });
  expect(await audio((el) => el.src)).toContain("Second");
  expect(prepares()).toHaveLength(2);

  // Shuffle over two entries: next goes to the other one.
  await page.getByTitle("Repeat: one").click();
  await page.getByTitle("Shuffle").click();
  await page.getByLabel("Next").click();
  await page.getByTestId("now-playing").getByText("First Tone").waitFor();
  await page.waitForFunction(() => {
    const el = (window as unknown as { __audio: HTMLMediaElement }).__audio;
    return el.src.includes("First") && !el.paused;
  });
  expect(prepares()).toEqual([tracks[0].file_path, tracks[1].file_path, tracks[0].file_path]);

  // Volume and mute reach the element; pause stops it.
  await page.getByLabel("Mute").click();
  expect(await audio((el) => el.volume)).toBe(0);
  await page.getByLabel("Mute").click();
  expect(await audio((el) => el.volume)).toBeCloseTo(0.8);
  await page.getByLabel("Pause").click();
  expect(await audio((el) => el.paused)).toBe(true);
  expect(h.errors).toEqual([]);
  expect(h.console.filter((m) => m.type === "error")).toEqual([]);
});
