import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { execFileSync } from "node:child_process";
import * as pagePlatform from ".";
import { encodePathSegment, invoke, openFolderDialog, toAssetUrl, type InvokeArgs } from ".";
import * as pageIpc from "./ipc";
import { decodeLz4Block, serveBlockTexts } from "./packed";
import { CLICK_HOLD_MOST_MS, yieldToEvents } from "./slices";

const invokeReusing = (cmd: string, args: InvokeArgs = {}) => invoke(cmd, args, { reuseUnchanged: true });

// The unpacking worker, on this thread: it serves each reply's port as the real one
// does. The page starts it when its module loads; until `workers.run` is set (and
// the modules are loaded again), it cannot start, as where there are no workers.
const workers = vi.hoisted(() => ({ run: false, served: 0, answer: true, live: [] as { die(): void }[] }));
vi.mock("./unpack.worker?worker&inline", () => ({
  default: class {
    onmessage: ((event: MessageEvent) => void) | null = null;
    onerror: ((event: Event) => void) | null = null;
    constructor() {
      if (!workers.run) throw new Error("no workers here");
      workers.live.push(this);
      setTimeout(() => this.onmessage?.(new MessageEvent("message", { data: "ready" })));
    }
    postMessage(_: unknown, [port]: MessagePort[]) {
      workers.served++;
      // One that does not answer stands for a worker that is about to die.
      if (workers.answer) serveBlockTexts(port);
    }
    die() {
      this.onerror?.(new Event("error"));
    }
  },
}));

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

// Characters beyond ASCII as \u escapes, as the shell writes a packed reply's texts.
const ascii = (text: string) =>
  text.replace(/[^\x00-\x7f]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));

// A text as one LZ4 block of literals only (the simplest valid block).
function literalBlock(text: Uint8Array): Uint8Array {
  const head = [Math.min(text.length, 15) << 4];
  for (let rest = text.length - 15; rest >= 0; rest -= 255) head.push(Math.min(rest, 255));
  return new Uint8Array([...head, ...text]);
}

// A text as one LZ4 block made by the lz4 tool (the reference implementation):
// its frame's one block, or a block of literals when it stored the text as it was.
function lz4Block(text: Uint8Array): Uint8Array {
  const frame = new Uint8Array(execFileSync("lz4", ["-c", "-q", "-1", "-B7", "--no-frame-crc"], { input: text }));
  const flags = frame[4];
  let at = 4 + 2 + (flags & 0x08 ? 8 : 0) + 1;
  const word = new DataView(frame.buffer, frame.byteOffset + at, 4).getUint32(0, true);
  at += 4;
  if (word === 0) return literalBlock(text); // an empty text: no block at all
  const size = word & 0x7fffffff;
  const block = frame.slice(at, at + size);
  return word & 0x80000000 ? literalBlock(block) : block;
}

// The bytes of a body before its first block: its kind and its number of blocks.
const BODY_HEAD = 5;

// A reply body as the shell packs it: the kind, the number of blocks, then each
// text as a block.
function packedBytes(kind: "S" | "L" | "W", texts: Uint8Array[], encode = lz4Block): Uint8Array {
  const count = new DataView(new ArrayBuffer(4));
  count.setUint32(0, texts.length, true);
  const parts: number[] = [kind.charCodeAt(0), ...new Uint8Array(count.buffer)];
  for (const text of texts) {
    const block = encode(text);
    const sizes = new DataView(new ArrayBuffer(8));
    sizes.setUint32(0, block.length, true);
    sizes.setUint32(4, text.length, true);
    parts.push(...new Uint8Array(sizes.buffer), ...block);
  }
  return new Uint8Array(parts);
}

const packedBody = (kind: "S" | "L" | "W", texts: string[], encode = lz4Block) =>
  packedBytes(kind, texts.map((text) => new TextEncoder().encode(ascii(text))), encode);

// An "S" body of the texts as they stand.
const rowsBody = (texts: string[]) => packedBytes("S", texts.map((text) => new TextEncoder().encode(text)));

// The blocks of a packed body, each as its bytes (head and packed text).
function blocksOf(body: Uint8Array): Uint8Array[] {
  const sizes = new DataView(body.buffer, body.byteOffset, body.byteLength);
  const blocks: Uint8Array[] = [];
  for (let at = BODY_HEAD; at < body.length; ) {
    const end = at + 8 + sizes.getUint32(at, true);
    blocks.push(body.slice(at, end));
    at = end;
  }
  return blocks;
}

const joinBytes = (...parts: Uint8Array[]) => {
  const bytes = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  parts.reduce((at, part) => (bytes.set(part, at), at + part.length), 0);
  return bytes;
};

// `body` with its first block saying `size` bytes of text.
function withTextSize(body: Uint8Array, size: number): Uint8Array {
  const copy = body.slice();
  new DataView(copy.buffer).setUint32(BODY_HEAD + 4, size, true);
  return copy;
}

// A list reply packed in runs of `perBlock` elements.
const packedList = (items: unknown[], perBlock = 100, encode = lz4Block) => {
  const texts: string[] = [];
  for (let at = 0; at < items.length; at += perBlock) {
    texts.push(items.slice(at, at + perBlock).map((item) => JSON.stringify(item)).join(","));
  }
  return packedBody("L", texts, encode);
};

// A run of rows as the shell writes it: codes, ASCII and kept values (made ASCII),
// then the characters of the strings beyond ASCII as they are.
function rowsTexts(values: unknown[]): [Uint8Array, Uint8Array] {
  let codes = "";
  let plain = "";
  let unicode = "";
  const kept: string[] = [];
  const strings: string[] = [];
  for (const value of values) {
    if (typeof value === "string" && strings.includes(value)) {
      codes += `r${strings.indexOf(value)}`;
    } else if (value === null || value === true || value === false) {
      codes += value === null ? "z" : value ? "t" : "f";
    } else if (typeof value === "number" && Number.isInteger(value) && Math.abs(value) < 1e15 && !Object.is(value, -0)) {
      codes += `n${String(value).length}`;
      plain += String(value);
    } else if (typeof value === "string" && !/["\\\x00-\x1f]/.test(value) && !/\p{Cs}/u.test(value)) {
      const ascii = /^[\x00-\x7f]*$/.test(value);
      codes += `${ascii ? "a" : "u"}${value.length}`;
      if (ascii) plain += value;
      else unicode += value;
      strings.push(value);
    } else {
      codes += "k";
      kept.push(JSON.stringify(value));
    }
  }
  const encode = (text: string) => new TextEncoder().encode(text);
  return [encode(ascii(`${codes}\n${plain}\n${kept.join(",")}`)), encode(unicode)];
}

// A list of objects with the same keys, packed as their values in key order.
const packedRows = (items: Record<string, unknown>[], perBlock = 100) => {
  const keys = Object.keys(items[0]);
  const texts: Uint8Array[] = [new TextEncoder().encode(keys.map((key) => JSON.stringify(key)).join(","))];
  for (let at = 0; at < items.length; at += perBlock) {
    texts.push(...rowsTexts(items.slice(at, at + perBlock).flatMap((item) => keys.map((key) => item[key]))));
  }
  return packedBytes("S", texts);
};

// A bridge whose big replies are kept by the shell: postMessage answers
// {"fetch": id} and the page fetches the packed body, in the given pieces.
function installFetchingBridge(replies: () => { body: Uint8Array; cuts?: number[] }) {
  const bytes = new Map<string, { data: Uint8Array; cuts: number[] }>();
  let next = 0;
  const post = installBridge(async () => {
    const { body, cuts = [] } = replies();
    const id = `r${next++}`;
    bytes.set(id, { data: body, cuts });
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

describe("reading slices", () => {
  const press = (type: string) => document.dispatchEvent(new Event(type));

  // On fake timers, frames come every 16 ms.
  async function holding(run: (passed: () => boolean) => Promise<void>) {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "performance"] });
    try {
      press("pointerdown");
      let passed = false;
      void yieldToEvents.ifDue().then(() => (passed = true));
      await run(() => passed);
    } finally {
      press("pointerup");
      await vi.advanceTimersByTimeAsync(CLICK_HOLD_MOST_MS);
      vi.useRealTimers();
    }
  }

  it("hold the reading while a click is under way, until the frame after its release", () =>
    holding(async (passed) => {
      await vi.advanceTimersByTimeAsync(100);
      expect(passed()).toBe(false);
      press("pointerup");
      await vi.advanceTimersByTimeAsync(1);
      expect(passed()).toBe(false);
      await vi.advanceTimersByTimeAsync(20);
      expect(passed()).toBe(true);
    }));

  it("let the reading go on when a press is held longer", () =>
    holding(async (passed) => {
      await vi.advanceTimersByTimeAsync(CLICK_HOLD_MOST_MS - 1);
      expect(passed()).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(passed()).toBe(true);
    }));
});

describe("LZ4 blocks", () => {
  const encoder = new TextEncoder();
  // Long literal runs, long and overlapping matches, matches right at the end.
  const texts = [
    "x",
    "abc".repeat(5000),
    "a".repeat(70000) + "b",
    Array.from({ length: 4000 }, (_, i) => `{"id":${i * 7919 % 10007},"title":"Track ${i}"}`).join(","),
    Array.from({ length: 3000 }, (_, i) => String.fromCharCode(33 + ((i * 37) % 90))).join("") + "0123456789".repeat(40),
  ];

  it.each(texts.map((text) => [text.length, text]))("decodes the lz4 tool's block of %i bytes", (_, text) => {
    const bytes = encoder.encode(text);
    const block = lz4Block(bytes);
    const out = new Uint8Array(bytes.length);
    decodeLz4Block(block, 0, block.length, out);
    expect(Buffer.from(out).equals(Buffer.from(bytes))).toBe(true);
  });

  it("rejects damaged blocks with a plain string, writing nothing outside its output", () => {
    const bytes = encoder.encode("abcabcabcabc".repeat(200) + "the end of it all");
    const block = lz4Block(bytes);
    const spoiled: [string, Uint8Array, number][] = [
      ["cut short", block.slice(0, block.length - 3), bytes.length],
      ["an offset of 0", Uint8Array.from([0x14, 0x61, 0x00, 0x00, 0x00]), 9],
      ["an offset before the start", Uint8Array.from([0x14, 0x61, 0xff, 0x00]), 9],
      ["a longer text than said", block, bytes.length - 1],
      ["a shorter text than said", block, bytes.length + 1],
      ["literals past the end", Uint8Array.from([0xf0, 0xff, 0xff, 0x10]), 600],
      ["nothing", new Uint8Array(0), 0],
    ];
    for (const [what, data, size] of spoiled) {
      const out = new Uint8Array(size + 16);
      const inner = out.subarray(8, 8 + size);
      const error = (() => {
        try {
          decodeLz4Block(data, 0, data.length, inner);
        } catch (e) {
          return e;
        }
        return undefined;
      })();
      expect(typeof error, what).toBe("string");
      expect([...out.subarray(0, 8), ...out.subarray(8 + size)], what).toEqual(new Array(16).fill(0));
    }
  });
});

describe.each([
  ["on the page", false],
  ["beside the page, in a worker", true],
])("invoke with a reply the shell kept for fetching, unpacked %s", (_, aside) => {
  let ipc = pageIpc;
  let platform = pagePlatform;
  beforeAll(async () => {
    if (!aside) return;
    workers.run = true;
    vi.resetModules();
    ipc = await import("./ipc");
    platform = await import(".");
    // Until the worker has said it runs, replies are unpacked on the page.
    await new Promise((ready) => setTimeout(ready, 10));
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    workers.answer = true;
  });
  const invoke = (cmd: string, args: InvokeArgs = {}) => platform.invoke(cmd, args);
  const invokeReusing = (cmd: string, args: InvokeArgs = {}) => platform.invoke(cmd, args, { reuseUnchanged: true });
  const readFetchedBody = (...args: Parameters<typeof pageIpc.readFetchedBody>) => ipc.readFetchedBody(...args);

  const tracks = Array.from({ length: 3000 }, (_, i) => ({
    id: i + 1,
    title: i % 7 === 0 ? `Jóga, "live" \\ ${i}\n🎵 坂` : `Track ${i}`,
    duration_secs: 90.5 + i,
    cover_art: i % 5 === 0 ? `app://localhost/cover/${i}` : i % 5 === 1 ? "" : null,
    artist: ["\uFEFFfirst", "Björk", "🎵 坂本 \t", "Plain", "lone \ud800"][i % 5],
    n: [-i - 1, true, false, 1e20, 2 ** 53 + 2, i / 3][i % 6],
  }));
  const body = packedList(tracks);

  it.each([
    ["in one piece", []],
    ["in pieces of 1000 bytes", Array.from({ length: Math.ceil(body.length / 1000) }, (_, i) => i * 1000)],
    ["cut after the kind, inside block heads and at block ends", [1, 2, 5, 9, 10, 11, body.length - 1]],
  ])("gives the list of every block, read %s", async (_, cuts) => {
    await expect(readFetchedBody(streamOf(body, cuts), "get_tracks", "{}", false)).resolves.toEqual(tracks);
  });

  it("gives the objects of a list packed as values, with their keys in order", async () => {
    const rows = packedRows(tracks);
    const list = (await readFetchedBody(streamOf(rows, [1, 20, 777]), "get_tracks", "{}", false)) as object[];
    expect(list).toEqual(tracks);
    expect(list.every((item) => Object.keys(item).join() === "id,title,duration_secs,cover_art,artist,n")).toBe(true);
    expect(Object.getPrototypeOf(list[0])).toBe(Object.prototype);
  });

  it("fetches the packed reply once and reads it", async () => {
    const { fetch } = installFetchingBridge(() => ({ body, cuts: [100, 5000, 5001] }));
    await expect(invoke("get_tracks", { albumId: null })).resolves.toEqual(tracks);
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(fetch.mock.calls[0][0]).toBe("app://localhost/reply/r0");
  });

  it.each([
    ["an object", ['{"ok":{"a":[1,2],"b":"x\\ny Jóga"}}'], { a: [1, 2], b: "x\ny Jóga" }],
    ["an object cut anywhere", ['{"ok":{"a":[1', ',2],"b":"x\\', 'ny"}}'], { a: [1, 2], b: "x\ny" }],
    ["an error", ['{"err":"disk ', 'full"}'], "disk full"],
  ])("reads %s from its texts laid end to end", async (what, texts, expected) => {
    installFetchingBridge(() => ({ body: packedBody("W", texts, literalBlock), cuts: [3, 9] }));
    const read = invoke("x");
    if (what === "an error") await expect(read).rejects.toBe(expected);
    else await expect(read).resolves.toEqual(expected);
  });

  it("replaces bytes that are not UTF-8 as a decoder of the whole text would", async () => {
    // The shell keeps such bytes as they are; the two texts must read as one.
    const text = new Uint8Array([...new TextEncoder().encode('{"ok":"a'), 0xe2, 0x82, ...new TextEncoder().encode('b"}')]);
    installFetchingBridge(() => ({ body: packedBytes("W", [text.subarray(0, 9), text.subarray(9)], literalBlock) }));
    await expect(invoke("x")).resolves.toBe(new TextDecoder().decode(text).slice(7, -2));
  });

  it.each([
    ["the reply is gone", () => new Uint8Array(0)],
    ["the reply ends early", () => body.slice(0, body.length - 1)],
    ["the reply ends within its head", () => body.slice(0, 3)],
    ["the reply ends within a block head", () => body.slice(0, BODY_HEAD + 4)],
    ["the reply is empty", () => new Uint8Array(0)],
    ["the reply is of no known kind", () => Uint8Array.from([0x58, ...body.slice(1)])],
    ["a block is damaged", () => body.map((byte, i) => (i > 20 && i < 60 ? byte ^ 0x5a : byte))],
    ["a block says a huge text", () => withTextSize(body, 0x7fffffff)],
    ["a block says a gibibyte of text", () => withTextSize(body, 2 ** 30)],
    ["a block is not JSON", () => packedBody("L", ['{"id":1}', "{2"])],
    ["an object is short of a value", () => rowsBody(['"id","title"', "n1a1n1\n1a2\n", ""])],
    ["a key would set the prototype", () => rowsBody(['"id","__proto__"', 'n1k\n1\n{"polluted":true}', ""])],
    ["values come without keys", () => packedBody("S", [])],
    ["the keys are none", () => rowsBody(["", "n1n1\n12\n", ""])],
    ["a run of rows lacks its second text", () => rowsBody(['"id"', "n1\n1\n"])],
    ["rows have no codes", () => rowsBody(['"id"', "1,2", ""])],
    ["a code is unknown", () => rowsBody(['"id","title"', "n1x2\n1ab\n", ""])],
    ["an integer is no integer", () => rowsBody(['"id","title"', "n1n2\n11.\n", ""])],
    ["the ASCII part is short", () => rowsBody(['"id","title"', "n1a5\n1ab\n", ""])],
    ["the ASCII part is long", () => rowsBody(['"id","title"', "n1a1\n1ab\n", ""])],
    ["the second text is short", () => rowsBody(['"id","title"', "n1u5\n1\n", "ab"])],
    ["the second text is long", () => rowsBody(['"id","title"', "n1u1\n1\n", "ab"])],
    ["a kept value is missing", () => rowsBody(['"id","title"', "kk\n\n1", ""])],
    ["a string is named before it came", () => rowsBody(['"id","title"', "r0a1\nx\n", ""])],
    ["a kept value is left over", () => rowsBody(['"id","title"', "n1a2\n1ab\n3", ""])],  ])("rejects with a plain string when %s", async (what, reply) => {
    const { post } = installFetchingBridge(() => ({ body: reply() }));
    if (what === "the reply is gone") {
      post.mockImplementation(async () => JSON.stringify({ fetch: "gone" }));
    }
    const error = await invoke("get_tracks").catch((e) => e);
    expect(typeof error).toBe("string");
    expect(error).not.toBe("");
  });

  it.each([
    ["a list", body],
    ["a list of rows", packedRows(tracks)],
  ])("rejects with a plain string %s cut at a block's end, with a block twice, or with bytes after it", async (_, reply) => {
    const head = reply.subarray(0, BODY_HEAD);
    const blocks = blocksOf(reply);
    const spoiled: [string, Uint8Array][] = [
      // Each block's end but the last: the blocks before it are whole.
      ...blocks
        .slice(0, -1)
        .map((_, i): [string, Uint8Array] => [`cut after block ${i}`, joinBytes(head, ...blocks.slice(0, i + 1))]),
      ["block 5 twice", joinBytes(head, ...blocks.slice(0, 6), blocks[5], ...blocks.slice(6))],
      ["the last block twice", joinBytes(head, ...blocks, blocks.at(-1)!)],
      ["blocks 1 and 2 again after the end", joinBytes(head, ...blocks, blocks[1], blocks[2])],
      ["a byte after the end", joinBytes(head, ...blocks, new Uint8Array(1))],
    ];
    for (const [what, bytes] of spoiled) {
      const error = await readFetchedBody(streamOf(bytes, [1, 2, 5, 9, 5000]), "get_tracks", "{}", false).catch((e) => e);
      expect.soft(typeof error, what).toBe("string");
    }
  });

  it("takes no memory for more text than a block's packed bytes can make", async () => {
    // A gibibyte said by a block of a few hundred bytes: the array for it is refused
    // here, so a reader that tried to make it shows without taking the memory.
    const made: number[] = [];
    const real = Uint8Array;
    vi.stubGlobal(
      "Uint8Array",
      new Proxy(real, {
        construct(target, args, newTarget) {
          if (typeof args[0] === "number" && args[0] > 2 ** 24) {
            made.push(args[0]);
            throw new RangeError("no array that big here");
          }
          return Reflect.construct(target, args, newTarget);
        },
      }),
    );
    const error = await readFetchedBody(streamOf(withTextSize(body, 2 ** 30)), "get_tracks", "{}", false).catch((e) => e);
    vi.unstubAllGlobals();
    expect(made).toEqual([]);
    expect(typeof error).toBe("string");
  });

  it("reads a block packed as tightly as LZ4 packs", async () => {
    // A mebibyte of one character: about 255 bytes of text for each packed byte.
    const text = "a".repeat(2 ** 20);
    const reply = packedBody("W", [`{"ok":"${text}"}`]);
    expect(blocksOf(reply)[0].length * 250).toBeLessThan(text.length);
    await expect(readFetchedBody(streamOf(reply), "x", "{}", false)).resolves.toBe(text);
  });

  it("rejects with a plain string when the fetch itself fails", async () => {
    installFetchingBridge(() => ({ body }));
    vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new TypeError("Load failed"))));
    await expect(invoke("get_tracks")).rejects.toBe("Load failed");
  });

  it("reuses the value of an unchanged reply and reads a changed one, wherever it changed", async () => {
    const changedEarly = [{ id: 0 }, ...tracks.slice(1)];
    const changedLate = [...tracks.slice(0, -1), { id: -1 }];
    const shorter = tracks.slice(0, -1);
    let reply = body;
    // The pieces come cut elsewhere each time, as they do from the engine.
    let fetches = 0;
    const cuts = () => (fetches++ % 2 === 0 ? [5000, 20000, 60000] : [1, 4999, 5001, 33333, 60001]);
    const { fetch } = installFetchingBridge(() => ({ body: reply, cuts: cuts() }));
    const first = await invokeReusing("get_tracks", { albumId: null });
    expect(await invokeReusing("get_tracks", { albumId: null })).toBe(first);
    for (const changed of [changedEarly, changedLate, shorter]) {
      reply = packedList(changed);
      const value = await invokeReusing("get_tracks", { albumId: null });
      expect(value).toEqual(changed);
      expect(await invokeReusing("get_tracks", { albumId: null })).toBe(value);
    }
    // A reply cut short is never taken for the kept one it starts like.
    reply = reply.slice(0, -1);
    await expect(invokeReusing("get_tracks", { albumId: null })).rejects.toBeTypeOf("string");
    // Another call of the same command reads afresh.
    reply = body;
    expect(await invokeReusing("get_tracks", { albumId: 7 })).not.toBe(first);
    expect(fetch).toHaveBeenCalledTimes(10);
  });

  it("finds a reply unchanged that comes while the last one of the same call is still being read", async () => {
    // The page's start asks for the albums twice at once; the second must stay the
    // list already shown, not a copy that everything showing it works out again.
    const cuts = Array.from({ length: 20 }, (_, i) => i * 1500);
    let replies = 0;
    installFetchingBridge(() => ({ body: replies++ === 2 ? body.slice(0, -1) : body, cuts }));
    const args = { artistId: null };
    const [first, second] = await Promise.all([invokeReusing("get_albums", args), invokeReusing("get_albums", args)]);
    expect(first).toEqual(tracks);
    expect(second).toBe(first);
    // One that fails leaves the next to read its own.
    const [failed, next] = await Promise.allSettled([
      invokeReusing("get_albums", { artistId: 3 }),
      invokeReusing("get_albums", { artistId: 3 }),
    ]);
    expect(failed.status).toBe("rejected");
    expect(next).toEqual({ status: "fulfilled", value: tracks });
    expect((next as PromiseFulfilledResult<unknown>).value).not.toBe(first);
  });

  it("lets other tasks run while it reads a big reply", async () => {
    let clock = performance.now();
    vi.spyOn(performance, "now").mockImplementation(() => (clock += 1));
    const pieces = streamOf(body, Array.from({ length: 40 }, (_, i) => i * 2000));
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
      await readFetchedBody(pieces, "get_tracks", "{}", false);
    } finally {
      reading = false;
      other.port1.close();
    }
    expect(ticks).toBeGreaterThan(0);
  });

  it.runIf(aside)("unpacks in the worker, one port a reply", async () => {
    const served = workers.served;
    installFetchingBridge(() => ({ body: packedRows(tracks), cuts: [3000] }));
    await expect(invoke("get_tracks")).resolves.toEqual(tracks);
    await expect(invoke("get_tracks")).resolves.toEqual(tracks);
    expect(workers.served).toBe(served + 2);
  });

  it.runIf(aside)("moves the bytes to the worker rather than copying them, and gets them back to compare", async () => {
    const chunks: Uint8Array[] = [];
    const stream = new ReadableStream<Uint8Array>({
      start(controller) {
        for (let at = 0; at < body.length; at += 4000) {
          chunks.push(body.slice(at, at + 4000));
          controller.enqueue(chunks.at(-1)!);
        }
        controller.close();
      },
    });
    const first = await readFetchedBody(stream, "get_tracks", '{"moved":true}', true);
    expect(first).toEqual(tracks);
    expect(chunks.filter((chunk) => chunk.byteLength > 0)).toEqual([]);
    // A piece that shares its buffer cannot move without the rest: it is copied.
    expect(await readFetchedBody(streamOf(body, [3000, 3001]), "get_tracks", '{"moved":true}', true)).toBe(first);
    const shared = new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(body.subarray(0, 5000));
        controller.enqueue(body.subarray(5000));
        controller.close();
      },
    });
    expect(await readFetchedBody(shared, "get_tracks", '{"moved":false}', true)).toEqual(tracks);
    expect(body.byteLength).toBeGreaterThan(0);
  });

  it.runIf(aside)("rejects with a plain string when the worker dies mid-reply", async () => {
    installFetchingBridge(() => ({ body }));
    workers.answer = false;
    const read = invoke("get_tracks");
    await new Promise((later) => setTimeout(later, 10));
    for (const worker of workers.live) worker.die();
    await expect(read).rejects.toBeTypeOf("string");
    // Later replies are unpacked on the page.
    workers.answer = true;
    const served = workers.served;
    await expect(invoke("get_tracks")).resolves.toEqual(tracks);
    expect(workers.served).toBe(served);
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
