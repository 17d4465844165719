/** A small deterministic source of numbers in [0, 1) for generated lists. */
export function numbers(seed: number): () => number {
  let x = seed;
  return () => (x = (x * 1103515245 + 12345) % 2147483648) / 2147483648;
}
