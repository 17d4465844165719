// The shell registers a script message handler "ipc" that takes one JSON text
// {cmd, args} and replies with a JSON text {"ok": <reply>} or {"err": "<text>"}.
// A big reply (a list of 50,000 tracks runs to megabytes) comes instead as
// {"fetch": "<id>"}: the page reads it from app://localhost/reply/<id>, once, as
// a raw deflate stream of the envelope laid out one list element per line, and
// parses it in slices as it arrives so that no click waits for the whole text.

import { Inflate } from "fflate";
import { readInSlices, yieldToEvents } from "./slices";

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
  text: string;
  value: unknown;
}

// The last reply text of each command called with `reuseUnchanged`, with
// the value read from it: one entry per command, so at most one list each.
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

// Fetches a kept reply and reads it as it streams in.
async function readFetched(id: string, cmd: string, args: string, keep: boolean): Promise<unknown> {
  const response = await fetch(REPLY_ADDRESS + id);
  if (!response.ok || !response.body) throw `The reply could not be read (${response.status})`;
  return readStreamedReply(inflateInSlices(response.body), cmd, args, keep);
}

// The engine's own DecompressionStream inflates a big reply at a few tens of
// megabytes a second, each piece it gets in one go: inflating here is several times
// faster, and handed a little at a time, with the event loop let in between, it
// never holds the page.
const INFLATE_PIECE = 32 * 1024;

function inflateInSlices(compressed: ReadableStream<Uint8Array>): ReadableStream<Uint8Array> {
  const reader = compressed.getReader();
  return new ReadableStream<Uint8Array>({
    async start(controller) {
      const inflater = new Inflate((chunk) => controller.enqueue(chunk));
      try {
        for (;;) {
          const { done, value } = await reader.read();
          if (done) break;
          for (let at = 0; at < value.length; at += INFLATE_PIECE) {
            inflater.push(value.subarray(at, at + INFLATE_PIECE));
            await yieldToEvents.ifDue();
          }
        }
        inflater.push(new Uint8Array(0), true);
        controller.close();
      } catch (error) {
        controller.error(error);
      }
    },
  });
}

/**
 * Reads a reply envelope from the bytes of its UTF-8 text, parsing as they come.
 * With `keep`, a text equal to the last one of the same call is not parsed at all:
 * the pieces are compared as they come.
 */
export async function readStreamedReply(
  stream: ReadableStream<Uint8Array>,
  cmd: string,
  args: string,
  keep: boolean,
): Promise<unknown> {
  const reader = stream.getReader();
  const decoder = new TextDecoder();
  const kept = keep ? keptReplies.get(cmd) : undefined;
  let same = kept !== undefined && kept.args === args;
  let offset = 0;
  const pieces: string[] = [];
  const slices = readInSlices();
  for (;;) {
    const { done, value } = await reader.read();
    const piece = done ? decoder.decode() : decoder.decode(value, { stream: true });
    if (piece !== "") {
      if (same && kept!.text.startsWith(piece, offset)) {
        offset += piece.length;
      } else if (same) {
        // Different after all: parse what was skipped, then go on as it comes.
        same = false;
        for (const earlier of pieces) await slices.add(earlier);
      }
      if (keep) pieces.push(piece);
      if (!same) await slices.add(piece);
    }
    if (done) break;
    await yieldToEvents.ifDue();
  }
  if (same) {
    if (offset === kept!.text.length) return kept!.value;
    // Only the start of the kept text (never so for an envelope): read it after all.
    for (const piece of pieces) await slices.add(piece);
  }
  const value = await slices.finish(readReply);
  if (keep) keptReplies.set(cmd, { args, text: pieces.join(""), value });
  return value;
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
