import { vi } from "vitest";
import type { Album, Artist, Track } from "../../types";

// A recording stand-in for the native side, installed with vi.mock on the platform
// module. Replies are plain functions of the arguments; a reply may throw (rejected
// call) or be held back with `hold` to control the order in which replies land.

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

type Reply = (args: Record<string, unknown>) => unknown;

interface Held {
  cmd: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

export function createFakeBackend() {
  const calls: Call[] = [];
  const replies = new Map<string, Reply>();
  const holding = new Set<string>();
  const held: Held[] = [];

  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    if (holding.has(cmd)) {
      return new Promise((resolve, reject) => held.push({ cmd, args, resolve, reject }));
    }
    const reply = replies.get(cmd);
    if (!reply) throw `no fake reply for ${cmd}`;
    return reply(args);
  });

  return {
    calls,
    invoke,
    /** Sets the reply of a command. */
    on(cmd: string, reply: Reply) {
      replies.set(cmd, reply);
    },
    /** Holds every later call of `cmd` until `release` picks it. */
    hold(cmd: string) {
      holding.add(cmd);
    },
    /** Answers the held call matching `match` with `value` (or rejects with `error`). */
    release(match: (call: Held) => boolean, outcome: { value?: unknown; error?: unknown }) {
      const index = held.findIndex(match);
      if (index < 0) throw new Error("no such held call");
      const [call] = held.splice(index, 1);
      if ("error" in outcome) call.reject(outcome.error);
      else call.resolve(outcome.value);
    },
    commands() {
      return calls.map((call) => call.cmd);
    },
    reset() {
      calls.length = 0;
      replies.clear();
      holding.clear();
      held.length = 0;
      invoke.mockClear();
    },
  };
}

export type FakeBackend = ReturnType<typeof createFakeBackend>;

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

/** The one fake that `mockPlatform` installs; tests reset it between cases. */
export const backend = createFakeBackend();

/**
 * The platform module as the page sees it, answered by `backend`. Use as
 * `vi.mock("<path to>/platform", () => import("<path to>/views/testing/fakeBackend").then((m) => m.mockPlatform()))`.
 */
export function mockPlatform() {
  return {
    invoke: (cmd: string, args?: Record<string, unknown>) => backend.invoke(cmd, args ?? {}),
    openFolderDialog: (title: string) =>
      backend.invoke("plugin:dialog|open", { options: { directory: true, multiple: false, title } }),
    toAssetUrl: (path: string) => `file://${path}`,
  };
}
