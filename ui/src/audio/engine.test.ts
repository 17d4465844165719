import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createAudioEngine, type AudioElement, type AudioEngine } from "./engine";
import { createPlayerStore } from "../stores/player";
import { deferred, fakeBackend, flush, type Deferred } from "../test/fakeBackend";
import type { Track } from "../types";

/** Records what the engine does to its element; play() answers as the test says. */
class FakeAudio extends EventTarget {
  log: string[] = [];
  preload = "";
  readyState = 4;
  duration = NaN;
  volume = 1;
  playResult: () => Promise<void> = () => Promise.resolve();
  private _src = "";
  private _time = 0;
  get src() {
    return this._src;
  }
  set src(v: string) {
    this._src = v;
    this.log.push(`src ${v}`);
  }
  get currentTime() {
    return this._time;
  }
  set currentTime(v: number) {
    this._time = v;
    this.log.push(`time ${v}`);
  }
  play() {
    this.log.push("play");
    return this.playResult();
  }
  pause() {
    this.log.push("pause");
  }
  fire(type: string) {
    this.dispatchEvent(new Event(type));
  }
}

// Each track its own length, so that the bar's length tells which one it shows.
const track = (id: number, path = `/m/${id}.flac`): Track => ({
  id, title: `T${id}`, album_id: null, album_title: null, artist_id: null, artist_name: null,
  track_number: null, duration_secs: id * 125, file_path: path, format: "FLAC", sample_rate: 44100,
  bit_depth: 16, cover_art: null,
});

let audio: FakeAudio;
let store: ReturnType<typeof createPlayerStore>;
let engine: AudioEngine;
let backend: ReturnType<typeof fakeBackend>;
let held: Map<string, Deferred>;
let errors: ReturnType<typeof vi.spyOn>;
let warnings: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  audio = new FakeAudio();
  store = createPlayerStore(() => 0);
  held = new Map();
  backend = fakeBackend({ prepare_audio: ({ path }: Record<string, unknown>) => `${path}.ready` });
  engine = createAudioEngine(store, {
    invoke: backend.invoke,
    toAssetUrl: (p) => `url:${p}`,
    createAudio: () => audio as unknown as AudioElement,
  });
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
  warnings = vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => engine.dispose());

/** Makes prepare_audio wait until the test answers for that path. */
function holdPrepares() {
  backend.on("prepare_audio", ({ path }: Record<string, unknown>) => {
    const d = deferred();
    held.set(path as string, d);
    return d.promise;
  });
}

const s = () => store.getState();
const prepared = () => backend.calls.filter((c) => c.cmd === "prepare_audio").map((c) => c.args.path);

describe("set-up", () => {
  it("preloads metadata only and starts at volume 0.8", () => {
    expect(audio.preload).toBe("metadata");
    expect(audio.volume).toBe(0.8);
  });

  it.each<[string, () => void, number]>([
    ["muted", () => s().toggleMute(), 0],
    ["volume", () => s().setVolume(0.3), 0.3],
    ["unmuted by setVolume", () => { s().toggleMute(); s().setVolume(0.6); }, 0.6],
  ])("the element's volume follows: %s", (_, act, expected) => {
    act();
    expect(audio.volume).toBe(expected);
  });
});

describe("following the current track", () => {
  it("prepares a new track, loads the reply from its start and plays", async () => {
    s().setQueue([track(1)]);
    await flush();
    expect(backend.calls).toEqual([{ cmd: "prepare_audio", args: { path: "/m/1.flac" } }]);
    expect(audio.log).toEqual(["pause", "src url:/m/1.flac.ready", "time 0", "play"]);
  });

  it("loads without playing when playback is not wanted by then", async () => {
    holdPrepares();
    s().setQueue([track(1)]);
    s().setPlaying(false);
    held.get("/m/1.flac")!.resolve("/m/1.flac");
    await flush();
    expect(audio.log).toEqual(["pause", "pause", "src url:/m/1.flac", "time 0"]);
  });

  it.each<[string, () => void]>([
    ["repeat one at the end", () => { s().cycleRepeat(); s().cycleRepeat(); s().playNext(); }],
    ["previous after 3 s", () => { s().setProgress(40); s().playPrev(); }],
    ["the same track queued again", () => s().setQueue([track(1), track(2)])],
    ["the next entry holding the same track", () => { store.setState({ queue: [track(1), track(1)] }); s().playNext(); }],
  ])("restarts the loaded track without preparing it again: %s", async (_, act) => {
    s().setQueue([track(1)]);
    await flush();
    audio.log = [];
    act();
    await flush();
    expect(prepared()).toEqual(["/m/1.flac"]);
    expect(audio.log).toEqual(["time 0", "play"]);
  });

  it("a play while stopped never sounds the old source first", async () => {
    s().setQueue([track(1), track(2)]);
    await flush();
    s().setPlaying(false);
    holdPrepares();
    audio.log = [];
    s().setQueue([track(2)]);
    await flush();
    expect(audio.log).toEqual(["pause"]);
    held.get("/m/2.flac")!.resolve("/m/2.flac");
    await flush();
    expect(audio.log).toEqual(["pause", "src url:/m/2.flac", "time 0", "play"]);
  });

  it("drops a preparation that a newer track overtook", async () => {
    holdPrepares();
    s().setQueue([track(1), track(2)]);
    s().playNext();
    held.get("/m/2.flac")!.resolve("/m/2.flac");
    await flush();
    held.get("/m/1.flac")!.resolve("/m/1.flac");
    await flush();
    expect(audio.log.filter((l) => l.startsWith("src"))).toEqual(["src url:/m/2.flac"]);
    expect(audio.src).toBe("url:/m/2.flac");
  });

  it("going back to the loaded track while another is prepared keeps the loaded one", async () => {
    s().setQueue([track(1), track(2)]);
    await flush();
    holdPrepares();
    s().playNext();
    s().playPrev();
    held.get("/m/2.flac")!.resolve("/m/2.flac");
    await flush();
    expect(audio.src).toBe("url:/m/1.flac.ready");
  });

  describe.each<[string, boolean]>([
    ["while another track plays", true],
    ["with nothing played before", false],
  ])("a rejected preparation %s", (_, playedBefore) => {
    const gone = "Failed to open /m/2.flac: gone";
    beforeEach(async () => {
      if (playedBefore) {
        s().setQueue([track(1), track(2)]);
        await flush();
        audio.duration = 100;
        audio.fire("durationchange");
        audio.currentTime = 30;
        audio.fire("timeupdate");
      } else {
        store.setState({ queue: [track(1), track(2)], currentIndex: 0 });
      }
      backend.on("prepare_audio", () => {
        throw gone;
      });
      audio.log = [];
      if (playedBefore) s().playNext();
      else s().setQueue([track(1), track(2)], 1);
      await flush();
    });

    it("stops what played and shows the chosen track with Play", () => {
      expect(errors).toHaveBeenCalledWith("Failed to load track:", gone);
      expect(audio.log.length).toBeGreaterThan(0);
      expect(audio.log.every((entry) => entry === "pause")).toBe(true);
      expect(s()).toMatchObject({ currentIndex: 1, currentTrack: track(2), isPlaying: false, progress: 0 });
      // The element still holds the track that was left; what it reports is not the bar's.
      audio.currentTime = 31;
      audio.fire("timeupdate");
      audio.duration = 90;
      audio.fire("durationchange");
      audio.fire("ended");
      expect(s()).toMatchObject({ currentIndex: 1, progress: 0, duration: 250 });
    });

    it.each<[string, () => void]>([
      ["choosing it again", () => s().setQueue([track(1), track(2)], 1)],
      ["Play", () => s().setPlaying(true)],
    ])("prepares it again on %s, and plays it once the file is back", async (_, act) => {
      act();
      await flush();
      expect(s().isPlaying).toBe(false);
      backend.on("prepare_audio", ({ path }: Record<string, unknown>) => path);
      audio.log = [];
      act();
      await flush();
      expect(prepared().filter((p) => p === "/m/2.flac")).toHaveLength(3);
      expect(audio.log).toEqual(["pause", "src url:/m/2.flac", "time 0", "play"]);
      expect(s()).toMatchObject({ currentTrack: track(2), isPlaying: true });
    });
  });

  it.each<[string, (d: Deferred) => void, string[], boolean]>([
    ["plays the chosen one when it is ready", (d) => d.resolve("/m/2.flac"), ["src url:/m/2.flac", "time 0", "play"], true],
    ["shows Play on the chosen one when it cannot be", (d) => d.reject("gone"), [], false],
  ])("choosing a track silences the one that played at once, and %s", async (_, answer, log, playing) => {
    s().setQueue([track(1), track(2)]);
    await flush();
    holdPrepares();
    audio.log = [];
    s().playNext();
    // Before any reply: the element is paused while the bar shows the chosen track.
    expect(audio.log).toEqual(["pause"]);
    expect(s()).toMatchObject({ currentTrack: track(2), isPlaying: true, progress: 0, duration: 250 });
    await flush();
    expect(audio.log).toEqual(["pause"]);
    answer(held.get("/m/2.flac")!);
    await flush();
    expect(audio.log[0]).toBe("pause");
    expect(audio.log.filter((entry) => entry !== "pause")).toEqual(log);
    expect(s()).toMatchObject({ currentTrack: track(2), isPlaying: playing });
  });

  it("while the chosen track is prepared the bar shows its own length, then what its source reports", async () => {
    s().setQueue([track(1), track(2), { ...track(3), duration_secs: 0 }]);
    await flush();
    audio.duration = 100.5;
    audio.fire("durationchange");
    expect(s().duration).toBe(100.5);
    holdPrepares();
    s().playNext();
    expect(s()).toMatchObject({ progress: 0, duration: 250 });
    // The old source's length arriving late changes nothing.
    audio.duration = 99;
    audio.fire("durationchange");
    expect(s().duration).toBe(250);
    held.get("/m/2.flac")!.resolve("/m/2.flac");
    await flush();
    audio.duration = 251.3;
    audio.fire("durationchange");
    expect(s().duration).toBe(251.3);
    // A track without a known length shows none.
    s().playNext();
    expect(s().duration).toBe(0);
  });

  it.each<[string, boolean]>([
    ["a new source", false],
    ["a restart of the loaded track", true],
  ])("a play refused after %s logs and leaves the bar showing Play", async (_, loadedBefore) => {
    if (loadedBefore) {
      s().setQueue([track(1)]);
      await flush();
    }
    audio.playResult = () => Promise.reject("NotSupportedError");
    s().setQueue([track(1)]);
    await flush();
    expect(prepared()).toEqual(["/m/1.flac"]);
    expect(errors).toHaveBeenCalledWith("Failed to load track:", "NotSupportedError");
    expect(s().isPlaying).toBe(false);
  });

  it.each(["ended", "timeupdate", "error"])("while the chosen track is prepared, the old source's %s neither moves on nor drives the bar", async (type) => {
    s().setQueue([track(1), track(2), track(3)]);
    await flush();
    holdPrepares();
    s().playNext();
    audio.currentTime = 42;
    audio.fire(type);
    expect(s()).toMatchObject({ currentIndex: 1, currentTrack: track(2), progress: 0, isPlaying: true });
    held.get("/m/2.flac")!.resolve("/m/2.flac");
    await flush();
    expect(prepared()).toEqual(["/m/1.flac", "/m/2.flac"]);
    expect(audio.src).toBe("url:/m/2.flac");
    expect(audio.log.slice(-2)).toEqual(["time 0", "play"]);
    // The new source's own events drive the bar again.
    audio.currentTime = 1.5;
    audio.fire("timeupdate");
    expect(s().progress).toBe(1.5);
  });

  it("after an element error the track is prepared again when chosen again, and plays", async () => {
    s().setQueue([track(1)]);
    await flush();
    audio.fire("error");
    expect(s().isPlaying).toBe(false);
    audio.log = [];
    s().setQueue([track(1)]);
    await flush();
    expect(prepared()).toEqual(["/m/1.flac", "/m/1.flac"]);
    expect(audio.log).toEqual(["pause", "src url:/m/1.flac.ready", "time 0", "play"]);
    expect(s().isPlaying).toBe(true);
  });

  it("removing the only entry pauses the element and keeps the store's fields", async () => {
    s().setQueue([track(1)]);
    await flush();
    audio.log = [];
    s().removeFromQueue(0);
    await flush();
    expect(audio.log).toEqual(["pause"]);
    expect(s()).toMatchObject({ currentTrack: null, isPlaying: true });
  });
});

describe("following isPlaying", () => {
  beforeEach(async () => {
    s().setQueue([track(1)]);
    await flush();
    audio.log = [];
  });

  it("pauses and plays the element", async () => {
    s().setPlaying(false);
    s().setPlaying(true);
    await flush();
    expect(audio.log).toEqual(["pause", "play"]);
  });

  it("a play request cut short by a pause does not turn off the request that followed it", async () => {
    const first = deferred<void>();
    audio.playResult = () => first.promise;
    s().setPlaying(false);
    s().setPlaying(true);
    audio.playResult = () => Promise.resolve();
    s().setPlaying(false);
    s().setPlaying(true);
    first.reject("AbortError");
    await flush();
    expect(warnings).not.toHaveBeenCalled();
    expect(s().isPlaying).toBe(true);
  });

  it("a refused play warns and turns isPlaying off", async () => {
    s().setPlaying(false);
    audio.playResult = () => Promise.reject("NotAllowedError");
    s().setPlaying(true);
    await flush();
    expect(warnings).toHaveBeenCalledWith("Play failed:", "NotAllowedError");
    expect(s().isPlaying).toBe(false);
  });

  it("does nothing without a current track", async () => {
    s().removeFromQueue(0);
    audio.log = [];
    s().setPlaying(false);
    s().setPlaying(true);
    expect(audio.log).toEqual([]);
  });
});

describe("element events", () => {
  beforeEach(async () => {
    s().setQueue([track(1), track(2)]);
    await flush();
  });

  it("writes time updates and finite durations into the store", () => {
    audio.currentTime = 12.5;
    audio.fire("timeupdate");
    audio.duration = 200;
    audio.fire("durationchange");
    for (const bad of [NaN, Infinity]) {
      audio.duration = bad;
      audio.fire("durationchange");
    }
    expect(s()).toMatchObject({ progress: 12.5, duration: 200 });
  });

  it("the end of the audio moves to the next entry", () => {
    audio.fire("ended");
    expect(s().currentIndex).toBe(1);
  });

  it("an element error logs and stops, and the queue stays", () => {
    audio.fire("error");
    expect(errors).toHaveBeenCalledWith("Audio error:", expect.any(Event));
    expect(s()).toMatchObject({ isPlaying: false, currentIndex: 0 });
  });

  it("while a seek runs, time updates and the end are ignored until it completes", () => {
    engine.seek(50);
    expect(audio.log.slice(-1)).toEqual(["time 50"]);
    expect(s().progress).toBe(50);
    audio.currentTime = 3;
    audio.fire("timeupdate");
    audio.fire("ended");
    expect(s()).toMatchObject({ progress: 50, currentIndex: 0 });
    audio.fire("seeked");
    audio.fire("timeupdate");
    expect(s().progress).toBe(3);
  });

  it.each<[string, number, string | null]>([
    ["no media loaded", 0, null],
    ["a new source replaced the media", 4, "emptied"],
  ])("a seek that never completes cannot silence the engine: %s", (_, readyState, event) => {
    audio.readyState = readyState;
    engine.seek(10);
    if (event) audio.fire(event);
    audio.fire("ended");
    expect(s().currentIndex).toBe(1);
  });
});

it("dispose pauses and empties the element", () => {
  audio.log = [];
  engine.dispose();
  expect(audio.log).toEqual(["pause", "src "]);
});
