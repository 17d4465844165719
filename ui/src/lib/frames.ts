/** Resolves once the next frame has been drawn: a task queued from its callback runs after the paint. */
export function afterNextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}
