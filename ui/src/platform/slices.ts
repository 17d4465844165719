// Long work on the page (reading a big reply) is done a slice at a time, handing the
// event loop back every few milliseconds so a click is answered in between.

// How long the page works on a reply before it lets other events in.
const SLICE_MS = 16;

let sliceStart = performance.now();

// A new task, not a microtask: only then do input events and frames get their turn.
function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof MessageChannel !== "function") {
      setTimeout(resolve, 0);
      return;
    }
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

export const yieldToEvents = {
  /** Lets other events in when this task has run for a slice already. */
  async ifDue(): Promise<void> {
    if (performance.now() - sliceStart < SLICE_MS) return;
    await nextTask();
    sliceStart = performance.now();
  },
};
