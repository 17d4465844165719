import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { PlayerBar, VolumeIcon, qualityLine } from "./PlayerBar";
import { formatClock } from "../lib/format";
import { initialLibraryData, libraryStore } from "../stores/library";
import { initialPlayerData, playerStore, type PlayerState } from "../stores/player";
import { coverGradients, coverGradientIndex } from "./CoverArt";
import type { Track } from "../types";

vi.mock("../platform", () => ({
  invoke: vi.fn(async (_cmd: string, args: { path: string }) => args.path),
  toAssetUrl: (path: string) => `file://${path}`,
  openFolderDialog: vi.fn(),
}));

const track = (over: Partial<Track> = {}): Track => ({
  id: 1, title: "Song", album_id: 5, album_title: "Album", artist_id: 2, artist_name: "Band",
  track_number: 1, duration_secs: 180, file_path: "/m/song.flac", format: "FLAC", sample_rate: 44100,
  bit_depth: 16, cover_art: null, ...over,
});

beforeEach(() => {
  playerStore.setState(initialPlayerData);
  libraryStore.setState(initialLibraryData);
});

function show(state: Partial<PlayerState> = {}) {
  render(<PlayerBar />);
  act(() => playerStore.setState(state));
}

describe("formatClock", () => {
  it.each<[number | undefined | null, string]>([
    [undefined, "0:00"], [null, "0:00"], [0, "0:00"], [NaN, "0:00"], [Infinity, "0:00"], [-Infinity, "0:00"],
    [0.4, "0:00"], [9.99, "0:09"], [59.9, "0:59"], [60, "1:00"], [61, "1:01"], [3725, "62:05"],
  ])("%s -> %s", (seconds, text) => expect(formatClock(seconds)).toBe(text));
});

describe("VolumeIcon", () => {
  it.each<[number, boolean, string]>([
    [0.8, true, "volume-x"], [0, false, "volume-x"], [0.3, false, "volume-1"], [0.49, false, "volume-1"],
    [0.5, false, "volume-2"], [1, false, "volume-2"],
  ])("volume %s muted %s shows %s", (volume, muted, icon) => {
    const { container } = render(<VolumeIcon volume={volume} muted={muted} />);
    expect(container.querySelector("svg")!.getAttribute("class")).toContain(`lucide-${icon}`);
  });
});

describe("quality line", () => {
  it.each<[Partial<Track>, string | null]>([
    [{ format: "FLAC", sample_rate: 44100, bit_depth: 16 }, "FLAC · 44.1kHz · 16bit"],
    [{ format: "MP3", sample_rate: 48000, bit_depth: null }, "MP3 · 48.0kHz"],
    [{ format: "OGG", sample_rate: 22050, bit_depth: 0 }, "OGG · 22.1kHz"],
    [{ format: "WAV", sample_rate: 0, bit_depth: 24 }, "WAV · 24bit"],
    [{ format: "M4A", sample_rate: null, bit_depth: null }, "M4A"],
    [{ format: "", sample_rate: 44100, bit_depth: 16 }, null],
    [{ format: null, sample_rate: 44100, bit_depth: 16 }, null],
  ])("%j -> %s", (fields, line) => expect(qualityLine(track(fields))).toBe(line));
});

describe("player bar", () => {
  it("without a track: the placeholder text and only the always-on controls enabled", () => {
    show();
    expect(screen.getByText("No track selected")).toBeInTheDocument();
    expect(document.querySelector("audio")).toBeNull();
    for (const label of ["Previous", "Play", "Next", "Seek"]) expect(screen.getByLabelText(label)).toBeDisabled();
    for (const control of [screen.getByTitle("Shuffle"), screen.getByTitle("Repeat: off"), screen.getByLabelText("Mute"), screen.getByLabelText("Volume")]) {
      expect(control).toBeEnabled();
    }
    fireEvent.click(screen.getByTitle("Shuffle"));
    fireEvent.click(screen.getByTitle("Repeat: off"));
    expect(playerStore.getState()).toMatchObject({ shuffle: true, repeat: "all" });
    expect(screen.getByTitle("Repeat: all")).toBeInTheDocument();
  });

  it("shows the track, its artist or Unknown Artist, and its quality", () => {
    show({ currentTrack: track({ artist_name: null }), queue: [track()] });
    expect(screen.getByText("Song")).toBeInTheDocument();
    expect(screen.getByText("Unknown Artist")).toBeInTheDocument();
    expect(screen.getByText("FLAC · 44.1kHz · 16bit")).toBeInTheDocument();
  });

  it.each<[string | null, string, string]>([
    ["Album", "Song", "Album"],
    [null, "Song", "Song"],
  ])("the placeholder cover is picked by album title %s or else the title", (albumTitle, title, picker) => {
    show({ currentTrack: track({ album_title: albumTitle, title }) });
    const cover = screen.getByTestId("now-playing").querySelector(".bg-gradient-to-br")!;
    expect(cover.className).toContain(coverGradients[coverGradientIndex(picker)]);
  });

  it("a click on the now-playing block asks for the album only when the track has one", () => {
    show({ currentTrack: track({ id: 9, album_id: 5 }) });
    fireEvent.click(screen.getByTestId("now-playing"));
    expect(libraryStore.getState().pendingAlbumOpen).toEqual({ albumId: 5, highlightTrackId: 9 });
    act(() => {
      libraryStore.getState().clearPendingAlbumOpen();
      playerStore.setState({ currentTrack: track({ album_id: null }) });
    });
    fireEvent.click(screen.getByTestId("now-playing"));
    expect(libraryStore.getState().pendingAlbumOpen).toBeNull();
  });

  it("play/pause and the skip buttons drive the store", () => {
    show({ queue: [track({ id: 1 }), track({ id: 2 })], currentTrack: track({ id: 1 }) });
    fireEvent.click(screen.getByLabelText("Play"));
    expect(playerStore.getState().isPlaying).toBe(true);
    fireEvent.click(screen.getByLabelText("Next"));
    expect(playerStore.getState().currentIndex).toBe(1);
    fireEvent.click(screen.getByLabelText("Previous"));
    expect(playerStore.getState().currentIndex).toBe(0);
    fireEvent.click(screen.getByLabelText("Pause"));
    expect(playerStore.getState().isPlaying).toBe(false);
  });

  it("with duration 0 the seek bar spans 1 with no fill", () => {
    show({ currentTrack: track({ duration_secs: 0 }), duration: 0, progress: 0 });
    const bar = screen.getByLabelText("Seek") as HTMLInputElement;
    expect(bar.max).toBe("1");
    expect(bar.style.getPropertyValue("--fill-percent")).toBe("0%");
    expect(screen.getAllByText("0:00")).toHaveLength(2);
  });

  it("the seek bar shows progress and fill", () => {
    show({ currentTrack: track({ duration_secs: 200 }), duration: 200, progress: 50 });
    const bar = screen.getByLabelText("Seek") as HTMLInputElement;
    expect(bar.value).toBe("50");
    expect(bar.style.getPropertyValue("--fill-percent")).toBe("25%");
    expect(screen.getByText("0:50")).toBeInTheDocument();
    expect(screen.getByText("3:20")).toBeInTheDocument();
  });

  it("a pointer drag follows the thumb and seeks once, on release", () => {
    show({ currentTrack: track({ duration_secs: 200 }), duration: 200, progress: 10 });
    const bar = screen.getByLabelText("Seek") as HTMLInputElement;
    const sets: number[] = [];
    const unsub = playerStore.subscribe((s, p) => s.progress !== p.progress && sets.push(s.progress));
    fireEvent.pointerDown(bar);
    for (const v of ["60", "80", "120"]) fireEvent.change(bar, { target: { value: v } });
    // Time updates while held move neither the thumb nor the clock.
    act(() => playerStore.getState().setProgress(11));
    expect(screen.getByText("2:00")).toBeInTheDocument();
    expect(bar.style.getPropertyValue("--fill-percent")).toBe("60%");
    fireEvent.pointerUp(bar);
    unsub();
    expect(sets).toEqual([11, 120]);
    expect(playerStore.getState().progress).toBe(120);
  });

  it("leaving the bar while held seeks; a change without the pointer seeks nothing", () => {
    show({ currentTrack: track({ duration_secs: 200 }), duration: 200, progress: 10 });
    const bar = screen.getByLabelText("Seek") as HTMLInputElement;
    fireEvent.change(bar, { target: { value: "150" } });
    expect(playerStore.getState().progress).toBe(10);
    expect(bar.value).toBe("10");
    fireEvent.pointerDown(bar);
    fireEvent.change(bar, { target: { value: "30" } });
    fireEvent.pointerLeave(bar);
    expect(playerStore.getState().progress).toBe(30);
    fireEvent.pointerLeave(bar);
    fireEvent.pointerUp(bar);
    expect(playerStore.getState().progress).toBe(30);
  });

  it("mute shows 0 on the slider; moving the slider sets the volume and unmutes", () => {
    show({ volume: 0.6 });
    const slider = screen.getByLabelText("Volume") as HTMLInputElement;
    expect(slider.value).toBe("0.6");
    expect(slider.style.getPropertyValue("--fill-percent")).toBe("60%");
    fireEvent.click(screen.getByLabelText("Mute"));
    expect(slider.value).toBe("0");
    expect(slider.style.getPropertyValue("--fill-percent")).toBe("0%");
    fireEvent.change(slider, { target: { value: "0.25" } });
    expect(playerStore.getState()).toMatchObject({ volume: 0.25, isMuted: false });
  });
});
