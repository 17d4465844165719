import { describe, expect, it } from "vitest";
import { PartialOrder } from "./partialOrder";
import { numbers } from "../test/numbers";

describe("PartialOrder", () => {
  // Many equal values, told apart by position as the table's comparison does.
  function rows(size: number, seed: number) {
    const random = numbers(seed);
    const values = Array.from({ length: size }, () => Math.floor(random() * (size / 3 + 1)));
    let comparisons = 0;
    const compare = (x: number, y: number) => {
      comparisons++;
      return values[x] - values[y] || x - y;
    };
    const sorted = Array.from(values, (_, i) => i).sort(compare);
    comparisons = 0;
    return { random, compare, sorted, comparisons: () => comparisons };
  }

  it.each([0, 1, 2, 25, 1500, 20000])("gives every position read the row a full sort puts there (%i rows)", (size) => {
    const { random, compare, sorted } = rows(size, size + 3);
    const partial = new PartialOrder(size, compare);
    // Windows at both ends, in the middle, single rows, and overlapping ones, in no order.
    const reads: [number, number][] = [[0, 40], [size - 30, size], [size >> 1, (size >> 1) + 1]];
    for (let i = 0; i < 30; i++) {
      const from = Math.floor(random() * size);
      reads.push([from, from + 1 + Math.floor(random() * 60)]);
    }
    for (const [from, to] of reads) {
      partial.settle(from, to);
      for (let p = Math.max(0, from); p < Math.min(to, size); p++) expect(partial.order[p], `${from}-${to} at ${p}`).toBe(sorted[p]);
    }
    partial.settle(0, size);
    expect(partial.complete).toBe(true);
    expect(Array.from(partial.order)).toEqual(sorted);
  });

  it("reads a screenful of 50,000 rows with a small share of a sort's comparisons", () => {
    const size = 50000;
    for (const [from, to, most] of [[0, 40, 1.2], [24000, 24040, 2.5], [size - 40, size, 1.2]]) {
      const { compare, comparisons } = rows(size, 11);
      const partial = new PartialOrder(size, compare);
      for (let p = from; p < to; p++) partial.settle(p, p + 1);
      expect(comparisons() / size, `rows ${from}-${to}`).toBeLessThan(most);
    }
  });
});
