import type { Track } from "../types";

export { compareSortValues, sortTracks, sortedTracks, type SortKey, type SortedTracks } from "../lib/trackOrder";

/** "m:ss" for the Time column; "–" for a missing, zero, negative or non-numeric value. */
export function formatTrackTime(seconds: number | null | undefined): string {
  if (seconds == null || Number.isNaN(seconds) || seconds <= 0) return "–";
  const minutes = Math.floor(seconds / 60);
  const rest = Math.floor(seconds % 60);
  return `${minutes}:${rest.toString().padStart(2, "0")}`;
}

/** "FLAC · 44.1kHz · 16bit" for the Quality column; parts that are absent or zero are left out. */
export function formatQuality(track: Pick<Track, "format" | "sample_rate" | "bit_depth">): string {
  const parts: string[] = [];
  if (track.format) parts.push(track.format);
  if (track.sample_rate) parts.push(`${(track.sample_rate / 1000).toFixed(1)}kHz`);
  if (track.bit_depth) parts.push(`${track.bit_depth}bit`);
  return parts.length > 0 ? parts.join(" · ") : "–";
}

/**
 * The most digits that a number cell of `tracks` shows: a row's track number, or its
 * position (counted from 1) when it has none. Track numbers are whole and not negative.
 */
export function numberCellDigits(tracks: readonly Pick<Track, "track_number">[]): number {
  let widest = 0;
  for (const track of tracks) {
    const shown = track.track_number ?? tracks.length;
    if (shown > widest) widest = shown;
  }
  return String(widest).length;
}
