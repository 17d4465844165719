// Reading a big reply without holding the page: its text arrives in pieces and is
// parsed a slice at a time, handing the event loop back every few milliseconds so a
// click is answered in between.

// How long the page works on a reply before it lets other events in.
const SLICE_MS = 8;
// How much element text goes into one JSON.parse (a few milliseconds of work).
const GROUP_CHARS = 128 * 1024;
// The first line of a reply laid out one list element per line; its last is "]}".
const FRAMED_HEAD = '{"ok":[';
const FRAMED_TAIL = "]}";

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

export interface SlicedReader {
  /** Takes the next piece of the reply text. */
  add(piece: string): Promise<void>;
  /**
   * The reply's value: the list of a laid-out reply, else what `readWhole` makes of
   * the whole text.
   */
  finish(readWhole: (text: string) => unknown): Promise<unknown>;
}

/**
 * Reads a reply envelope piece by piece. A reply laid out one list element per line
 * is parsed in groups of lines as they arrive; any other text is parsed whole at the
 * end (the shell lays out every big list, so that text is small).
 */
export function readInSlices(): SlicedReader {
  let framed: boolean | null = null;
  let carry = "";
  const whole: string[] = [];
  const items: unknown[] = [];
  let group: string[] = [];
  let groupChars = 0;

  const parseGroup = () => {
    if (group.length === 0) return;
    let text = group.join("");
    if (text.endsWith(",")) text = text.slice(0, -1);
    for (const item of JSON.parse("[" + text + "]") as unknown[]) items.push(item);
    group = [];
    groupChars = 0;
  };

  return {
    async add(piece) {
      if (framed === false) {
        whole.push(piece);
        return;
      }
      const text = carry + piece;
      let start = 0;
      for (let end = text.indexOf("\n"); end >= 0; end = text.indexOf("\n", start)) {
        const line = text.slice(start, end);
        start = end + 1;
        if (framed === null) {
          framed = line === FRAMED_HEAD;
          if (!framed) {
            whole.push(text);
            carry = "";
            return;
          }
          continue;
        }
        group.push(line);
        groupChars += line.length;
        if (groupChars >= GROUP_CHARS) {
          parseGroup();
          await yieldToEvents.ifDue();
        }
      }
      carry = text.slice(start);
      if (framed === null && carry.length > FRAMED_HEAD.length) {
        framed = false;
        whole.push(carry);
        carry = "";
      }
    },
    async finish(readWhole) {
      if (framed !== true) return readWhole(whole.join("") + carry);
      if (carry !== FRAMED_TAIL) throw "The reply ended early";
      parseGroup();
      return items;
    },
  };
}
