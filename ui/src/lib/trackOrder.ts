import type { Track } from "../types";

/** Fields a track table can be sorted by. */
export type SortKey = "track_number" | "title" | "artist_name" | "album_title" | "format" | "duration_secs";

export const sortKeys: readonly SortKey[] = ["track_number", "title", "artist_name", "album_title", "format", "duration_secs"];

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
  return Array.from(comparisonOrder(tracks, key, ascending), (index) => tracks[index]);
}

/** The positions of the rows in sorted order, by comparing every pair the sort asks for. */
function comparisonOrder(tracks: readonly Track[], key: SortKey, ascending: boolean): Int32Array {
  // Pull the values out once: 50,000 rows mean about 800,000 comparisons.
  const values = tracks.map((track) => sortValue(track, key));
  const order = Array.from(values, (_, index) => index);
  const sign = ascending ? 1 : -1;
  order.sort((x, y) => sign * compareSortValues(values[x], values[y]) || x - y);
  return Int32Array.from(order);
}

/**
 * For each track, the place of its value among the distinct values of one field:
 * equal values share a rank, so comparing ranks is comparing values. Only the distinct
 * values are compared (a library has far fewer artists, albums and formats than tracks),
 * and each one once per list.
 */
export function sortRanks(tracks: readonly Track[], key: SortKey): { ranks: Int32Array; count: number } | null {
  const values = tracks.map((track) => sortValue(track, key));
  // Numbers compare as numbers only with numbers; a field holding both numbers and
  // texts other than the empty one has no ranks (the comparison sort handles it).
  let numbers = 0;
  let texts = 0;
  for (const value of values) {
    if (typeof value === "number") numbers++;
    else if (value !== "") texts++;
  }
  if (numbers > 0 && texts > 0) return null;

  const distinct = [...new Set(values)];
  distinct.sort(compareSortValues);
  const rankOf = new Map<SortValue, number>();
  let rank = -1;
  for (let i = 0; i < distinct.length; i++) {
    if (i === 0 || compareSortValues(distinct[i - 1], distinct[i]) !== 0) rank++;
    rankOf.set(distinct[i], rank);
  }
  const ranks = new Int32Array(values.length);
  for (let i = 0; i < values.length; i++) ranks[i] = rankOf.get(values[i])!;
  return { ranks, count: rank + 1 };
}

/**
 * The positions of the rows in sorted order by their ranks, ties in input order (a
 * counting sort: no comparison at all).
 */
export function orderByRanks(ranks: Int32Array, count: number, ascending: boolean): Int32Array {
  const starts = new Int32Array(count + 1);
  for (let i = 0; i < ranks.length; i++) starts[(ascending ? ranks[i] : count - 1 - ranks[i]) + 1]++;
  for (let r = 1; r <= count; r++) starts[r] += starts[r - 1];
  const order = new Int32Array(ranks.length);
  for (let i = 0; i < ranks.length; i++) order[starts[ascending ? ranks[i] : count - 1 - ranks[i]]++] = i;
  return order;
}

/** A list of tracks in one sort order, read row by row without building the whole list. */
export interface SortedTracks {
  readonly length: number;
  at(position: number): Track;
  /** The whole list in this order (built once, on first use). */
  list(): Track[];
  /** The position of the first row of that track, or -1. */
  positionOf(trackId: number): number;
}

function sortedView(tracks: readonly Track[], order: Int32Array): SortedTracks {
  let whole: Track[] | null = null;
  return {
    length: order.length,
    at: (position) => tracks[order[position]],
    list() {
      whole ??= Array.from(order, (index) => tracks[index]);
      return whole;
    },
    positionOf(trackId) {
      for (let position = 0; position < order.length; position++) {
        if (tracks[order[position]].id === trackId) return position;
      }
      return -1;
    },
  };
}

interface ListOrders {
  ranks: Map<SortKey, ReturnType<typeof sortRanks>>;
  views: Map<string, SortedTracks>;
}

// Per list as the back end sent it: a list that is kept (the library's tracks, which
// every visit to "All Tracks" shows again) is ranked once, not on each click.
const ordersOf = new WeakMap<readonly Track[], ListOrders>();
const prepared = new WeakSet<readonly Track[]>();

function listOrders(tracks: readonly Track[]): ListOrders {
  let orders = ordersOf.get(tracks);
  if (!orders) {
    orders = { ranks: new Map(), views: new Map() };
    ordersOf.set(tracks, orders);
  }
  return orders;
}

function ranksOf(tracks: readonly Track[], key: SortKey) {
  const { ranks } = listOrders(tracks);
  if (!ranks.has(key)) ranks.set(key, sortRanks(tracks, key));
  return ranks.get(key)!;
}

/** `tracks` sorted by `key`, equal rows in input order; the same object for the same list and order. */
export function sortedTracks(tracks: readonly Track[], key: SortKey, ascending: boolean): SortedTracks {
  const { views } = listOrders(tracks);
  const name = `${key} ${ascending}`;
  let view = views.get(name);
  if (!view) {
    const ranked = ranksOf(tracks, key);
    const order = ranked
      ? orderByRanks(ranked.ranks, ranked.count, ascending)
      : comparisonOrder(tracks, key, ascending);
    view = sortedView(tracks, order);
    views.set(name, view);
  }
  return view;
}

/**
 * Works out every sort order of a list ahead of the clicks that show them, one key per
 * task so that the page answers in between. Calling it again for the same list does nothing.
 */
export function prepareSortOrders(tracks: readonly Track[], schedule = (step: () => void) => setTimeout(step, 0)): void {
  if (!Array.isArray(tracks) || prepared.has(tracks)) return;
  prepared.add(tracks);
  const steps = sortKeys.flatMap((key) => [true, false].map((ascending) => () => sortedTracks(tracks, key, ascending)));
  const next = () => {
    const step = steps.shift();
    if (!step) return;
    step();
    schedule(next);
  };
  schedule(next);
}
