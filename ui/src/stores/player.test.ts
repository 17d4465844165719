import { describe, expect, it } from "vitest";
import { createPlayerStore, shuffleOrder, type PlayerState } from "./player";
import type { Track } from "../types";

const track = (id: number): Track => ({
  id,
  title: `T${id}`,
  album_id: null,
  album_title: null,
  artist_id: null,
  artist_name: null,
  track_number: null,
  duration_secs: 100,
  file_path: `/m/${id}.wav`,
  format: "WAV",
  sample_rate: 44100,
  bit_depth: 16,
  cover_art: null,
});
const q = (...ids: number[]) => ids.map(track);

/** Cycles through fixed draws so every shuffle is predictable. */
const draws = (...values: number[]) => {
  let i = 0;
  return () => values[i++ % values.length];
};

describe("shuffleOrder", () => {
  it.each<[number, number, number[], number[]]>([
    [0, 3, [0], [3]],
    [1, 0, [0], [0]],
    [5, 2, [0], [2, 1, 3, 4, 0]],
    [5, 2, [0.999], [2, 0, 1, 3, 4]],
    [4, 0, [0.5], [0, 1, 3, 2]],
  ])("count %i from %i with draws %j gives %j", (count, start, values, expected) => {
    expect(shuffleOrder(count, start, draws(...values))).toEqual(expected);
  });

  it("starts at the start and holds every other position once", () => {
    for (let n = 1; n < 30; n++) {
      const start = n >> 1;
      const order = shuffleOrder(n, start);
      expect(order[0]).toBe(start);
      expect([...order].sort((a, b) => a - b)).toEqual([...Array(n).keys()]);
    }
  });
});

type Case = [
  name: string,
  initial: Partial<PlayerState>,
  act: (s: PlayerState) => void,
  expected: Partial<PlayerState> & { started?: boolean },
];

// Every case draws 0.5 for the shuffle, so a rebuilt order is known in advance.
const cases: Case[] = [
  ["setQueue starts the given entry", {}, (s) => s.setQueue(q(1, 2, 3), 1),
    { currentIndex: 1, currentTrack: track(2), isPlaying: true, progress: 0, shuffledIndices: [1, 0, 2], started: true }],
  ["setQueue keeps duration and modes", { duration: 50, shuffle: true, repeat: "one", volume: 0.3, isMuted: true }, (s) => s.setQueue(q(1)),
    { duration: 50, shuffle: true, repeat: "one", volume: 0.3, isMuted: true, currentIndex: 0, shuffledIndices: [0] }],
  ["setQueue with an empty list", {}, (s) => s.setQueue([]),
    { queue: [], currentTrack: null, currentIndex: 0, shuffledIndices: [0], isPlaying: true }],
  ["playTrack of a queued track starts its first entry", { queue: q(1, 2, 2) }, (s) => s.playTrack(track(2)),
    { queue: q(1, 2, 2), currentIndex: 1, currentTrack: track(2), isPlaying: true, started: true }],
  ["playTrack of a new track appends it", { queue: q(1), shuffledIndices: [0] }, (s) => s.playTrack(track(9)),
    { queue: q(1, 9), currentIndex: 1, currentTrack: track(9), shuffledIndices: [0], started: true }],
  ["addToQueue onto an empty queue makes nothing current", {}, (s) => s.addToQueue(track(1)),
    { queue: q(1), currentTrack: null, currentIndex: 0, isPlaying: false, shuffledIndices: [], started: false }],
  ["addToQueue leaves the order alone", { queue: q(1), currentTrack: track(1), shuffledIndices: [0], isPlaying: true, progress: 12 }, (s) => s.addToQueue(track(2)),
    { queue: q(1, 2), currentTrack: track(1), shuffledIndices: [0], isPlaying: true, progress: 12, started: false }],

  // playNext
  ["next on an empty queue does nothing", { isPlaying: true }, (s) => s.playNext(), { isPlaying: true, started: false }],
  ["next moves on", { queue: q(1, 2), currentTrack: track(1), progress: 40 }, (s) => s.playNext(),
    { currentIndex: 1, currentTrack: track(2), isPlaying: true, progress: 0, started: true }],
  ["next at the end, repeat off: stops, the entry stays", { queue: q(1, 2), currentIndex: 1, currentTrack: track(2), isPlaying: true, progress: 99 }, (s) => s.playNext(),
    { currentIndex: 1, currentTrack: track(2), isPlaying: false, progress: 99, started: false }],
  ["next at the end, repeat all: the first entry", { queue: q(1, 2), currentIndex: 1, currentTrack: track(2), repeat: "all" }, (s) => s.playNext(),
    { currentIndex: 0, currentTrack: track(1), isPlaying: true, started: true }],
  ["next at the end, repeat one: the same entry again", { queue: q(1, 2), currentIndex: 1, currentTrack: track(2), repeat: "one", progress: 99 }, (s) => s.playNext(),
    { currentIndex: 1, currentTrack: track(2), isPlaying: true, progress: 0, started: true }],
  ["next in a one-entry queue with repeat all restarts it", { queue: q(1), currentTrack: track(1), repeat: "all", progress: 9 }, (s) => s.playNext(),
    { currentIndex: 0, progress: 0, isPlaying: true, started: true }],
  ["next in a one-entry queue with shuffle restarts it", { queue: q(1), currentTrack: track(1), shuffle: true, shuffledIndices: [0], progress: 9 }, (s) => s.playNext(),
    { currentIndex: 0, progress: 0, isPlaying: true, started: true }],
  ["next with shuffle follows the order", { queue: q(1, 2, 3, 4), currentIndex: 2, currentTrack: track(3), shuffle: true, shuffledIndices: [0, 2, 1, 3] }, (s) => s.playNext(),
    { currentIndex: 1, currentTrack: track(2), started: true }],
  ["next with shuffle wraps and never stops", { queue: q(1, 2, 3, 4), currentIndex: 3, currentTrack: track(4), shuffle: true, shuffledIndices: [0, 2, 1, 3] }, (s) => s.playNext(),
    { currentIndex: 0, currentTrack: track(1), isPlaying: true, started: true }],
  ["repeat one goes before shuffle", { queue: q(1, 2), currentIndex: 1, currentTrack: track(2), shuffle: true, repeat: "one", shuffledIndices: [1, 0] }, (s) => s.playNext(),
    { currentIndex: 1, started: true }],
  ["appended entries are out of reach while shuffling", { queue: q(1, 2, 3), currentIndex: 1, currentTrack: track(2), shuffle: true, shuffledIndices: [0, 1] }, (s) => s.playNext(),
    { currentIndex: 0, currentTrack: track(1) }],
  ["shuffle with no order after a refill moves nowhere", { queue: q(1, 2), currentTrack: null, shuffle: true, shuffledIndices: [] }, (s) => s.playNext(),
    { currentIndex: 0, currentTrack: null, started: false }],
  ["the same track twice in a row starts the second entry", { queue: q(5, 5), currentTrack: track(5) }, (s) => s.playNext(),
    { currentIndex: 1, currentTrack: track(5), started: true }],

  // playPrev
  ["prev after 3.1 s restarts the entry", { queue: q(1, 2), currentIndex: 1, currentTrack: track(2), progress: 3.1 }, (s) => s.playPrev(),
    { currentIndex: 1, progress: 0, isPlaying: true, started: true }],
  ["prev at 3.0 s steps back", { queue: q(1, 2), currentIndex: 1, currentTrack: track(2), progress: 3 }, (s) => s.playPrev(),
    { currentIndex: 0, currentTrack: track(1), isPlaying: true, started: true }],
  ["prev on the first entry starts it again", { queue: q(1, 2), currentTrack: track(1), progress: 1, repeat: "all" }, (s) => s.playPrev(),
    { currentIndex: 0, currentTrack: track(1), isPlaying: true, progress: 0, started: true }],
  ["prev with shuffle wraps to the order's end", { queue: q(1, 2, 3, 4), currentIndex: 0, currentTrack: track(1), shuffle: true, shuffledIndices: [0, 2, 1, 3] }, (s) => s.playPrev(),
    { currentIndex: 3, currentTrack: track(4), started: true }],
  ["prev with shuffle goes back in the order", { queue: q(1, 2, 3, 4), currentIndex: 1, currentTrack: track(2), shuffle: true, shuffledIndices: [0, 2, 1, 3] }, (s) => s.playPrev(),
    { currentIndex: 2, currentTrack: track(3), started: true }],
  ["prev on an empty queue does nothing", { progress: 10 }, (s) => s.playPrev(), { progress: 10, started: false }],

  // removeFromQueue
  ["removing an entry before the current one", { queue: q(1, 2, 3), currentIndex: 2, currentTrack: track(3), isPlaying: true, progress: 7 }, (s) => s.removeFromQueue(0),
    { queue: q(2, 3), currentIndex: 1, currentTrack: track(3), shuffledIndices: [1, 0], isPlaying: true, progress: 7, started: false }],
  ["removing the current entry makes the next one current", { queue: q(1, 2, 3), currentIndex: 1, currentTrack: track(2) }, (s) => s.removeFromQueue(1),
    { queue: q(1, 3), currentIndex: 1, currentTrack: track(3), shuffledIndices: [1, 0] }],
  ["removing the current last entry makes the one before it current", { queue: q(1, 2, 3), currentIndex: 2, currentTrack: track(3) }, (s) => s.removeFromQueue(2),
    { queue: q(1, 2), currentIndex: 1, currentTrack: track(2) }],
  ["removing an entry after the current one", { queue: q(1, 2, 3), currentIndex: 0, currentTrack: track(1) }, (s) => s.removeFromQueue(2),
    { queue: q(1, 2), currentIndex: 0, currentTrack: track(1), shuffledIndices: [0, 1] }],
  ["removing the only entry", { queue: q(1), currentTrack: track(1), isPlaying: true, progress: 5, shuffledIndices: [0] }, (s) => s.removeFromQueue(0),
    { queue: [], currentIndex: 0, currentTrack: null, shuffledIndices: [], isPlaying: true, progress: 5 }],
  ["removing position -1 changes nothing", { queue: q(1, 2), currentTrack: track(1), shuffledIndices: [0, 1] }, (s) => s.removeFromQueue(-1),
    { queue: q(1, 2), shuffledIndices: [0, 1] }],
  ["removing the queue's length changes nothing", { queue: q(1, 2), currentTrack: track(1), shuffledIndices: [0, 1] }, (s) => s.removeFromQueue(2),
    { queue: q(1, 2), shuffledIndices: [0, 1] }],

  // modes and setters
  ["toggleShuffle makes a new order from the current entry", { queue: q(1, 2, 3, 4), currentTrack: track(1), shuffledIndices: [0, 1, 2, 3] }, (s) => s.toggleShuffle(),
    { shuffle: true, shuffledIndices: [0, 1, 3, 2] }],
  ["toggleShuffle off makes a new order too", { queue: q(1, 2, 3, 4), currentTrack: track(1), shuffle: true, shuffledIndices: [0, 1, 2, 3] }, (s) => s.toggleShuffle(),
    { shuffle: false, shuffledIndices: [0, 1, 3, 2] }],
  ["cycleRepeat off -> all", {}, (s) => s.cycleRepeat(), { repeat: "all" }],
  ["cycleRepeat all -> one", { repeat: "all" }, (s) => s.cycleRepeat(), { repeat: "one" }],
  ["cycleRepeat one -> off", { repeat: "one" }, (s) => s.cycleRepeat(), { repeat: "off" }],
  ["setVolume ends muting", { isMuted: true }, (s) => s.setVolume(0.4), { volume: 0.4, isMuted: false }],
  ["toggleMute keeps the volume", { volume: 0.4 }, (s) => s.toggleMute(), { volume: 0.4, isMuted: true }],
  ["setters start nothing", { queue: q(1), currentTrack: track(1) }, (s) => { s.setPlaying(true); s.setProgress(4); s.setDuration(9); },
    { isPlaying: true, progress: 4, duration: 9, started: false }],
];

describe("player store", () => {
  it.each(cases)("%s", (_, initial, act, { started, ...expected }) => {
    const store = createPlayerStore(() => 0.5);
    store.setState(initial);
    const before = store.getState().startCount;
    act(store.getState());
    expect(store.getState()).toMatchObject(expected);
    if (started !== undefined) expect(store.getState().startCount !== before).toBe(started);
  });

  it("starts with nothing current and volume 0.8", () => {
    expect(createPlayerStore().getState()).toMatchObject({
      queue: [], currentIndex: 0, currentTrack: null, isPlaying: false, progress: 0, duration: 0,
      volume: 0.8, isMuted: false, shuffle: false, repeat: "off", shuffledIndices: [],
    });
  });

  it("setQueue takes the list itself", () => {
    const store = createPlayerStore();
    const list = q(1, 2);
    store.getState().setQueue(list);
    expect(store.getState().queue).toBe(list);
  });

  it("random walks keep the current entry inside the queue", () => {
    let seed = 7;
    const rand = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
    const store = createPlayerStore(rand);
    const s = () => store.getState();
    for (let step = 0; step < 3000; step++) {
      const pick = Math.floor(rand() * 9);
      const len = s().queue.length;
      if (pick === 0) {
        const size = Math.floor(rand() * 5) + 1;
        s().setQueue(q(...Array.from({ length: size }, (_, i) => i)), Math.floor(rand() * size));
      }
      else if (pick === 1) s().addToQueue(track(100 + step));
      else if (pick === 2) s().removeFromQueue(Math.floor(rand() * (len + 1)) - (rand() < 0.1 ? 1 : 0));
      else if (pick === 3) s().playNext();
      else if (pick === 4) s().playPrev();
      else if (pick === 5) s().toggleShuffle();
      else if (pick === 6) s().cycleRepeat();
      else if (pick === 7) s().setProgress(rand() * 10);
      else s().playTrack(track(Math.floor(rand() * 8)));
      const { queue, currentIndex, currentTrack } = s();
      if (queue.length === 0) expect(currentIndex).toBe(0);
      else expect(currentIndex).toBeLessThan(queue.length);
      if (currentTrack) expect(queue[currentIndex].id).toBe(currentTrack.id);
    }
  });
});
