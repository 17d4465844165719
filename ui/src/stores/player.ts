import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import type { RepeatMode, Track } from "../types";

export interface PlayerState {
  queue: Track[];
  currentIndex: number;
  currentTrack: Track | null;
  isPlaying: boolean;
  progress: number;
  duration: number;
  volume: number;
  isMuted: boolean;
  shuffle: boolean;
  repeat: RepeatMode;
  shuffledIndices: number[];
  /**
   * Counts every start of a queue entry. A restart of the entry that is already
   * loaded changes no other field, so the audio engine watches this to play it
   * again from its beginning.
   */
  startCount: number;

  setQueue(tracks: Track[], startIndex?: number): void;
  playTrack(track: Track): void;
  addToQueue(track: Track): void;
  removeFromQueue(index: number): void;
  playNext(): void;
  playPrev(): void;
  setPlaying(playing: boolean): void;
  setProgress(seconds: number): void;
  setDuration(seconds: number): void;
  setVolume(volume: number): void;
  toggleMute(): void;
  toggleShuffle(): void;
  cycleRepeat(): void;
}

export type PlayerData = Omit<PlayerState, {
  [K in keyof PlayerState]: PlayerState[K] extends (...args: never[]) => unknown ? K : never;
}[keyof PlayerState]>;

export const initialPlayerData: PlayerData = {
  queue: [],
  currentIndex: 0,
  currentTrack: null,
  isPlaying: false,
  progress: 0,
  duration: 0,
  volume: 0.8,
  isMuted: false,
  shuffle: false,
  repeat: "off",
  shuffledIndices: [],
  startCount: 0,
};

/** A uniform source of numbers in [0, 1). */
export type RandomSource = () => number;

/**
 * The shuffle play order for `count` queue positions: `start` first, then every
 * other position in a Fisher-Yates order drawn from `random`.
 */
export function shuffleOrder(count: number, start: number, random: RandomSource = Math.random): number[] {
  // Shuffled in place behind `start`, without a copy or an array per swap: every play of
  // a list of 50,000 tracks pays for this order.
  const order = [start];
  for (let i = 0; i < count; i++) if (i !== start) order.push(i);
  for (let i = order.length - 1; i >= 2; i--) {
    const j = 1 + Math.floor(random() * i);
    const kept = order[i];
    order[i] = order[j];
    order[j] = kept;
  }
  return order;
}

/** The position next to `current` in the shuffle order (`step` +1 or -1), wrapping; null when the order has none. */
function shuffledNeighbour(order: number[], current: number, step: 1 | -1, queueLength: number): number | null {
  const place = order.indexOf(current);
  if (place < 0) {
    // The order no longer covers the current entry (the queue was emptied and
    // refilled by appends): fall back to its first valid position.
    const first = order.find((p) => p < queueLength);
    return first ?? null;
  }
  const candidate = order[(place + step + order.length) % order.length];
  return candidate < queueLength ? candidate : null;
}

export function createPlayerStore(random: RandomSource = Math.random): StoreApi<PlayerState> {
  return createStore<PlayerState>()((set, get) => {
    const startAt = (index: number) => {
      const { queue, startCount } = get();
      set({
        currentIndex: index,
        currentTrack: queue[index] ?? null,
        isPlaying: true,
        progress: 0,
        startCount: startCount + 1,
      });
    };
    const restart = () => set((s) => ({ isPlaying: true, progress: 0, startCount: s.startCount + 1 }));

    return {
      ...initialPlayerData,

      setQueue(tracks, startIndex = 0) {
        set((s) => ({
          queue: tracks,
          currentIndex: startIndex,
          currentTrack: tracks[startIndex] ?? null,
          shuffledIndices: shuffleOrder(tracks.length, startIndex, random),
          isPlaying: true,
          progress: 0,
          startCount: s.startCount + 1,
        }));
      },

      playTrack(track) {
        const { queue, startCount } = get();
        const found = queue.findIndex((t) => t.id === track.id);
        set({
          queue: found >= 0 ? queue : [...queue, track],
          currentIndex: found >= 0 ? found : queue.length,
          currentTrack: track,
          isPlaying: true,
          progress: 0,
          startCount: startCount + 1,
        });
      },

      addToQueue(track) {
        set((s) => ({ queue: [...s.queue, track] }));
      },

      removeFromQueue(index) {
        const { queue, currentIndex } = get();
        if (index < 0 || index >= queue.length || !Number.isInteger(index)) return;
        const next = queue.filter((_, i) => i !== index);
        let c: number;
        if (index < currentIndex) c = currentIndex - 1;
        else if (index === currentIndex) c = Math.min(currentIndex, next.length - 1);
        else c = currentIndex;
        set({
          queue: next,
          currentIndex: c < 0 ? 0 : c,
          currentTrack: next.length === 0 ? null : next[c],
          shuffledIndices: next.length === 0 ? [] : shuffleOrder(next.length, c, random),
        });
      },

      playNext() {
        const { queue, repeat, shuffle, shuffledIndices, currentIndex } = get();
        if (queue.length === 0) return;
        if (repeat === "one") return restart();
        let candidate: number | null;
        if (shuffle) {
          candidate = shuffledNeighbour(shuffledIndices, currentIndex, 1, queue.length);
          if (candidate === null) return;
        } else {
          candidate = currentIndex + 1;
        }
        if (candidate >= queue.length) {
          if (repeat === "all") candidate = 0;
          else return set({ isPlaying: false });
        }
        startAt(candidate);
      },

      playPrev() {
        const { queue, progress, shuffle, shuffledIndices, currentIndex } = get();
        if (queue.length === 0) return;
        if (progress > 3) return restart();
        let candidate: number | null;
        if (shuffle) {
          candidate = shuffledNeighbour(shuffledIndices, currentIndex, -1, queue.length);
          if (candidate === null) return;
        } else {
          candidate = Math.max(currentIndex - 1, 0);
        }
        startAt(candidate);
      },

      setPlaying(playing) {
        set({ isPlaying: playing });
      },
      setProgress(seconds) {
        set({ progress: seconds });
      },
      setDuration(seconds) {
        set({ duration: seconds });
      },
      setVolume(volume) {
        set({ volume, isMuted: false });
      },
      toggleMute() {
        set((s) => ({ isMuted: !s.isMuted }));
      },
      toggleShuffle() {
        set((s) => ({
          shuffle: !s.shuffle,
          shuffledIndices: shuffleOrder(s.queue.length, s.currentIndex, random),
        }));
      },
      cycleRepeat() {
        set((s) => ({ repeat: s.repeat === "off" ? "all" : s.repeat === "all" ? "one" : "off" }));
      },
    };
  });
}

export const playerStore = createPlayerStore();

/**
 * Reads the player store in a component. Pass a narrow selector: `progress`
 * changes several times a second during playback.
 */
export function usePlayerStore(): PlayerState;
export function usePlayerStore<T>(selector: (state: PlayerState) => T): T;
export function usePlayerStore<T>(selector?: (state: PlayerState) => T) {
  return useStore(playerStore, selector ?? ((s: PlayerState) => s as unknown as T));
}
