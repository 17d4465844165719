import { afterNextFrame } from "../lib/frames";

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

// A click under way holds the reading from its press until the frame after its
// release: its release and its frame then wait only for what was queued before them,
// not for slices of reading too. A press held longer (a drag) holds it at most this long.
export const CLICK_HOLD_MOST_MS = 300;

let clickUnderWay: Promise<void> | null = null;
let released: (() => void) | null = null;

function pressed(): void {
  if (clickUnderWay) return;
  let resolve = () => {};
  const hold = new Promise<void>((settle) => (resolve = settle));
  const done = () => {
    clearTimeout(timer);
    if (clickUnderWay === hold) {
      clickUnderWay = null;
      released = null;
    }
    resolve();
  };
  const timer = setTimeout(done, CLICK_HOLD_MOST_MS);
  clickUnderWay = hold;
  released = () => void afterNextFrame().then(done);
}

if (typeof document !== "undefined") {
  document.addEventListener("pointerdown", pressed, true);
  for (const type of ["pointerup", "pointercancel"]) document.addEventListener(type, () => released?.(), true);
}

export const yieldToEvents = {
  /** Lets other events in when this task has run for a slice already, or a click is under way. */
  async ifDue(): Promise<void> {
    if (clickUnderWay) await clickUnderWay;
    else if (performance.now() - sliceStart < SLICE_MS) return;
    else await nextTask();
    sliceStart = performance.now();
  },
};
