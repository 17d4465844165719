import { afterEach, describe, expect, it, vi } from "vitest";
import { deflateRawSync } from "node:zlib";
import { encodePathSegment, invoke, openFolderDialog, toAssetUrl, type InvokeArgs } from ".";
import { readStreamedReply } from "./ipc";

const invokeReusing = (cmd: string, args: InvokeArgs = {}) => invoke(cmd, args, { reuseUnchanged: true });

function installBridge(reply: (message: string) => Promise<unknown>) {
  const postMessage = vi.fn(reply);
  window.webkit = { messageHandlers: { ipc: { postMessage } } };
  return postMessage;
}

afterEach(() => {
  delete window.webkit;
});

describe("invoke", () => {
  it("posts one JSON text with the command and its arguments", async () => {
    const post = installBridge(async () => '{"ok":[1,2]}');
    await expect(invoke("get_albums", { artistId: null })).resolves.toEqual([1, 2]);
    await invoke("get_artists");
    expect(post.mock.calls.map(([m]) => JSON.parse(m))).toEqual([
      { cmd: "get_albums", args: { artistId: null } },
      { cmd: "get_artists", args: {} },
    ]);
  });

  it.each([
    ["a JSON text", '{"ok":null}', null],
    ["a parsed object", { ok: "x" }, "x"],
    ["a number", '{"ok":42}', 42],
  ])("resolves with the ok value of %s", async (_, reply, expected) => {
    installBridge(async () => reply);
    await expect(invoke("x")).resolves.toEqual(expected);
  });

  it("rejects with the plain error text, not an Error", async () => {
    installBridge(async () => '{"err":"Artist not found"}');
    const error = await invoke("get_artist_metadata", { artistId: 1, forceRefresh: false }).catch((e) => e);
    expect(error).toBe("Artist not found");
  });

  it("rejects with text when the bridge fails, answers garbage or is missing", async () => {
    installBridge(async () => {
      throw new Error("bridge gone");
    });
    await expect(invoke("x")).rejects.toBe("bridge gone");
    installBridge(async () => "not json");
    await expect(invoke("x")).rejects.toBeTypeOf("string");
    delete window.webkit;
    await expect(invoke("x")).rejects.toBeTypeOf("string");
  });

  it("asks the dialog for one folder", async () => {
    const post = installBridge(async () => '{"ok":"/music"}');
    await expect(openFolderDialog("Select Music Folder")).resolves.toBe("/music");
    expect(JSON.parse(post.mock.calls[0][0])).toEqual({
      cmd: "plugin:dialog|open",
      args: { options: { directory: true, multiple: false, title: "Select Music Folder" } },
    });
  });
});

describe("invoke reusing an unchanged reply", () => {
  it("gives the same value again for the same reply text, and a new one when the text or the arguments change", async () => {
    let text = '{"ok":[{"id":1}]}';
    const post = installBridge(async () => text);
    const first = await invokeReusing("get_tracks", { albumId: null });
    const again = await invokeReusing("get_tracks", { albumId: null });
    expect(again).toBe(first);
    // Plain invoke always reads afresh.
    const plain = await invoke("get_tracks", { albumId: null });
    expect(plain).toEqual(first);
    expect(plain).not.toBe(first);
    const otherArgs = await invokeReusing("get_tracks", { albumId: 2 });
    expect(otherArgs).not.toBe(first);
    text = '{"ok":[{"id":2}]}';
    await expect(invokeReusing("get_tracks", { albumId: 2 })).resolves.toEqual([{ id: 2 }]);
    // Every call still reaches the back end.
    expect(post).toHaveBeenCalledTimes(5);
  });

  it("keeps no error reply", async () => {
    let text = '{"err":"database is locked"}';
    installBridge(async () => text);
    await expect(invokeReusing("get_artists")).rejects.toBe("database is locked");
    text = '{"ok":[]}';
    await expect(invokeReusing("get_artists")).resolves.toEqual([]);
    text = '{"err":"database is locked"}';
    await expect(invokeReusing("get_artists")).rejects.toBe("database is locked");
  });
});

// The bytes of `data`, delivered in the pieces that `cuts` mark.
function streamOf(data: Uint8Array, cuts: number[] = []): ReadableStream<Uint8Array> {
  const bounds = [0, ...cuts.filter((c) => c > 0 && c < data.length), data.length];
  return new ReadableStream<Uint8Array>({
    start(controller) {
      for (let i = 1; i < bounds.length; i++) controller.enqueue(data.slice(bounds[i - 1], bounds[i]));
      controller.close();
    },
  });
}

// A bridge whose big replies are kept by the shell: postMessage answers
// {"fetch": id} and the page fetches the text, compressed as the shell serves
// it, in the given pieces.
function installFetchingBridge(replies: () => { text: string; cuts?: number[] }) {
  const bytes = new Map<string, { data: Uint8Array; cuts: number[] }>();
  let next = 0;
  const post = installBridge(async () => {
    const { text, cuts = [] } = replies();
    const id = `r${next++}`;
    bytes.set(id, { data: new Uint8Array(deflateRawSync(new TextEncoder().encode(text))), cuts });
    return JSON.stringify({ fetch: id });
  });
  const fetch = vi.fn(async (url: string) => {
    const id = url.replace("app://localhost/reply/", "");
    const reply = bytes.get(id);
    bytes.delete(id);
    if (!reply) return new Response("no such reply", { status: 404 });
    return new Response(streamOf(reply.data, reply.cuts));
  });
  vi.stubGlobal("fetch", fetch);
  return { post, fetch };
}

// A list reply laid out one element per line, as the shell serves a big one.
const framed = (items: unknown[]) => '{"ok":[\n' + items.map((item) => JSON.stringify(item)).join(",\n") + "\n]}";

describe("invoke with a reply the shell kept for fetching", () => {
  afterEach(() => vi.unstubAllGlobals());

  const tracks = Array.from({ length: 3000 }, (_, i) => ({
    id: i + 1,
    title: i % 7 === 0 ? `Jóga, "live" \\ ${i}\n🎵` : `Track ${i}`,
    duration_secs: 90.5 + i,
    cover_art: i % 5 === 0 ? `app://localhost/cover/${i}` : null,
  }));
  const text = framed(tracks);
  const bytes = new TextEncoder().encode(text).length;
  // Cut between the four bytes of the first emoji, inside a line, right after a line break.
  const emoji = new TextEncoder().encode(text.slice(0, text.indexOf("🎵"))).length;

  it.each([
    ["in one piece", []],
    ["in pieces of 1000 bytes", Array.from({ length: Math.ceil(bytes / 1000) }, (_, i) => i * 1000)],
    ["cut inside a character and at line breaks", [1, 7, 8, emoji + 1, emoji + 2, emoji + 3, bytes - 2, bytes - 1]],
  ])("gives the value of the whole text, read %s", async (_, cuts) => {
    const data = new TextEncoder().encode(text);
    await expect(readStreamedReply(streamOf(data, cuts), "get_tracks", "{}", false)).resolves.toEqual(tracks);
  });

  it("fetches the compressed reply once and reads it", async () => {
    const { fetch } = installFetchingBridge(() => ({ text, cuts: [100, 5000, 5001] }));
    await expect(invoke("get_tracks", { albumId: null })).resolves.toEqual(tracks);
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(fetch.mock.calls[0][0]).toBe("app://localhost/reply/r0");
  });

  it.each([
    ["an object", '{"ok":{"a":[1,2],"b":"x\\ny"}}', { a: [1, 2], b: "x\ny" }],
    ["a one-line list", '{"ok":[1,2,3]}', [1, 2, 3]],
    ["an empty list", '{"ok":[\n]}', []],
  ])("reads %s that is not laid out by lines", async (_, reply, expected) => {
    installFetchingBridge(() => ({ text: reply, cuts: [3, 9] }));
    await expect(invoke("x")).resolves.toEqual(expected);
  });

  it.each([
    ["the reply is gone", () => "no-such-id"],
    ["the reply ends early", () => framed([1, 2, 3]).slice(0, -2)],
    ["the reply is not JSON", () => '{"ok":[\n1,\n{2\n]}'],
  ])("rejects with a plain string when %s", async (what, reply) => {
    const { post } = installFetchingBridge(() => ({ text: reply() }));
    if (what === "the reply is gone") {
      post.mockImplementation(async () => JSON.stringify({ fetch: "gone" }));
    }
    const error = await invoke("get_tracks").catch((e) => e);
    expect(typeof error).toBe("string");
    expect(error).not.toBe("");
  });

  it.each([
    ["cut short", (packed: Uint8Array) => packed.slice(0, packed.length >> 1)],
    ["damaged", (packed: Uint8Array) => packed.map((byte, i) => (i > 20 ? byte ^ 0x5a : byte))],
  ])("rejects with a plain string when the compressed reply is %s", async (_, spoil) => {
    installFetchingBridge(() => ({ text: framed(Array.from({ length: 500 }, (_, i) => ({ id: i }))) }));
    const packed = new Uint8Array(deflateRawSync(new TextEncoder().encode(framed([{ id: 1 }, { id: 2 }, "x".repeat(5000)]))));
    vi.stubGlobal("fetch", vi.fn(async () => new Response(streamOf(spoil(packed)))));
    const error = await invoke("get_tracks").catch((e) => e);
    expect(typeof error).toBe("string");
  });

  it("rejects with a plain string when the fetch itself fails", async () => {
    installFetchingBridge(() => ({ text: framed([1]) }));
    vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new TypeError("Load failed"))));
    await expect(invoke("get_tracks")).rejects.toBe("Load failed");
  });

  it("reuses the value of an unchanged reply and reads a changed one, wherever it changed", async () => {
    const changedEarly = framed([{ id: 0 }, ...tracks.slice(1)]);
    const changedLate = framed([...tracks.slice(0, -1), { id: -1 }]);
    const shorter = framed(tracks.slice(0, -1));
    let reply = text;
    const { fetch } = installFetchingBridge(() => ({ text: reply, cuts: [5000, 20000, 60000] }));
    const first = await invokeReusing("get_tracks", { albumId: null });
    expect(await invokeReusing("get_tracks", { albumId: null })).toBe(first);
    for (const changed of [changedEarly, changedLate, shorter]) {
      reply = changed;
      const value = await invokeReusing("get_tracks", { albumId: null });
      expect(value).toEqual(JSON.parse(changed).ok);
      expect(await invokeReusing("get_tracks", { albumId: null })).toBe(value);
    }
    // A reply cut short is never taken for the kept one it starts like.
    reply = shorter.slice(0, -1);
    await expect(invokeReusing("get_tracks", { albumId: null })).rejects.toBeTypeOf("string");
    // Another call of the same command reads afresh.
    reply = text;
    expect(await invokeReusing("get_tracks", { albumId: 7 })).not.toBe(first);
    expect(fetch).toHaveBeenCalledTimes(10);
  });

  it("lets other tasks run while it reads a big reply", async () => {
    let clock = performance.now();
    vi.spyOn(performance, "now").mockImplementation(() => (clock += 1));
    const pieces = streamOf(new TextEncoder().encode(text), Array.from({ length: 40 }, (_, i) => i * 2000));
    // Another task source that keeps posting itself: it gets turns only if the
    // reading hands the event loop back, not when it merely awaits promises.
    let ticks = 0;
    let reading = true;
    const other = new MessageChannel();
    other.port1.onmessage = () => {
      ticks++;
      if (reading) other.port2.postMessage(null);
    };
    other.port2.postMessage(null);
    try {
      await readStreamedReply(pieces, "get_tracks", "{}", false);
    } finally {
      reading = false;
      other.port1.close();
    }
    expect(ticks).toBeGreaterThan(0);
  });
});

describe("toAssetUrl", () => {
  it.each([
    ["/music/a.mp3", "file:///music/a.mp3"],
    ["/music/My Band/01 #1?.flac", "file:///music/My%20Band/01%20%231%3F.flac"],
    ["/m/100%.wav", "file:///m/100%25.wav"],
    ["/m/Björk/Jóga.ogg", "file:///m/Bj%C3%B6rk/J%C3%B3ga.ogg"],
    ["/m/a\nb.wav", "file:///m/a%0Ab.wav"],
    ["/m/(live)'s!.mp3", "file:///m/%28live%29%27s%21.mp3"],
    ["/m/🎵.mp3", "file:///m/%F0%9F%8E%B5.mp3"],
  ])("%j -> %s", (path, url) => {
    expect(toAssetUrl(path)).toBe(url);
    // The URL must name the same file again.
    expect(decodeURIComponent(new URL(url).pathname)).toBe(path);
  });

  it("keeps only unreserved characters of a segment", () => {
    expect(encodePathSegment("aZ09-._~ /")).toBe("aZ09-._~%20%2F");
  });
});
