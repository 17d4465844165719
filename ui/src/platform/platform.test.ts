import { afterEach, describe, expect, it, vi } from "vitest";
import { encodePathSegment, invoke, openFolderDialog, toAssetUrl, type InvokeArgs } from ".";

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
