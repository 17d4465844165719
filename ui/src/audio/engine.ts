import type { StoreApi } from "zustand/vanilla";
import type { PlayerState } from "../stores/player";
import type { Track } from "../types";

/** What the engine needs of the audio element (a real one, or a fake in tests). */
export type AudioElement = Pick<
  HTMLAudioElement,
  | "src"
  | "currentTime"
  | "duration"
  | "volume"
  | "preload"
  | "readyState"
  | "play"
  | "pause"
  | "addEventListener"
  | "removeEventListener"
>;

export interface EngineDeps {
  invoke: <T>(cmd: string, args: Record<string, unknown>) => Promise<T>;
  toAssetUrl: (path: string) => string;
  createAudio: () => AudioElement;
}

export interface AudioEngine {
  readonly element: AudioElement;
  /** Moves playback to `seconds` and shows that position at once. */
  seek(seconds: number): void;
  /** Detaches from the store and silences the element. */
  dispose(): void;
}

const HAVE_NOTHING = 0;

/**
 * The page's one audio element, following the player store: it prepares and
 * loads each new track, restarts the loaded one on a new start of its entry,
 * plays and pauses with `isPlaying`, and writes position, length and the end of
 * the audio back into the store.
 */
export function createAudioEngine(store: StoreApi<PlayerState>, deps: EngineDeps): AudioEngine {
  const el = deps.createAudio();
  el.preload = "metadata";

  // Set by a seek, cleared when the element reports it done; meanwhile time
  // updates and the end of the audio belong to the old position.
  let isSeeking = false;
  // The track whose prepared file the element holds.
  let loadedId: number | null = null;
  // The track being prepared for the current entry, if any. Meanwhile the element
  // still holds the previous source, whose time, end and errors belong to a track
  // the user has left: they must neither move the queue nor drive the bar.
  let loadingId: number | null = null;
  // Every follow of the current track takes a number; only the newest may touch the element.
  let loadSeq = 0;
  // Every play request and pause takes a number; only the newest request may report
  // a refusal (an older one was cut short by a pause or by a new source).
  let playSeq = 0;

  const state = () => store.getState();
  // Whether the element holds the current track's source. While another track is
  // prepared, or after its preparation failed, the element holds a track the user has
  // left: its time, length, end and errors must neither move the queue nor drive the bar.
  const holdsCurrent = () => loadingId === null && loadedId !== null && loadedId === state().currentTrack?.id;

  const handlers: [string, (event: Event) => void][] = [
    ["timeupdate", () => !isSeeking && holdsCurrent() && state().setProgress(el.currentTime)],
    ["seeked", () => (isSeeking = false)],
    // A new source has no seek in flight; without this a seek that never
    // completes would silence time updates and track ends for good.
    ["emptied", () => (isSeeking = false)],
    ["loadstart", () => (isSeeking = false)],
    ["durationchange", () => Number.isFinite(el.duration) && holdsCurrent() && state().setDuration(el.duration)],
    ["ended", () => !isSeeking && holdsCurrent() && state().playNext()],
    [
      "error",
      (event) => {
        console.error("Audio error:", event);
        const current = holdsCurrent();
        // A source that failed is not loaded: choosing its track again prepares it
        // again (the file may be back by then).
        loadedId = null;
        if (current) state().setPlaying(false);
      },
    ],
  ];
  for (const [type, handler] of handlers) el.addEventListener(type, handler);

  const applyVolume = (s: PlayerState) => {
    el.volume = s.isMuted ? 0 : s.volume;
  };

  /** Asks the element to play; `refused` runs only if this is still the newest request. */
  function requestPlay(refused: (error: unknown) => void) {
    const mine = ++playSeq;
    const load = loadSeq;
    el.play().catch((error: unknown) => {
      if (mine === playSeq && load === loadSeq) refused(error);
    });
  }

  function pause() {
    ++playSeq;
    el.pause();
  }

  // A refused play leaves the bar showing Play: nothing sounds.
  const refusedAfterLoad = (error: unknown) => {
    console.error("Failed to load track:", error);
    state().setPlaying(false);
  };

  async function followTrack(track: Track) {
    const seq = ++loadSeq;
    if (loadedId === track.id) {
      loadingId = null;
      el.currentTime = 0;
      if (state().isPlaying) requestPlay(refusedAfterLoad);
      return;
    }
    loadingId = track.id;
    // The bar already shows the chosen track: the one the user left must not sound on
    // under its title while this one is prepared, however long that takes.
    pause();
    // Until its own source reports, the bar shows the chosen track's own length, not
    // the length of the source the element still holds.
    state().setDuration(track.duration_secs > 0 && Number.isFinite(track.duration_secs) ? track.duration_secs : 0);
    let path: string;
    try {
      path = await deps.invoke<string>("prepare_audio", { path: track.file_path });
    } catch (error) {
      console.error("Failed to load track:", error);
      if (seq !== loadSeq) return;
      // Nothing of the chosen track can sound (the track the user left was silenced when
      // the preparation began): the bar shows Play on the chosen one. Play or choosing it
      // again prepares it again.
      loadingId = null;
      state().setPlaying(false);
      return;
    }
    // A newer track (or restart) came along while this one was prepared.
    if (seq !== loadSeq) return;
    loadingId = null;
    el.src = deps.toAssetUrl(path);
    loadedId = track.id;
    el.currentTime = 0;
    if (state().isPlaying) requestPlay(refusedAfterLoad);
  }

  function followPlaying(s: PlayerState) {
    const track = s.currentTrack;
    if (!track) return;
    if (!s.isPlaying) {
      pause();
      return;
    }
    // The new track's load plays it when ready; playing now would sound the old source.
    if (loadingId === track.id) return;
    // Its preparation or its source failed: prepare it again rather than sound
    // whatever the element still holds.
    if (loadedId !== track.id) {
      void followTrack(track);
      return;
    }
    requestPlay((error) => {
      console.warn("Play failed:", error);
      state().setPlaying(false);
    });
  }

  const unsubscribe = store.subscribe((s, prev) => {
    const id = s.currentTrack?.id ?? null;
    const started = s.startCount !== prev.startCount;
    if (id !== (prev.currentTrack?.id ?? null) || (started && id !== null)) {
      if (s.currentTrack) {
        void followTrack(s.currentTrack);
      } else {
        // The last entry was removed: nothing is current, so nothing should sound.
        ++loadSeq;
        loadingId = null;
        pause();
      }
    } else if (s.isPlaying !== prev.isPlaying) {
      followPlaying(s);
    }
    if (s.volume !== prev.volume || s.isMuted !== prev.isMuted) applyVolume(s);
  });
  applyVolume(state());

  return {
    element: el,
    seek(seconds) {
      // With no media loaded the element never reports the seek done.
      if (el.readyState !== HAVE_NOTHING) isSeeking = true;
      el.currentTime = seconds;
      state().setProgress(seconds);
    },
    dispose() {
      unsubscribe();
      for (const [type, handler] of handlers) el.removeEventListener(type, handler);
      el.pause();
      el.src = "";
    },
  };
}
