// Below this many rows a part is simply sorted.
const SMALL_PART = 24;
// Above this many rows a part's pivot is chosen from a sample of its rows.
const SAMPLED_PART = 1024;
const SAMPLE_SIZE = 63;
// How many sample places a pivot stays away from the wanted positions: the pivot must
// land outside them, or the part holding them shrinks by half only.
const SAMPLE_MARGIN = 2;

/**
 * Row positions put in order only where they are read: a quickselect that partitions
 * just the parts holding the positions asked for, and keeps what it has settled for
 * later reads. Each pivot of a big part is picked from a sample so that it lands just
 * beyond the wanted positions, cutting off the most it can: the first screenful of
 * 50,000 rows costs little more than one comparison a row, a whole sort about sixteen.
 * `compare` must be a strict total order (no two rows equal), so the row each position
 * gets is the one any sort puts there.
 */
export class PartialOrder {
  readonly order: Int32Array;
  // 1 where `order` already holds the row that belongs there. Between two settled
  // positions lie exactly the rows that belong between them, in no particular order.
  private readonly settled: Uint8Array;
  private unsettled: number;
  private seed = 0x2545f491;

  constructor(
    count: number,
    private readonly compare: (x: number, y: number) => number,
  ) {
    this.order = new Int32Array(count);
    for (let i = 0; i < count; i++) this.order[i] = i;
    this.settled = new Uint8Array(count);
    this.unsettled = count;
  }

  get complete(): boolean {
    return this.unsettled === 0;
  }

  /** Puts the rows of positions `from` to `to` (not included) in place. */
  settle(from: number, to: number): void {
    const { settled } = this;
    from = Math.max(0, from);
    to = Math.min(to, settled.length);
    for (let p = from; p < to; p++) {
      if (settled[p]) continue;
      let low = p;
      while (low > 0 && !settled[low - 1]) low--;
      let high = p + 1;
      while (high < settled.length && !settled[high]) high++;
      this.settlePart(low, high, from, to);
    }
  }

  /** Settles the positions of `from`..`to` that lie in the unsettled part `low`..`high`. */
  private settlePart(low: number, high: number, from: number, to: number): void {
    const parts = [low, high];
    while (parts.length > 0) {
      high = parts.pop()!;
      low = parts.pop()!;
      if (high - low <= SMALL_PART) {
        this.sortPart(low, high);
        continue;
      }
      const pivot = this.partition(low, high, this.pivotFor(low, high, from, to));
      if (from < pivot) parts.push(low, pivot);
      if (to > pivot + 1) parts.push(pivot + 1, high);
    }
  }

  /** The position of a row to split `low`..`high` by, when `from`..`to` are wanted. */
  private pivotFor(low: number, high: number, from: number, to: number): number {
    const { order, compare } = this;
    const size = high - low;
    if (size <= SAMPLED_PART) return this.medianOfThree(low, low + (size >> 1), high - 1);
    const sample: number[] = [];
    for (let i = 0; i < SAMPLE_SIZE; i++) {
      this.seed = (Math.imul(this.seed, 1103515245) + 12345) >>> 0;
      sample.push(low + (this.seed % size));
    }
    sample.sort((p, q) => compare(order[p], order[q]));
    // Where the wanted positions lie in the part, and the stretches beside them.
    const first = Math.max(from, low) - low;
    const end = Math.min(to, high) - low;
    let place: number;
    if (end - first > size / 2) place = SAMPLE_SIZE >> 1;
    else if (size - end >= first) place = Math.ceil((end / size) * (SAMPLE_SIZE + 1)) - 1 + SAMPLE_MARGIN;
    else place = Math.floor((first / size) * (SAMPLE_SIZE + 1)) - 1 - SAMPLE_MARGIN;
    return sample[Math.max(0, Math.min(SAMPLE_SIZE - 1, place))];
  }

  private medianOfThree(a: number, b: number, c: number): number {
    const { order, compare } = this;
    const ab = compare(order[a], order[b]) < 0;
    const bc = compare(order[b], order[c]) < 0;
    if (ab === bc) return b;
    const ac = compare(order[a], order[c]) < 0;
    return ab === ac ? c : a;
  }

  private sortPart(low: number, high: number): void {
    const { order, compare, settled } = this;
    for (let i = low + 1; i < high; i++) {
      const row = order[i];
      let j = i;
      for (; j > low && compare(order[j - 1], row) > 0; j--) order[j] = order[j - 1];
      order[j] = row;
    }
    for (let i = low; i < high; i++) {
      if (!settled[i]) {
        settled[i] = 1;
        this.unsettled--;
      }
    }
  }

  /** Splits `low`..`high` around the row at `pivot`, settles that row and returns its place. */
  private partition(low: number, high: number, pivot: number): number {
    const { order, compare } = this;
    const last = high - 1;
    const pivotRow = order[pivot];
    order[pivot] = order[last];
    order[last] = pivotRow;
    let store = low;
    for (let i = low; i < last; i++) {
      const row = order[i];
      if (compare(row, pivotRow) < 0) {
        order[i] = order[store];
        order[store++] = row;
      }
    }
    order[last] = order[store];
    order[store] = pivotRow;
    this.settled[store] = 1;
    this.unsettled--;
    return store;
  }
}
