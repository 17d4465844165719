import type { Track } from "../types";

/** Fields a track table can be sorted by. */
export type SortKey = "track_number" | "title" | "artist_name" | "album_title" | "format" | "duration_secs";

// One collator for the whole page: creating one per comparison is what makes big sorts slow.
// `undefined` picks the user's default locale; numeric puts "Track 2" before "Track 10".
const collator = new Intl.Collator(undefined, { numeric: true });

type SortValue = string | number;

function sortValue(track: Track, key: SortKey): SortValue {
  const value = track[key];
  return value ?? "";
}

/** Orders two sort values: numbers numerically, everything else as text by the locale. */
export function compareSortValues(a: SortValue, b: SortValue): number {
  if (typeof a === "number" && typeof b === "number") return a - b;
  return collator.compare(String(a), String(b));
}

/**
 * A sorted copy of `tracks`; the input is never changed. Equal rows keep their input
 * order in both directions, so descending is a negated comparison, not a reversal.
 */
export function sortTracks(tracks: readonly Track[], key: SortKey, ascending: boolean): Track[] {
  // Pull the keys out once: 50,000 rows mean about 800,000 comparisons.
  const keyed = tracks.map((track, index) => ({ track, index, value: sortValue(track, key) }));
  const sign = ascending ? 1 : -1;
  keyed.sort((x, y) => sign * compareSortValues(x.value, y.value) || x.index - y.index);
  return keyed.map((entry) => entry.track);
}

/**
 * The descending order made from an ascending one: runs of equal rows keep their
 * input order, so this equals sorting descending, at the price of one pass.
 */
export function reverseKeepingTies(ascending: readonly Track[], key: SortKey): Track[] {
  const result: Track[] = [];
  let runEnd = ascending.length;
  for (let i = ascending.length - 1; i >= 0; i--) {
    const startsRun = i === 0 || compareSortValues(sortValue(ascending[i - 1], key), sortValue(ascending[i], key)) !== 0;
    if (!startsRun) continue;
    for (let j = i; j < runEnd; j++) result.push(ascending[j]);
    runEnd = i;
  }
  return result;
}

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
