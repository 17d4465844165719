import type { Track } from "../types";
import { PartialOrder } from "./partialOrder";

/** Fields a track table can be sorted by. */
export type SortKey = "track_number" | "title" | "artist_name" | "album_title" | "format" | "duration_secs";

export const sortKeys: readonly SortKey[] = ["track_number", "title", "artist_name", "album_title", "format", "duration_secs"];

// One collator for the whole page: creating one per comparison is what makes big sorts slow.
// `undefined` picks the user's default locale; numeric puts "Track 2" before "Track 10".
// Made on the first comparison: loading the locale's rules is not start-up work.
let collator: Intl.Collator | null = null;

type SortValue = string | number;

function sortValue(track: Track, key: SortKey): SortValue {
  const value = track[key];
  return value ?? "";
}

/** Orders two sort values: numbers numerically, everything else as text by the locale. */
export function compareSortValues(a: SortValue, b: SortValue): number {
  if (typeof a === "number" && typeof b === "number") return a - b;
  collator ??= new Intl.Collator(undefined, { numeric: true });
  return collator.compare(String(a), String(b));
}

/**
 * A sorted copy of `tracks`; the input is never changed. Equal rows keep their input
 * order in both directions, so descending is a negated comparison, not a reversal.
 */
export function sortTracks(tracks: readonly Track[], key: SortKey, ascending: boolean): Track[] {
  return Array.from(comparisonOrder(valuesOf(tracks, key), ascending), (index) => tracks[index]);
}

/** Compares two rows by their positions: by value, then equal values in input order. */
function rowComparison(values: readonly SortValue[], ascending: boolean): (x: number, y: number) => number {
  const sign = ascending ? 1 : -1;
  return (x, y) => sign * compareSortValues(values[x], values[y]) || x - y;
}

/**
 * The positions of the rows in sorted order, by comparing every pair the sort asks for
 * (the values pulled out once: 50,000 rows mean about 800,000 comparisons).
 */
function comparisonOrder(values: readonly SortValue[], ascending: boolean): Int32Array {
  const order = Array.from(values, (_, index) => index);
  order.sort(rowComparison(values, ascending));
  return Int32Array.from(order);
}

const valuesOf = (tracks: readonly Track[], key: SortKey) => tracks.map((track) => sortValue(track, key));

/**
 * Whether a field holds both numbers and texts other than the empty one. Numbers compare
 * as numbers only with numbers, so such a field has no consistent order of its own: only
 * the comparison sort orders it, and nothing else may stand in for that sort.
 */
function mixesNumbersAndTexts(values: readonly SortValue[]): boolean {
  let numbers = false;
  let texts = false;
  for (const value of values) {
    if (typeof value === "number") numbers = true;
    else if (value !== "") texts = true;
    if (numbers && texts) return true;
  }
  return false;
}

type Ranked = { ranks: Int32Array; count: number } | null;

// Work between two pauses of a ranking done ahead of time: a few milliseconds.
const COMPARISONS_PER_STEP = 2048;
const SORTED_RUN = 256;
// Rows gathered or looked up between two pauses; a whole list of 50,000 at once took
// up to 40 ms, long enough to hold a click.
const ROWS_PER_STEP = 8192;

/**
 * Sorts `items` (a copy) with `compare`, pausing (yielding) every few thousand
 * comparisons so that a long sort can be spread over many short tasks. Not stable:
 * it is used on distinct values only.
 */
export function* sortInSteps<T>(items: readonly T[], compare: (a: T, b: T) => number): Generator<void, T[]> {
  let from = items.slice();
  for (let start = 0; start < from.length; start += SORTED_RUN) {
    const run = from.slice(start, start + SORTED_RUN).sort(compare);
    for (let i = 0; i < run.length; i++) from[start + i] = run[i];
    yield;
  }
  let to = new Array<T>(from.length);
  let work = 0;
  for (let width = SORTED_RUN; width < from.length; width *= 2) {
    for (let low = 0; low < from.length; low += 2 * width) {
      const middle = Math.min(low + width, from.length);
      const high = Math.min(low + 2 * width, from.length);
      let i = low;
      let j = middle;
      let k = low;
      while (i < middle && j < high) {
        to[k++] = compare(from[j], from[i]) < 0 ? from[j++] : from[i++];
        if (++work === COMPARISONS_PER_STEP) {
          work = 0;
          yield;
        }
      }
      while (i < middle) to[k++] = from[i++];
      while (j < high) to[k++] = from[j++];
    }
    [from, to] = [to, from];
  }
  return from;
}

/**
 * For each track, the place of its value among the distinct values of one field:
 * equal values share a rank, so comparing ranks is comparing values. Only the distinct
 * values are compared (a library has far fewer artists, albums and formats than tracks),
 * and each one once per list. Yields between short stretches of work; returns null for
 * a field that holds both numbers and texts other than the empty one (numbers compare
 * as numbers only with numbers, so only the comparison sort orders such a field).
 */
function* rankingSteps(tracks: readonly Track[], key: SortKey): Generator<void, Ranked> {
  const values = valuesOf(tracks, key);
  yield;
  if (mixesNumbersAndTexts(values)) return null;

  const seen = new Set<SortValue>();
  for (let i = 0; i < values.length; i++) {
    seen.add(values[i]);
    if ((i + 1) % ROWS_PER_STEP === 0) yield;
  }
  const distinct = yield* sortInSteps([...seen], compareSortValues);
  const rankOf = new Map<SortValue, number>();
  let rank = -1;
  for (let i = 0; i < distinct.length; i++) {
    if (i === 0 || compareSortValues(distinct[i - 1], distinct[i]) !== 0) rank++;
    rankOf.set(distinct[i], rank);
    if ((i + 1) % ROWS_PER_STEP === 0) yield;
  }
  const ranks = new Int32Array(values.length);
  for (let i = 0; i < values.length; i++) {
    ranks[i] = rankOf.get(values[i])!;
    if ((i + 1) % ROWS_PER_STEP === 0) yield;
  }
  return { ranks, count: rank + 1 };
}

/**
 * The positions of the rows in sorted order by their ranks, ties in input order (a
 * counting sort: no comparison at all).
 */
function orderByRanks(ranks: Int32Array, count: number, ascending: boolean): Int32Array {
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
  ranks: Map<SortKey, Ranked>;
  /** Rankings under way ahead of time; a table that needs one now finishes it. */
  ranking: Map<SortKey, Generator<void, Ranked>>;
  views: Map<string, SortedTracks>;
}

// Per list as the back end sent it: a list that is kept (the library's tracks, which
// every visit to "All Tracks" shows again) is ranked once, not on each click.
const ordersOf = new WeakMap<readonly Track[], ListOrders>();
const prepared = new WeakSet<readonly Track[]>();

function listOrders(tracks: readonly Track[]): ListOrders {
  let orders = ordersOf.get(tracks);
  if (!orders) {
    orders = { ranks: new Map(), ranking: new Map(), views: new Map() };
    ordersOf.set(tracks, orders);
  }
  return orders;
}

function rankingOf(tracks: readonly Track[], key: SortKey): Generator<void, Ranked> {
  const { ranking } = listOrders(tracks);
  let steps = ranking.get(key);
  if (!steps) {
    const inner = rankingSteps(tracks, key);
    steps = (function* () {
      const ranked = yield* inner;
      listOrders(tracks).ranks.set(key, ranked);
      return ranked;
    })();
    ranking.set(key, steps);
  }
  return steps;
}

/** `tracks` sorted by `key`, equal rows in input order; the same object for the same list and order. */
export function sortedTracks(tracks: readonly Track[], key: SortKey, ascending: boolean): SortedTracks {
  const { views, ranks } = listOrders(tracks);
  const name = `${key} ${ascending}`;
  let view = views.get(name);
  if (!view) {
    const ranked = ranks.get(key);
    if (ranked) view = sortedView(tracks, orderByRanks(ranked.ranks, ranked.count, ascending));
    else if (ranked === null) view = sortedView(tracks, comparisonOrder(valuesOf(tracks, key), ascending));
    else view = orderedWhereRead(tracks, key, ascending);
    views.set(name, view);
  }
  return view;
}

/**
 * An order wanted before the ranking done ahead has it (a click right after a big list
 * came, or a list that is not ranked ahead): the rows drawn are put in place as they
 * are read, which costs a fraction of a sort. The whole order, when something needs it,
 * comes from the ranks once they are there, else from one comparison sort.
 */
function orderedWhereRead(tracks: readonly Track[], key: SortKey, ascending: boolean): SortedTracks {
  const values = valuesOf(tracks, key);
  if (mixesNumbersAndTexts(values)) return sortedView(tracks, comparisonOrder(values, ascending));
  const compare = rowComparison(values, ascending);
  const partial = new PartialOrder(values.length, compare);
  let whole: SortedTracks | null = null;
  const ranked = () => listOrders(tracks).ranks.get(key);
  const complete = () => {
    if (!whole) {
      const ranks = ranked();
      let order: Int32Array;
      if (ranks) order = orderByRanks(ranks.ranks, ranks.count, ascending);
      else if (partial.complete) order = partial.order;
      else order = Int32Array.from(Array.from(partial.order).sort(compare));
      whole = sortedView(tracks, order);
    }
    return whole;
  };
  return {
    length: values.length,
    at(position) {
      if (whole || ranked()) return complete().at(position);
      partial.settle(position, position + 1);
      return tracks[partial.order[position]];
    },
    list: () => complete().list(),
    positionOf: (trackId) => complete().positionOf(trackId),
  };
}

/** Runs a task later; the page uses a timer, tests their own. */
export type Schedule = (task: () => void) => void;

// What the user just did is answered first: a click's frame would otherwise share its
// time with a task of the work done ahead. That work waits until input has been quiet
// for a moment.
const INPUT_SETTLE_MS = 250;
let lastInputAt = -Infinity;
let listening = false;

function listenForInput() {
  if (listening || typeof window === "undefined") return;
  listening = true;
  const note = () => {
    lastInputAt = performance.now();
  };
  for (const type of ["pointerdown", "click", "keydown", "wheel"]) {
    window.addEventListener(type, note, { capture: true, passive: true });
  }
}

export const afterInputSettles: Schedule = (task) => {
  listenForInput();
  const run = () => {
    const wait = lastInputAt + INPUT_SETTLE_MS - performance.now();
    if (wait > 0) setTimeout(run, wait);
    else task();
  };
  setTimeout(run, 0);
};

// Each task of the work done ahead stops after about this long, so a click is answered
// within a frame even while a big library is being ranked.
const TASK_BUDGET_MS = 8;

/**
 * Works out every sort order of a list ahead of the clicks that show them, in short
 * tasks so that the page answers in between; a table that needs an order before then
 * finishes that part at once. Calling it again for the same list does nothing.
 */
export function prepareSortOrders(
  tracks: readonly Track[],
  schedule: Schedule = afterInputSettles,
  now: () => number = () => performance.now(),
): void {
  if (!Array.isArray(tracks) || prepared.has(tracks)) return;
  prepared.add(tracks);
  const work = (function* () {
    for (const key of sortKeys) {
      if (!listOrders(tracks).ranks.has(key)) yield* rankingOf(tracks, key);
      for (const ascending of [true, false]) {
        sortedTracks(tracks, key, ascending);
        yield;
      }
    }
  })();
  const task = () => {
    const end = now() + TASK_BUDGET_MS;
    while (now() < end) {
      if (work.next().done) return;
    }
    schedule(task);
  };
  schedule(task);
}
