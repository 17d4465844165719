// Playback when a file is slow to prepare, missing, or cannot be prepared, with real
// audio in chromium.
import { rmSync } from "node:fs";
import { afterAll, beforeAll, expect, test } from "vitest";
import { keepAudioElement, openPage, tempDir, writeWav, type Harness } from "./harness";

const dir = tempDir();
const track = (id: number, title: string, path: string) => ({
  id, title, album_id: null, album_title: null, artist_id: 1, artist_name: "Tone Band",
  track_number: id, duration_secs: 4, file_path: path, format: "WAV", sample_rate: 8000, bit_depth: 16,
  cover_art: null,
});
const short = track(1, "Short Tone", writeWav(`${dir}/short.wav`, 1.2, 220));
const slow = track(2, "Slow Tone", writeWav(`${dir}/slow.wav`, 4, 330));
const third = track(3, "Third Tone", writeWav(`${dir}/third.wav`, 4, 440));
const lost = track(4, "Lost Tone", `${dir}/lost.wav`);
// Its preparation is refused (a moved aiff, a decode that fails) until the test brings it back.
const vanished = track(5, "Vanished Tone", `${dir}/vanished.wav`);
let vanishedIsBack = false;
const refusal = `Failed to open ${vanished.file_path}: No such file or directory`;

// The slow file's preparation waits until the test lets it answer.
let letSlowAnswer!: () => void;
const slowAnswered = new Promise<void>((done) => (letSlowAnswer = done));

let h: Harness;

beforeAll(async () => {
  h = await openPage({
    backend: async (cmd, args) => {
      switch (cmd) {
        case "get_watched_folders": return [dir];
        case "get_tracks": return [short, slow, third, lost, vanished];
        case "get_albums": case "get_artists": return [];
        case "prepare_audio":
          if (args.path === slow.file_path) await slowAnswered;
          if (args.path === vanished.file_path && !vanishedIsBack) throw refusal;
          return args.path;
        default: throw `unexpected command ${cmd}`;
      }
    },
  });
  await keepAudioElement(h.page);
  await h.page.getByRole("button", { name: "All Tracks" }).click();
});

afterAll(async () => {
  await h?.close();
  rmSync(dir, { recursive: true, force: true });
});

const prepares = () => h.calls.filter((c) => c.cmd === "prepare_audio").map((c) => c.args.path);
const nowPlaying = () => h.page.getByTestId("now-playing");
const row = (title: string) => h.page.locator("main").getByText(title, { exact: true });
// The player bar's play/pause disc (rows have play buttons of their own).
const barButton = (label: "Play" | "Pause") => h.page.getByTestId("now-playing").locator(`xpath=..//button[@aria-label="${label}"]`);
const elapsed = () => h.page.getByLabel("Seek").locator("xpath=preceding-sibling::span[1]").textContent();
const total = () => h.page.getByLabel("Seek").locator("xpath=following-sibling::span[1]").textContent();
const refusals = () => h.console.filter((m) => m.type === "error" && m.text.startsWith("Failed to load track:")).length;
/** Whether the element is silent: never played, or paused and standing still. */
async function silent() {
  const at = () =>
    h.page.evaluate(() => {
      const el = (window as unknown as { __audio?: HTMLMediaElement }).__audio;
      return el ? { paused: el.paused, time: el.currentTime } : null;
    });
  const before = await at();
  await h.page.waitForTimeout(300);
  const after = await at();
  return before === null ? after === null : after!.paused && after!.time === before.time;
}

/** Waits until the element plays the file whose path contains `name`, past `seconds`. */
function playing(name: string, seconds = 0.2) {
  return h.page.waitForFunction(
    ([name, seconds]) => {
      const el = (window as unknown as { __audio?: HTMLMediaElement }).__audio;
      return !!el && el.src.includes(name) && !el.paused && el.currentTime > seconds;
    },
    [name, seconds] as const,
  );
}

// First: nothing has played in this page yet.
test("with nothing played before, a refused preparation shows Play in silence; Play prepares it again", async () => {
  await row("Vanished Tone").dblclick();
  await nowPlaying().getByText("Vanished Tone").waitFor();
  await barButton("Play").waitFor();
  expect(await silent()).toBe(true);
  expect(refusals()).toBe(1);
  expect(await elapsed()).toBe("0:00");
  expect(await total()).toBe("0:04");

  vanishedIsBack = true;
  writeWav(vanished.file_path, 4, 660);
  await barButton("Play").click();
  await playing("vanished.wav");
  await barButton("Pause").waitFor();
  expect(prepares()).toEqual([vanished.file_path, vanished.file_path]);
  await barButton("Pause").click();
});

test("a track chosen while another plays silences it at once and is the one that plays once prepared", async () => {
  const { page } = h;
  await row("Short Tone").dblclick();
  await playing("short.wav", 0.1);
  // The short file's own length reaches the bar.
  await expect.poll(total).toBe("0:01");

  await row("Slow Tone").dblclick();
  await nowPlaying().getByText("Slow Tone").waitFor();
  // The short file falls silent while the chosen one is still being prepared, long
  // enough for it to have played out had it sounded on; nothing moves on meanwhile.
  expect(await silent()).toBe(true);
  await page.waitForTimeout(1200);
  expect(await silent()).toBe(true);
  await nowPlaying().getByText("Slow Tone").waitFor();
  // The chosen track's own state: 0:00 of its length, not the short file's 0:01.
  expect(await elapsed()).toBe("0:00");
  expect(await total()).toBe("0:04");
  expect(await barButton("Pause").count()).toBe(1);
  const before = prepares().length;
  expect(prepares().slice(before - 2)).toEqual([short.file_path, slow.file_path]);

  letSlowAnswer();
  await playing("slow.wav");
  await nowPlaying().getByText("Slow Tone").waitFor();
  expect(prepares()).toHaveLength(before);
  await barButton("Pause").click();
});

test("a missing file shows Play; once it is back, choosing it again prepares and plays it", async () => {
  const { page } = h;
  await row("Lost Tone").dblclick();
  await nowPlaying().getByText("Lost Tone").waitFor();
  await barButton("Play").waitFor();
  expect(h.console.some((m) => m.type === "error" && m.text.startsWith("Audio error:"))).toBe(true);
  const before = prepares().length;

  writeWav(lost.file_path, 4, 550);
  await row("Lost Tone").dblclick();
  await playing("lost.wav");
  await barButton("Pause").waitFor();
  expect(prepares().slice(before)).toEqual([lost.file_path]);
  expect(h.errors).toEqual([]);
});

test("a refused preparation stops the track that played and shows Play; once the file is back, choosing it again plays it", async () => {
  vanishedIsBack = false;
  await row("Third Tone").dblclick();
  await playing("third.wav");
  const refusedBefore = refusals();

  await row("Vanished Tone").dblclick();
  await nowPlaying().getByText("Vanished Tone").waitFor();
  await barButton("Play").waitFor();
  expect(await silent()).toBe(true);
  expect(refusals()).toBe(refusedBefore + 1);
  expect(await elapsed()).toBe("0:00");
  const before = prepares().length;

  vanishedIsBack = true;
  await row("Vanished Tone").dblclick();
  await playing("vanished.wav");
  await barButton("Pause").waitFor();
  await nowPlaying().getByText("Vanished Tone").waitFor();
  expect(prepares().slice(before)).toEqual([vanished.file_path]);
  expect(h.errors).toEqual([]);
});
