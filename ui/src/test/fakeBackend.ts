// The page tests' one stand-in for the native side: a recording fake of the
// commands, record makers, and the platform module answered by it.
import type { Album, Artist, Track } from "../types";

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

/** A reply, or a function of the arguments that returns one (a promise holds it back; a throw rejects). */
export type Reply = ((args: Record<string, unknown>) => unknown) | object | string | number | boolean | null;

export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

interface Held extends Call {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

/**
 * A fake back end answering from `replies` (command name to reply). Every call is
 * recorded in `calls`; a command without a reply rejects with "unknown command <name>",
 * as a plain text like the real shell's errors.
 */
export function fakeBackend(initial: Record<string, Reply> = {}) {
  const calls: Call[] = [];
  const replies: Record<string, Reply> = { ...initial };
  const holding = new Set<string>();
  const held: Held[] = [];

  const invoke = async <T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    calls.push({ cmd, args });
    if (holding.has(cmd)) {
      return new Promise<T>((resolve, reject) =>
        held.push({ cmd, args, resolve: resolve as (value: unknown) => void, reject }),
      );
    }
    if (!(cmd in replies)) throw `unknown command ${cmd}`;
    const reply = replies[cmd];
    return (await (typeof reply === "function" ? (reply as (a: typeof args) => unknown)(args) : reply)) as T;
  };

  return {
    invoke,
    calls,
    /** Sets the reply of a command. */
    on(cmd: string, reply: Reply) {
      replies[cmd] = reply;
    },
    /** Holds every later call of `cmd` until `release` answers it. */
    hold(cmd: string) {
      holding.add(cmd);
    },
    /** Answers the first held call that `match` picks with `value`, or rejects it with `error`. */
    release(match: (call: Call) => boolean, outcome: { value?: unknown; error?: unknown }) {
      const index = held.findIndex(match);
      if (index < 0) throw new Error("no such held call");
      const [call] = held.splice(index, 1);
      if ("error" in outcome) call.reject(outcome.error);
      else call.resolve(outcome.value);
    },
    commands() {
      return calls.map((call) => call.cmd);
    },
    /** Forgets calls, holds and replies, then takes `next` as the replies. */
    reset(next: Record<string, Reply> = {}) {
      calls.length = 0;
      held.length = 0;
      holding.clear();
      for (const cmd of Object.keys(replies)) delete replies[cmd];
      Object.assign(replies, next);
    },
  };
}

export type FakeBackend = ReturnType<typeof fakeBackend>;

/** Lets pending promise callbacks run. */
export async function flush(times = 5): Promise<void> {
  for (let i = 0; i < times; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
}

let nextId = 1000;

export function makeTrack(fields: Partial<Track> = {}): Track {
  const id = fields.id ?? nextId++;
  return {
    id,
    title: `Track ${id}`,
    album_id: null,
    album_title: null,
    artist_id: null,
    artist_name: null,
    track_number: null,
    duration_secs: 180,
    file_path: `/music/${id}.flac`,
    format: "FLAC",
    sample_rate: 44100,
    bit_depth: 16,
    cover_art: null,
    ...fields,
  };
}

export function makeAlbum(fields: Partial<Album> = {}): Album {
  const id = fields.id ?? nextId++;
  return {
    id,
    title: `Album ${id}`,
    artist_id: null,
    artist_name: null,
    year: null,
    cover_art: null,
    track_count: 0,
    duration_secs: 0,
    ...fields,
  };
}

export function makeArtist(fields: Partial<Artist> = {}): Artist {
  const id = fields.id ?? nextId++;
  return { id, name: `Artist ${id}`, album_count: 0, track_count: 0, ...fields };
}

/** The back end that `mockPlatform` answers with; tests reset it between cases. */
export const backend = fakeBackend();

/**
 * The platform module as the page sees it, answered by `backend`. Install with
 * `vi.mock("<path to>/platform", () => import("<path to>/test/fakeBackend").then((m) => m.mockPlatform()))`.
 */
export function mockPlatform() {
  return {
    invoke: (cmd: string, args?: Record<string, unknown>) => backend.invoke(cmd, args ?? {}),
    openFolderDialog: (title: string) =>
      backend.invoke("plugin:dialog|open", { options: { directory: true, multiple: false, title } }),
    toAssetUrl: (path: string) => `file://${path}`,
  };
}
