import { useState } from "react";
import {
  Pause,
  Play,
  Repeat,
  Repeat1,
  Shuffle,
  SkipBack,
  SkipForward,
  Volume1,
  Volume2,
  VolumeX,
} from "lucide-react";
import { useAudioEngine } from "../audio/useAudioEngine";
import { formatClock } from "../lib/format";
import { libraryStore } from "../stores/library";
import { playerStore, usePlayerStore } from "../stores/player";
import type { Track } from "../types";
import { CoverArt } from "./CoverArt";

/** "FLAC · 44.1kHz · 16bit"; null when the track has no format. */
export function qualityLine(track: Pick<Track, "format" | "sample_rate" | "bit_depth">): string | null {
  if (typeof track.format !== "string" || track.format === "") return null;
  let line = track.format;
  if (track.sample_rate) line += ` · ${(track.sample_rate / 1000).toFixed(1)}kHz`;
  if (track.bit_depth) line += ` · ${track.bit_depth}bit`;
  return line;
}

export function VolumeIcon({ volume, muted }: { volume: number; muted: boolean }) {
  if (muted || volume === 0) return <VolumeX size={16} />;
  if (volume < 0.5) return <Volume1 size={16} />;
  return <Volume2 size={16} />;
}

function NowPlaying() {
  const track = usePlayerStore((s) => s.currentTrack);
  if (!track) {
    return (
      <div className="flex w-64 shrink-0 items-center gap-3">
        <span className="text-sm text-zinc-600">No track selected</span>
      </div>
    );
  }
  const albumId = track.album_id;
  const quality = qualityLine(track);
  return (
    <div
      className={`flex w-64 shrink-0 items-center gap-3 ${albumId != null ? "cursor-pointer hover:opacity-90" : ""}`}
      data-testid="now-playing"
      onClick={albumId != null ? () => libraryStore.getState().requestOpenAlbum(albumId, track.id) : undefined}
    >
      <div className="h-11 w-11 shrink-0 overflow-hidden rounded-md">
        <CoverArt src={track.cover_art ?? null} title={track.album_title ?? track.title} size="sm" className="h-full w-full" />
      </div>
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-medium text-zinc-100">{track.title}</div>
        <div className="truncate text-xs text-zinc-400">{track.artist_name ?? "Unknown Artist"}</div>
        {quality !== null && <div className="truncate text-[10px] text-zinc-600">{quality}</div>}
      </div>
    </div>
  );
}

const toggleButton = (on: boolean) =>
  `transition-colors ${on ? "text-orange-400" : "text-zinc-500 hover:text-zinc-300"}`;
const skipButton = "text-zinc-300 transition-colors hover:text-white disabled:text-zinc-700";

function Transport() {
  const hasTrack = usePlayerStore((s) => s.currentTrack !== null);
  const isPlaying = usePlayerStore((s) => s.isPlaying);
  const shuffle = usePlayerStore((s) => s.shuffle);
  const repeat = usePlayerStore((s) => s.repeat);
  const actions = playerStore.getState();
  return (
    <div className="flex items-center gap-3">
      <button type="button" title="Shuffle" className={toggleButton(shuffle)} onClick={actions.toggleShuffle}>
        <Shuffle size={16} />
      </button>
      <button type="button" aria-label="Previous" className={skipButton} disabled={!hasTrack} onClick={actions.playPrev}>
        <SkipBack size={20} fill="currentColor" />
      </button>
      <button
        type="button"
        aria-label={isPlaying ? "Pause" : "Play"}
        className="flex h-9 w-9 items-center justify-center rounded-full bg-white text-black transition-colors hover:bg-zinc-200 disabled:bg-zinc-700 disabled:text-zinc-500"
        disabled={!hasTrack}
        onClick={() => actions.setPlaying(!playerStore.getState().isPlaying)}
      >
        {isPlaying ? <Pause size={18} fill="currentColor" /> : <Play size={18} fill="currentColor" className="ml-0.5" />}
      </button>
      <button type="button" aria-label="Next" className={skipButton} disabled={!hasTrack} onClick={actions.playNext}>
        <SkipForward size={20} fill="currentColor" />
      </button>
      <button
        type="button"
        title={`Repeat: ${repeat}`}
        className={toggleButton(repeat !== "off")}
        onClick={actions.cycleRepeat}
      >
        {repeat === "one" ? <Repeat1 size={16} /> : <Repeat size={16} />}
      </button>
    </div>
  );
}

/** The only part of the bar that renders at the rate of playback progress. */
function SeekRow({ seek }: { seek: (seconds: number) => void }) {
  const hasTrack = usePlayerStore((s) => s.currentTrack !== null);
  const progress = usePlayerStore((s) => s.progress);
  const duration = usePlayerStore((s) => s.duration);
  const [isDragging, setIsDragging] = useState(false);
  const [dragValue, setDragValue] = useState(0);
  const shown = isDragging ? dragValue : progress;
  const fill = duration ? `${(shown / duration) * 100}%` : "0%";

  const release = (bar: HTMLInputElement | null) => {
    seek(bar ? Number(bar.value) : dragValue);
    setIsDragging(false);
  };

  return (
    <div className="flex w-full max-w-lg items-center gap-2">
      <span className="w-10 text-right text-[11px] text-zinc-600 tabular-nums">{formatClock(shown)}</span>
      <input
        type="range"
        aria-label="Seek"
        className="h-1 flex-1 disabled:opacity-30"
        min={0}
        max={duration || 1}
        step={0.1}
        value={shown}
        disabled={!hasTrack}
        style={{ "--fill-percent": fill } as React.CSSProperties}
        onPointerDown={() => {
          setIsDragging(true);
          setDragValue(playerStore.getState().progress);
        }}
        onChange={(e) => {
          if (isDragging) setDragValue(Number(e.currentTarget.value));
        }}
        onPointerUp={(e) => release(e.currentTarget)}
        onPointerLeave={(e) => {
          if (isDragging) release(e.currentTarget);
        }}
      />
      <span className="w-10 text-left text-[11px] text-zinc-600 tabular-nums">{formatClock(duration)}</span>
    </div>
  );
}

function VolumeControl() {
  const volume = usePlayerStore((s) => s.volume);
  const isMuted = usePlayerStore((s) => s.isMuted);
  const value = isMuted ? 0 : volume;
  const actions = playerStore.getState();
  return (
    <div className="flex w-36 shrink-0 items-center justify-end gap-2">
      <button
        type="button"
        aria-label="Mute"
        className="text-zinc-500 transition-colors hover:text-zinc-300"
        onClick={actions.toggleMute}
      >
        <VolumeIcon volume={volume} muted={isMuted} />
      </button>
      <input
        type="range"
        aria-label="Volume"
        className="h-1 w-20"
        min={0}
        max={1}
        step={0.01}
        value={value}
        style={{ "--fill-percent": `${value * 100}%` } as React.CSSProperties}
        onChange={(e) => actions.setVolume(Number(e.currentTarget.value))}
      />
    </div>
  );
}

export function PlayerBar() {
  const { seek } = useAudioEngine();
  return (
    <div className="flex h-20 shrink-0 items-center gap-4 border-t border-zinc-800 bg-zinc-900 px-4">
      <NowPlaying />
      <div className="flex flex-1 flex-col items-center gap-1.5">
        <Transport />
        <SeekRow seek={seek} />
      </div>
      <VolumeControl />
    </div>
  );
}

export default PlayerBar;
