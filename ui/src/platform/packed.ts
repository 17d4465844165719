// A big reply as the shell packs it for fetching: one byte of kind, the number of
// blocks (32 bits, little-endian), then the blocks, each its packed size and its text
// size (32 bits each, little-endian) followed by its text as one LZ4 block. Fewer
// blocks than said, or bytes after the last, mean a cut or damaged reply. The texts
// are all ASCII but for the strings of an "S" body's second texts (the shell writes
// every other character as a \u escape), which the engine decodes and parses several
// times faster than other text.
//   "S": a list reply {"ok":[...]} of objects that all have the same keys in the
//        same order: the first text is the keys ("id","title",...). Then each run
//        of objects comes as two texts, their values object after object and each
//        in key order (see pack_reply in the shell for the whole layout):
//        - codes, ASCII and kept values, joined by newlines. A code for each value:
//          "z", "t", "f" for null, true, false; "n" and a length for an integer,
//          whose digits stand next in the ASCII part; "a" and a length for a
//          string whose characters stand next in the ASCII part; "u" and a length
//          for a string whose characters stand next in the second text; "r" and a
//          place for the same string as the "a" or "u" one at that place among
//          them (a title or a name repeated from row to row); "k" for a value
//          whose JSON stands next in the kept part.
//        - the characters of the "u" strings (the only text not made ASCII).
//        Taking a string as a piece of a text, and reading digits, costs the
//        engine far less than parsing JSON, and most values are such.
//        The shell sends only plain names as keys, never "__proto__".
//   "L": any other list reply: each text is a run of whole elements; the list is
//        their lists laid end to end.
//   "W": any other envelope: the texts laid end to end are the envelope.
// A block is decoded and parsed in a few milliseconds, so the reader hands the event
// loop back between blocks and no click waits for the whole reply.

import { yieldToEvents } from "./slices";

const KIND_ROWS = 0x53; // "S"
const KIND_LIST = 0x4c; // "L"
const KIND_WHOLE = 0x57; // "W"
const BLOCK_HEAD = 8;
// No block the shell writes comes near this; a larger size means damaged bytes.
const MOST_TEXT = 1 << 30;
// The most text an LZ4 block makes of each of its bytes: a match of 18 + 255·m
// bytes takes 3 + m of them (token, offset, m bytes of length), a literal one.
// A text said to be longer is refused before any memory is taken for it.
const MOST_RATIO = 255;

const damaged = "The reply could not be read (damaged)";

/**
 * Decodes the LZ4 block `src[start, end)` into `out`, which must be exactly as long
 * as the block's text. Throws a plain string when the block is damaged, so a bad
 * offset or length never reads or writes outside its arrays.
 */
export function decodeLz4Block(src: Uint8Array, start: number, end: number, out: Uint8Array): void {
  // The positions stay plain locals (no closure shares them), so the engine keeps
  // them in registers: this loop runs for every byte of a big reply.
  let at = start;
  let to = 0;
  const size = out.length;
  let byte = 0;
  for (;;) {
    if (at >= end) throw damaged;
    const token = src[at++];
    let literals = token >>> 4;
    // A length of 15 goes on in bytes of 255 until a smaller one.
    if (literals === 15) {
      do {
        if (at >= end) throw damaged;
        byte = src[at++];
        literals += byte;
      } while (byte === 255);
    }
    if (literals > end - at || literals > size - to) throw damaged;
    if (literals > 32) {
      out.set(src.subarray(at, at + literals), to);
      at += literals;
      to += literals;
    } else {
      for (let i = 0; i < literals; i++) out[to++] = src[at++];
    }
    // The last sequence has literals only.
    if (at === end) break;
    if (end - at < 2) throw damaged;
    const offset = src[at] | (src[at + 1] << 8);
    at += 2;
    let length = token & 15;
    if (length === 15) {
      do {
        if (at >= end) throw damaged;
        byte = src[at++];
        length += byte;
      } while (byte === 255);
    }
    length += 4;
    if (offset === 0 || offset > to || length > size - to) throw damaged;
    let from = to - offset;
    if (offset >= length && length > 32) {
      out.copyWithin(to, from, from + length);
      to += length;
    } else {
      // Overlapping copies repeat what was just written, byte by byte.
      for (let i = 0; i < length; i++) out[to++] = out[from++];
    }
  }
  if (to !== size) throw damaged;
}

export interface PackedReader {
  /**
   * Takes the next bytes of the body; the blocks they complete are read now or soon
   * after. The bytes are the reader's now: it may hand them to a worker.
   */
  add(bytes: Uint8Array): Promise<void>;
  /** The reply's value: the list of an "S" or "L" body, else what `readWhole` makes of the text. */
  finish(readWhole: (text: string) => unknown): Promise<unknown>;
  /** Once `finish` has given the value: the body's bytes, in order, as pieces. */
  bytes(): Uint8Array[];
  /** Lets go of a body that will not be finished. */
  close(): void;
}

/**
 * The byte half of reading a packed body: the texts of its blocks, in order, as
 * their bytes arrive. This is the part that may run beside the page, in a worker.
 */
export class BlockTexts {
  /** The body's kind, once its first byte has come. */
  kind = 0;
  // The blocks still to come, once the body's head has come.
  private blocksLeft = -1;
  // A text that starts with U+FEFF keeps it: that is a string's character.
  private readonly decoder = new TextDecoder("utf-8", { ignoreBOM: true });
  // Bytes not read yet: whole pieces as they came, the first from `offset` on.
  private pending: Uint8Array[] = [];
  private pendingBytes = 0;
  private offset = 0;
  private unpacked = new Uint8Array(0);
  // Pieces read to their end, in order, until takeSpent.
  private spent: Uint8Array[] = [];

  /** Takes the next bytes of the body. */
  push(bytes: Uint8Array): void {
    if (bytes.length === 0) return;
    this.pending.push(bytes);
    this.pendingBytes += bytes.length;
    if (this.kind === 0) {
      this.kind = this.take(1)[0];
      if (this.kind !== KIND_ROWS && this.kind !== KIND_LIST && this.kind !== KIND_WHOLE) throw damaged;
    }
  }

  /** The text of the next whole block, or null until more bytes have come. */
  next(): string | null {
    if (this.blocksLeft < 0) {
      if (this.pendingBytes < 4) return null;
      this.blocksLeft = this.peek32(0);
      this.take(4);
    }
    if (this.blocksLeft === 0) {
      if (this.pendingBytes > 0) throw damaged;
      return null;
    }
    if (this.pendingBytes < BLOCK_HEAD) return null;
    const packedSize = this.peek32(0);
    const textSize = this.peek32(4);
    if (textSize > MOST_TEXT || textSize > packedSize * MOST_RATIO) throw damaged;
    if (this.pendingBytes < BLOCK_HEAD + packedSize) return null;
    this.blocksLeft--;
    this.take(BLOCK_HEAD);
    const packed = this.take(packedSize);
    // Unpacked into the same bytes every time: a fresh array for each block of a
    // big reply would cost a page fault for every 4 KiB of it.
    if (this.unpacked.length < textSize) this.unpacked = new Uint8Array(textSize);
    const text = this.unpacked.subarray(0, textSize);
    decodeLz4Block(packed, 0, packed.length, text);
    // A "W" body's texts are cut anywhere, so its decoding runs on across blocks.
    return this.decoder.decode(text, { stream: this.kind === KIND_WHOLE });
  }

  /**
   * The body has ended after its last block: gives what a "W" body's decoder still
   * holds (null for a list). Throws when the body ended early, even at a block's end.
   */
  end(): string | null {
    if (this.blocksLeft !== 0 || this.pendingBytes > 0) throw "The reply ended early";
    this.pending = [];
    return this.kind === KIND_WHOLE ? this.decoder.decode() : null;
  }

  /** The pieces pushed that have been read to their end since the last call, in order. */
  takeSpent(): Uint8Array[] {
    const spent = this.spent;
    this.spent = [];
    return spent;
  }

  // Moves past `count` bytes of the first pending piece.
  private skip(count: number): void {
    this.offset += count;
    this.pendingBytes -= count;
    if (this.offset === this.pending[0].length) {
      this.spent.push(this.pending.shift()!);
      this.offset = 0;
    }
  }

  // The next `count` pending bytes in one array, taken off the pending ones.
  private take(count: number): Uint8Array {
    const first = this.pending[0];
    if (first.length - this.offset >= count) {
      const bytes = first.subarray(this.offset, this.offset + count);
      this.skip(count);
      return bytes;
    }
    const bytes = new Uint8Array(count);
    for (let filled = 0; filled < count; ) {
      const piece = this.pending[0];
      const part = Math.min(count - filled, piece.length - this.offset);
      bytes.set(piece.subarray(this.offset, this.offset + part), filled);
      filled += part;
      this.skip(part);
    }
    return bytes;
  }

  // The 32-bit little-endian number `at` bytes into the pending ones.
  private peek32(at: number): number {
    let value = 0;
    let piece = 0;
    let inPiece = this.offset + at;
    for (let i = 0; i < 4; i++, inPiece++) {
      while (inPiece >= this.pending[piece].length) inPiece -= this.pending[piece++].length;
      value += this.pending[piece][inPiece] * 2 ** (8 * i);
    }
    return value;
  }
}

/** The page's half: the reply's value from its blocks' texts, which only the page can make. */
class ReplyValue {
  private keys: string[] | null = null;
  // The first text of a run of rows, until its second comes.
  private rows: string | null = null;
  private readonly items: unknown[] = [];
  private readonly texts: string[] = [];

  add(kind: number, text: string): void {
    if (kind === KIND_WHOLE) {
      this.texts.push(text);
      return;
    }
    if (kind === KIND_ROWS && this.keys !== null) {
      // A run of rows is two texts: its codes, ASCII and kept values, then its
      // strings beyond ASCII.
      if (this.rows === null) {
        this.rows = text;
      } else {
        this.addRows(this.rows, text, this.keys);
        this.rows = null;
      }
      return;
    }
    const list = JSON.parse("[" + text + "]") as unknown[];
    if (kind === KIND_LIST) {
      for (let i = 0; i < list.length; i++) this.items.push(list[i]);
    } else {
      if (!list.every((key) => typeof key === "string" && key !== "__proto__")) throw damaged;
      this.keys = list as string[];
    }
  }

  finish(kind: number, readWhole: (text: string) => unknown): unknown {
    if (kind === KIND_ROWS && (this.keys === null || this.rows !== null)) throw "The reply ended early";
    if (kind !== KIND_WHOLE) return this.items;
    return readWhole(this.texts.join(""));
  }

  // The objects of a run of rows, each with its values in key order, as JSON.parse
  // would give them. Lengths that do not add up to the texts mean damaged bytes.
  private addRows(text: string, unicode: string, keys: string[]): void {
    const codesEnd = text.indexOf("\n");
    const asciiEnd = codesEnd < 0 ? -1 : text.indexOf("\n", codesEnd + 1);
    if (asciiEnd < 0) throw damaged;
    const kept = JSON.parse("[" + text.slice(asciiEnd + 1) + "]") as unknown[];
    const count = keys.length;
    if (count === 0) throw damaged;
    let code = 0;
    let ascii = codesEnd + 1;
    let inUnicode = 0;
    let nextKept = 0;
    // The strings taken so far, which later values may name by their place.
    const strings: string[] = [];
    while (code < codesEnd) {
      const item: Record<string, unknown> = {};
      for (let k = 0; k < count; k++) {
        if (code >= codesEnd) throw damaged;
        const kind = text.charCodeAt(code++);
        let length = 0;
        for (let digit = text.charCodeAt(code) - 48; digit >= 0 && digit <= 9; digit = text.charCodeAt(code) - 48) {
          length = length * 10 + digit;
          code++;
        }
        let value: unknown;
        switch (kind) {
          case 0x61: // "a"
            value = text.substring(ascii, ascii + length);
            ascii += length;
            strings.push(value as string);
            break;
          case 0x75: // "u"
            value = unicode.substring(inUnicode, inUnicode + length);
            inUnicode += length;
            strings.push(value as string);
            break;
          case 0x72: // "r"
            if (length >= strings.length) throw damaged;
            value = strings[length];
            break;
          case 0x6e: // "n"
            value = readInteger(text, ascii, ascii + length);
            ascii += length;
            break;
          case 0x6b: // "k"
            if (nextKept >= kept.length) throw damaged;
            value = kept[nextKept++];
            break;
          case 0x7a: // "z"
            value = null;
            break;
          case 0x74: // "t"
            value = true;
            break;
          case 0x66: // "f"
            value = false;
            break;
          default:
            throw damaged;
        }
        item[keys[k]] = value;
      }
      this.items.push(item);
    }
    if (ascii !== asciiEnd || inUnicode !== unicode.length || nextKept !== kept.length) throw damaged;
  }
}

// The integer -?[0-9]+ of text[start, end): at most 15 digits, which a double holds
// exactly, so this is what JSON.parse gives (-0 too).
function readInteger(text: string, start: number, end: number): number {
  const negative = text.charCodeAt(start) === 0x2d;
  let at = negative ? start + 1 : start;
  if (at >= end || end - at > 15) throw damaged;
  let value = 0;
  for (; at < end; at++) {
    const digit = text.charCodeAt(at) - 48;
    if (!(digit >= 0 && digit <= 9)) throw damaged;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

/** Reads a packed reply block by block as its bytes arrive, all of it on the page. */
export function readPacked(): PackedReader {
  const blocks = new BlockTexts();
  const value = new ReplyValue();
  const given: Uint8Array[] = [];
  return {
    async add(bytes) {
      given.push(bytes);
      blocks.push(bytes);
      for (let text = blocks.next(); text !== null; text = blocks.next()) {
        value.add(blocks.kind, text);
        await yieldToEvents.ifDue();
      }
    },
    async finish(readWhole) {
      const last = blocks.end();
      if (last !== null) value.add(blocks.kind, last);
      return value.finish(blocks.kind, readWhole);
    },
    bytes: () => given,
    close() {},
  };
}

// What the worker side of a reply's port says: a block's text (with the body's
// kind), the end of the body (with what a "W" decoder still held), the pieces of
// the body it has read to their end (handed back), or a failure.
type AsideMessage = { kind: number; text?: string; end?: true } | { spent: Uint8Array[] } | { error: string };

// Hands `bytes` over through `port`: moved when they are the whole of their buffer
// (no copy), else copied.
function handOver(port: MessagePort, message: unknown, bytes: Uint8Array[]): void {
  const buffers = new Set<ArrayBuffer>();
  for (const piece of bytes) {
    const buffer = piece.buffer;
    const whole = piece.byteOffset === 0 && piece.byteLength === buffer.byteLength;
    if (!whole || Object.prototype.toString.call(buffer) !== "[object ArrayBuffer]") {
      port.postMessage(message);
      return;
    }
    buffers.add(buffer as ArrayBuffer);
  }
  port.postMessage(message, [...buffers]);
}

/**
 * The worker's side of one reply: takes the body's bytes from `port` as they come
 * (then null for its end), sends back each block's text, and hands each piece back
 * once it is read.
 */
export function serveBlockTexts(port: MessagePort): void {
  const blocks = new BlockTexts();
  const say = (message: AsideMessage) => port.postMessage(message);
  port.onmessage = ({ data }: MessageEvent<Uint8Array | null>) => {
    try {
      if (data === null) {
        const last = blocks.end();
        say(last === null ? { kind: blocks.kind, end: true } : { kind: blocks.kind, text: last, end: true });
        port.close();
        return;
      }
      blocks.push(data);
      for (let text = blocks.next(); text !== null; text = blocks.next()) say({ kind: blocks.kind, text });
      const spent = blocks.takeSpent();
      if (spent.length > 0) handOver(port, { spent }, spent);
    } catch (error) {
      say({ error: typeof error === "string" ? error : damaged });
      port.close();
    }
  };
}

/**
 * Reads a packed reply whose bytes a worker turns into texts on the other side of
 * `port` (see serveBlockTexts): the page only parses, while the worker unpacks the
 * next blocks. The bytes move to the worker rather than being copied (a copy of
 * megabytes costs the page more than parsing them), and come back once read.
 * `fail` ends the reading with a failure from outside (a worker that died).
 */
export function readPackedAside(port: MessagePort): PackedReader & { fail(error: string): void } {
  const value = new ReplyValue();
  const texts: string[] = [];
  const returned: Uint8Array[] = [];
  let kind = 0;
  let read = 0;
  let ended = false;
  let failed = false;
  let failure: unknown = null;
  let parsing = false;
  let wake: (() => void) | null = null;
  const heard = () => {
    wake?.();
    wake = null;
  };
  const fail = (error: unknown) => {
    if (failed) return;
    failed = true;
    failure = error;
  };
  // Parses the texts as they come back, on its own: the bytes go on to the worker
  // meanwhile, so it unpacks while the page parses, and neither waits for the other.
  const parse = async () => {
    if (parsing) return;
    parsing = true;
    try {
      while (read < texts.length && !failed) {
        value.add(kind, texts[read]);
        texts[read++] = "";
        await yieldToEvents.ifDue();
      }
    } catch (error) {
      fail(error);
    } finally {
      parsing = false;
      heard();
    }
  };
  port.onmessage = ({ data }: MessageEvent<AsideMessage>) => {
    if ("spent" in data) {
      for (const piece of data.spent) returned.push(piece);
      return;
    }
    if ("error" in data) {
      fail(data.error);
    } else {
      kind = data.kind;
      if (data.text !== undefined) texts.push(data.text);
      if (data.end) ended = true;
    }
    heard();
    void parse();
  };
  return {
    async add(bytes) {
      if (failed) throw failure;
      if (bytes.length > 0) handOver(port, bytes, [bytes]);
    },
    async finish(readWhole) {
      port.postMessage(null);
      while (!failed && (!ended || parsing || read < texts.length)) {
        await new Promise<void>((resolve) => (wake = resolve));
      }
      port.close();
      if (failed) throw failure;
      return value.finish(kind, readWhole);
    },
    bytes: () => returned,
    close() {
      port.close();
    },
    fail(error) {
      fail(error);
      heard();
    },
  };
}
