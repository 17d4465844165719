import { afterAll, beforeAll, expect, test } from "vitest";
import { artifactPath, openPage, tempDir, writeWav, type Harness } from "./harness";

const dir = tempDir();
const track = (id: number, title: string, seconds: number) => ({
  id, title, album_id: null, album_title: null, artist_id: 1, artist_name: "Tone Band",
  track_number: id, duration_secs: seconds, file_path: writeWav(`${dir}/${id} ${title}.wav`, seconds, 220 * id),
  format: "WAV", sample_rate: 8000, bit_depth: 16, cover_art: null,
});
const tracks = [track(1, "First Tone", 4), track(2, "Second Tone", 30)];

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
  // The engine's element is never in the document; keep a handle on it when it first plays.
  await h.page.evaluate(() => {
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () {
      (window as unknown as { __audio: HTMLMediaElement }).__audio = this;
      return play.call(this);
    };
  });
});

afterAll(() => h?.close());

const audio = <T>(read: (el: HTMLMediaElement) => T) =>
  h.page.evaluate(`(${read.toString()})(window.__audio)`) as Promise<T>;

test("the frame fills 1280 by 800", async () => {
  const { page } = h;
  await page.getByText("2 tracks · 0 albums · 0 artists").waitFor();
  const bar = await page.getByText("No track selected").evaluate((el) => el.closest(".h-20")!.getBoundingClientRect().toJSON());
  expect(bar).toMatchObject({ y: 720, height: 80, width: 1280 });
  const sidebar = await page.locator("aside").boundingBox();
  expect(sidebar?.width).toBe(224);
  expect(await page.evaluate(() => document.documentElement.scrollHeight)).toBe(800);
  await page.screenshot({ path: artifactPath("frame.png") });
});

test("a two-track queue plays, seeks and moves on", async () => {
  const { page } = h;
  await page.getByRole("button", { name: "All Tracks" }).click();
  await page.getByText("First Tone").dblclick();
  await page.waitForFunction(() => {
    const el = (window as unknown as { __audio?: HTMLMediaElement }).__audio;
    return el && !el.paused && el.currentTime > 0.3;
  });
  await page.getByTestId("now-playing").getByText("WAV · 8.0kHz · 16bit").waitFor();
  expect(await page.getByLabel("Seek").getAttribute("max")).toBe("4");

  // Drag the seek bar to three quarters: one second of the first track is left.
  const seek = (await page.getByLabel("Seek").boundingBox())!;
  await page.mouse.move(seek.x + 2, seek.y + seek.height / 2);
  await page.mouse.down();
  await page.mouse.move(seek.x + seek.width * 0.75, seek.y + seek.height / 2, { steps: 5 });
  await page.mouse.up();
  const after = await audio((el) => el.currentTime);
  expect(after).toBeGreaterThan(2.5);
  expect(after).toBeLessThan(3.6);

  // The end of the first track starts the second.
  await page.getByTestId("now-playing").getByText("Second Tone").waitFor();
  await page.waitForFunction(() => {
    const el = (window as unknown as { __audio: HTMLMediaElement }).__audio;
    return el.src.includes("Second") && !el.paused && el.currentTime > 0.2;
  });
  expect(h.calls.filter((c) => c.cmd === "prepare_audio").map((c) => c.args.path)).toEqual([
    tracks[0].file_path,
    tracks[1].file_path,
  ]);
  await page.screenshot({ path: artifactPath("playing.png") });

  // Previous after three seconds starts the loaded track again without preparing it.
  await page.waitForFunction(() => (window as unknown as { __audio: HTMLMediaElement }).__audio.currentTime > 3.2);
  await page.getByLabel("Previous").click();
  expect(await audio((el) => el.currentTime)).toBeLessThan(1);
  expect(h.calls.filter((c) => c.cmd === "prepare_audio")).toHaveLength(2);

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
