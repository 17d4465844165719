// The shell registers a script message handler "ipc" that takes one JSON text
// {cmd, args} and replies with a JSON text {"ok": <reply>} or {"err": "<text>"}.
// A big reply (a list of 50,000 tracks runs to megabytes) comes instead as
// {"fetch": "<id>"}: the page reads it from app://localhost/reply/<id>, once,
// packed in blocks (see packed.ts), and reads it block by block as it arrives so
// that no click waits for the whole reply; a worker unpacks the blocks meanwhile.

import { readPacked, readPackedAside, type PackedReader } from "./packed";
import { yieldToEvents } from "./slices";
// Inline: the engine refuses worker scripts from the page's own (local) scheme, so the
// worker is started from its text, as a data: address, which it accepts.
import UnpackWorker from "./unpack.worker?worker&inline";

export type InvokeArgs = Record<string, unknown>;

interface IpcHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ipc?: IpcHandler } };
  }
}

const REPLY_ADDRESS = "app://localhost/reply/";

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** Reads the shell's reply envelope; throws the plain error text of an "err" reply. */
export function readReply<T>(reply: unknown): T {
  const envelope = (typeof reply === "string" ? JSON.parse(reply) : reply) as
    | { ok?: unknown; err?: unknown }
    | null;
  if (envelope && typeof envelope === "object" && "err" in envelope) {
    throw errorText(envelope.err);
  }
  return (envelope?.ok ?? null) as T;
}

interface KeptReply {
  args: string;
  // The reply as it came: the script reply's text, or a fetched reply's bytes.
  text: string | KeptBytes;
  value: unknown;
}

// A fetched reply's bytes, kept as the pieces they came in: joining megabytes into
// one array would cost the page fresh memory just as the reply's value is ready.
class KeptBytes {
  readonly size: number;
  // Where each piece starts.
  private readonly starts: number[] = [];

  constructor(private readonly pieces: Uint8Array[]) {
    let size = 0;
    for (const piece of pieces) {
      this.starts.push(size);
      size += piece.length;
    }
    this.size = size;
  }

  /** Whether `part` stands at `at`. */
  has(part: Uint8Array, at: number): boolean {
    if (at + part.length > this.size) return false;
    // The last piece that starts at or before `at`.
    let low = 0;
    let high = this.starts.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (this.starts[middle] <= at) low = middle;
      else high = middle - 1;
    }
    let piece = this.pieces[low];
    let inPiece = at - this.starts[low];
    for (let i = 0; i < part.length; i++, inPiece++) {
      while (inPiece >= piece.length) {
        piece = this.pieces[++low];
        inPiece = 0;
      }
      if (piece[inPiece] !== part[i]) return false;
    }
    return true;
  }
}

// The last reply of each command called with `reuseUnchanged`, with the value
// read from it: one entry per command, so at most one list each.
const keptReplies = new Map<string, KeptReply>();

/**
 * Reads a reply text with `read`, unless it is the very text that the last call of
 * `cmd` with the same arguments got: then it gives that call's value again. Comparing
 * two texts is far cheaper than reading 50,000 records anew, and an unchanged list
 * stays the same object, so nothing that shows it has to work it out again.
 */
export function readKeepingUnchanged<T>(cmd: string, args: string, text: string, read: (text: string) => T): T {
  const kept = keptReplies.get(cmd);
  if (kept && kept.args === args && kept.text === text) return kept.value as T;
  const value = read(text);
  keptReplies.set(cmd, { args, text, value });
  return value;
}

// The id of a reply the shell kept for fetching, when `reply` names one.
function fetchedReplyId(reply: unknown): string | null {
  if (typeof reply !== "string" || !reply.startsWith('{"fetch":')) return null;
  const id = (JSON.parse(reply) as { fetch?: unknown }).fetch;
  return typeof id === "string" ? id : null;
}

// The worker that unpacks big replies (LZ4 and decoding) while the page parses the
// blocks before, so the page's own work on a reply is little more than parsing it.
// Until it has said it runs, and where there is none, the page unpacks too.
interface Unpacker {
  worker: Worker | null;
  ready: boolean;
  // The replies it is unpacking, which a worker that dies must not leave waiting.
  reading: Set<ReturnType<typeof readPackedAside>>;
}
const unpacker: Unpacker = { worker: null, ready: false, reading: new Set() };

function startUnpacker(): void {
  try {
    const worker = new UnpackWorker();
    worker.onmessage = () => {
      unpacker.ready = true;
    };
    worker.onerror = () => {
      unpacker.worker = null;
      unpacker.ready = false;
      for (const reader of unpacker.reading) reader.fail("The reply could not be read (unpacking stopped)");
      unpacker.reading.clear();
    };
    unpacker.worker = worker;
  } catch {
    unpacker.worker = null;
  }
}
startUnpacker();

function packedReader(): PackedReader {
  const worker = unpacker.worker;
  if (worker === null || !unpacker.ready) return readPacked();
  const channel = new MessageChannel();
  worker.postMessage(null, [channel.port2]);
  const reader = readPackedAside(channel.port1);
  unpacker.reading.add(reader);
  return {
    ...reader,
    close() {
      unpacker.reading.delete(reader);
      reader.close();
    },
  };
}

// Fetches a kept reply and reads it as it streams in.
async function readFetched(id: string, cmd: string, args: string, keep: boolean): Promise<unknown> {
  const response = await fetch(REPLY_ADDRESS + id);
  if (!response.ok || !response.body) throw `The reply could not be read (${response.status})`;
  return readFetchedBody(response.body, cmd, args, keep);
}

// The read under way of each command's fetched reply with `keep`. A reply of the same
// command that comes meanwhile waits for it, so that it can be found unchanged: the
// page asks for the albums twice as it starts, and a list read twice over would be
// drawn twice too.
const keptReading = new Map<string, Promise<unknown>>();

/**
 * Reads a fetched reply from its packed bytes as they come. With `keep`, bytes equal
 * to the last reply of the same call are not read at all: the value given then is
 * given again (the packing is the same for the same envelope). Comparing a few
 * megabytes is far cheaper than reading 50,000 records anew.
 */
export async function readFetchedBody(
  body: ReadableStream<Uint8Array>,
  cmd: string,
  args: string,
  keep: boolean,
): Promise<unknown> {
  if (!keep) return readBody(body, cmd, args, false);
  const before = keptReading.get(cmd);
  const reading = (async () => {
    if (before) await before.catch(() => undefined);
    return readBody(body, cmd, args, true);
  })();
  keptReading.set(cmd, reading);
  try {
    return await reading;
  } finally {
    if (keptReading.get(cmd) === reading) keptReading.delete(cmd);
  }
}

async function readBody(body: ReadableStream<Uint8Array>, cmd: string, args: string, keep: boolean): Promise<unknown> {
  const reader = body.getReader();
  const kept = keep ? keptReplies.get(cmd) : undefined;
  const keptBytes = kept !== undefined && kept.args === args && kept.text instanceof KeptBytes ? kept.text : null;
  let same = keptBytes !== null;
  let offset = 0;
  const pieces: Uint8Array[] = [];
  const packed = packedReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (same && !keptBytes!.has(value, offset)) {
        // Different after all: read what was skipped, then go on as it comes.
        same = false;
        for (const earlier of pieces) await packed.add(earlier);
      }
      offset += value.length;
      // Held while the bytes are those of the kept reply; else the reader's.
      if (same) pieces.push(value);
      else await packed.add(value);
      await yieldToEvents.ifDue();
    }
    if (same) {
      if (offset === keptBytes!.size) return kept!.value;
      // Only the start of the kept bytes: read it after all (it ended early).
      for (const piece of pieces) await packed.add(piece);
    }
    const value = await packed.finish(readReply);
    if (keep) keptReplies.set(cmd, { args, text: new KeptBytes(packed.bytes()), value });
    return value;
  } finally {
    packed.close();
  }
}

async function call(cmd: string, args: InvokeArgs, keep: boolean): Promise<unknown> {
  const handler = window.webkit?.messageHandlers?.ipc;
  if (!handler) throw "The native bridge is not available";
  const sent = JSON.stringify(args);
  try {
    const reply = await handler.postMessage(JSON.stringify({ cmd, args }));
    const id = fetchedReplyId(reply);
    if (id !== null) return await readFetched(id, cmd, sent, keep);
    if (keep && typeof reply === "string") return readKeepingUnchanged(cmd, sent, reply, readReply);
    return readReply(reply);
  } catch (error) {
    throw errorText(error);
  }
}

export interface InvokeOptions {
  /**
   * For the big lists that the page fetches again on every visit: a reply equal to
   * the last one of the same call resolves with the value given then (the same object,
   * which the caller must therefore not change).
   */
  reuseUnchanged?: boolean;
}

/**
 * Calls a native command with one argument object. Resolves with the reply's JSON
 * value; rejects with the command's error as a plain string (never an Error), so
 * callers can show it as it is.
 */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}, options: InvokeOptions = {}): Promise<T> {
  return call(cmd, args, options.reuseUnchanged === true) as Promise<T>;
}
