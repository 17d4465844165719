// A big reply as the shell packs it for fetching: one byte of kind, then blocks,
// each its packed size and its text size (32 bits each, little-endian) followed by
// its text as one LZ4 block. The texts are all ASCII (the shell writes every other
// character as a \u escape), which the engine decodes and parses several times
// faster than other text.
//   "S": a list reply {"ok":[...]} of objects that all have the same keys in the
//        same order: the first text is the keys ("id","title",...), each other one
//        the values of a run of objects, object after object and each in key order
//        (1,"x",2,"y"): one flat list parses faster than a list per object.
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

const damaged = "The reply could not be read (damaged)";

/**
 * Decodes the LZ4 block `src[start, end)` into `out`, which must be exactly as long
 * as the block's text. Throws a plain string when the block is damaged, so a bad
 * offset or length never reads or writes outside its arrays.
 */
export function decodeLz4Block(src: Uint8Array, start: number, end: number, out: Uint8Array): void {
  let at = start;
  let to = 0;
  const size = out.length;
  // A length of 15 goes on in bytes of 255 until a smaller one.
  const moreLength = (length: number) => {
    let byte: number;
    do {
      if (at >= end) throw damaged;
      byte = src[at++];
      length += byte;
    } while (byte === 255);
    return length;
  };
  for (;;) {
    if (at >= end) throw damaged;
    const token = src[at++];
    let literals = token >>> 4;
    if (literals === 15) literals = moreLength(literals);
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
    if (length === 15) length = moreLength(length);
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
  /** Takes the next bytes of the body, reading every block they complete. */
  add(bytes: Uint8Array): Promise<void>;
  /** The reply's value: the list of an "S" or "L" body, else what `readWhole` makes of the text. */
  finish(readWhole: (text: string) => unknown): unknown;
}

/** Reads a packed reply block by block as its bytes arrive. */
export function readPacked(): PackedReader {
  let kind = 0;
  let keys: string[] | null = null;
  const items: unknown[] = [];
  const texts: string[] = [];
  const decoder = new TextDecoder();
  // Bytes not read yet: whole pieces as they came, the first from `offset` on.
  let pending: Uint8Array[] = [];
  let pendingBytes = 0;
  let offset = 0;

  // Moves past `count` bytes of the first pending piece.
  const skip = (count: number) => {
    offset += count;
    pendingBytes -= count;
    if (offset === pending[0].length) {
      pending.shift();
      offset = 0;
    }
  };
  // The next `count` pending bytes in one array, taken off the pending ones.
  const take = (count: number): Uint8Array => {
    const first = pending[0];
    if (first.length - offset >= count) {
      const bytes = first.subarray(offset, offset + count);
      skip(count);
      return bytes;
    }
    const bytes = new Uint8Array(count);
    for (let filled = 0; filled < count; ) {
      const piece = pending[0];
      const part = Math.min(count - filled, piece.length - offset);
      bytes.set(piece.subarray(offset, offset + part), filled);
      filled += part;
      skip(part);
    }
    return bytes;
  };
  // The 32-bit little-endian number `at` bytes into the pending ones.
  const peek32 = (at: number): number => {
    let value = 0;
    let piece = 0;
    let inPiece = offset + at;
    for (let i = 0; i < 4; i++, inPiece++) {
      while (inPiece >= pending[piece].length) inPiece -= pending[piece++].length;
      value += pending[piece][inPiece] * 2 ** (8 * i);
    }
    return value;
  };

  const readBlock = (packed: Uint8Array, textSize: number) => {
    const text = new Uint8Array(textSize);
    decodeLz4Block(packed, 0, packed.length, text);
    if (kind === KIND_WHOLE) {
      texts.push(decoder.decode(text, { stream: true }));
      return;
    }
    const list = JSON.parse("[" + decoder.decode(text) + "]") as unknown[];
    if (kind === KIND_LIST) {
      for (let i = 0; i < list.length; i++) items.push(list[i]);
    } else if (keys === null) {
      if (!list.every((key) => typeof key === "string" && key !== "__proto__")) throw damaged;
      keys = list as string[];
    } else {
      addRows(list, keys);
    }
  };

  // The objects of a run of values, each object's in key order, as JSON.parse would
  // give them.
  const addRows = (values: unknown[], keys: string[]) => {
    const count = keys.length;
    if (count === 0 || values.length % count !== 0) throw damaged;
    for (let at = 0; at < values.length; at += count) {
      const item: Record<string, unknown> = {};
      for (let k = 0; k < count; k++) item[keys[k]] = values[at + k];
      items.push(item);
    }
  };

  return {
    async add(bytes) {
      if (bytes.length === 0) return;
      pending.push(bytes);
      pendingBytes += bytes.length;
      if (kind === 0) {
        kind = take(1)[0];
        if (kind !== KIND_ROWS && kind !== KIND_LIST && kind !== KIND_WHOLE) throw damaged;
      }
      while (pendingBytes >= BLOCK_HEAD) {
        const packedSize = peek32(0);
        const textSize = peek32(4);
        if (textSize > MOST_TEXT) throw damaged;
        if (pendingBytes < BLOCK_HEAD + packedSize) break;
        take(BLOCK_HEAD);
        readBlock(take(packedSize), textSize);
        await yieldToEvents.ifDue();
      }
    },
    finish(readWhole) {
      if (kind === 0 || pendingBytes > 0) throw "The reply ended early";
      pending = [];
      if (kind === KIND_ROWS && keys === null) throw "The reply ended early";
      if (kind !== KIND_WHOLE) return items;
      texts.push(decoder.decode());
      return readWhole(texts.join(""));
    },
  };
}
