import { describe, expect, it } from "vitest";
import { createLibraryStore, initialLibraryData, type LibraryList, type LibraryState } from "./library";
import { deferred, fakeBackend } from "../test/fakeBackend";

const album = { id: 1, title: "A" };
const replies = {
  get_artists: [{ id: 7, name: "X" }],
  get_albums: [album],
  get_tracks: [{ id: 3, title: "T" }],
  get_watched_folders: ["/music"],
  add_watched_folder: 12,
  remove_watched_folder: null,
  scan_library: 30,
  search_tracks: [{ id: 3, title: "T" }],
};

function setup(overrides: Record<string, unknown> = {}) {
  const backend = fakeBackend({ ...replies, ...overrides });
  const store = createLibraryStore(backend.invoke);
  return { backend, store, state: () => store.getState() };
}

describe("library actions send their commands", () => {
  it.each<[string, (s: LibraryState) => Promise<void>, string, Record<string, unknown>, Partial<LibraryState>]>([
    ["loadArtists", (s) => s.loadArtists(), "get_artists", {}, { artists: replies.get_artists as never }],
    ["loadAlbums()", (s) => s.loadAlbums(), "get_albums", { artistId: null }, { albums: replies.get_albums as never }],
    ["loadAlbums(4)", (s) => s.loadAlbums(4), "get_albums", { artistId: 4 }, {}],
    ["loadTracks()", (s) => s.loadTracks(), "get_tracks", { albumId: null, artistId: null }, { tracks: replies.get_tracks as never }],
    ["loadTracks(undefined, 2)", (s) => s.loadTracks(undefined, 2), "get_tracks", { albumId: null, artistId: 2 }, {}],
    ["loadTracks(5, null)", (s) => s.loadTracks(5, null), "get_tracks", { albumId: 5, artistId: null }, {}],
    ["loadWatchedFolders", (s) => s.loadWatchedFolders(), "get_watched_folders", {}, { watchedFolders: ["/music"] }],
    ["search", (s) => s.search(" a "), "search_tracks", { query: " a " }, { searchQuery: " a ", searchResults: replies.search_tracks as never }],
  ])("%s", async (_, act, cmd, args, expected) => {
    const { backend, store, state } = setup();
    await act(state());
    expect(backend.calls).toEqual([{ cmd, args }]);
    expect(store.getState()).toMatchObject(expected);
  });

  it("keeps each reply as received", async () => {
    const { state } = setup();
    await state().loadAlbums();
    expect(state().albums).toBe(replies.get_albums);
  });

  it("asks to keep an unchanged reply only for the library's three lists", async () => {
    const options = new Map<string, unknown>();
    const store = createLibraryStore(async <T,>(cmd: string, _args?: Record<string, unknown>, opts?: unknown) => {
      options.set(cmd, opts);
      return [] as T;
    });
    const s = store.getState();
    await Promise.all([s.loadArtists(), s.loadAlbums(), s.loadTracks(), s.loadWatchedFolders(), s.search("a")]);
    expect(Object.fromEntries(options)).toEqual({
      get_artists: { reuseUnchanged: true },
      get_albums: { reuseUnchanged: true },
      get_tracks: { reuseUnchanged: true },
      get_watched_folders: undefined,
      search_tracks: undefined,
    });
  });

  it("keeps the same action functions across changes", async () => {
    const { state } = setup();
    const before = state();
    await state().loadArtists();
    state().requestOpenAlbum(1, 2);
    for (const key of Object.keys(before) as (keyof LibraryState)[]) {
      if (typeof before[key] === "function") expect(state()[key]).toBe(before[key]);
    }
  });

  it("sets and clears the pending album open", () => {
    const { state, backend } = setup();
    state().requestOpenAlbum(4, 9);
    expect(state().pendingAlbumOpen).toEqual({ albumId: 4, highlightTrackId: 9 });
    state().requestOpenAlbum(5, 1);
    expect(state().pendingAlbumOpen).toEqual({ albumId: 5, highlightTrackId: 1 });
    state().clearPendingAlbumOpen();
    expect(state().pendingAlbumOpen).toBeNull();
    expect(backend.calls).toEqual([]);
  });
});

describe("a list counts as loaded once its first reply has come", () => {
  const loads: [LibraryList, string, (s: LibraryState) => Promise<void>][] = [
    ["artists", "get_artists", (s) => s.loadArtists()],
    ["albums", "get_albums", (s) => s.loadAlbums()],
    ["tracks", "get_tracks", (s) => s.loadTracks()],
    ["watchedFolders", "get_watched_folders", (s) => s.loadWatchedFolders()],
  ];

  it.each(loads)("%s: not before it, and the reply with the mark in one change", async (list, cmd, act) => {
    const { backend, store, state } = setup();
    backend.hold(cmd);
    const done = act(state());
    expect(state().loaded).toEqual(initialLibraryData.loaded);
    const changes: LibraryState[] = [];
    store.subscribe((s) => changes.push(s));
    backend.release(() => true, { value: [] });
    await done;
    expect(changes).toHaveLength(1);
    expect(changes[0][list]).toEqual([]);
    expect(changes[0].loaded).toEqual({ ...initialLibraryData.loaded, [list]: true });
  });

  it.each(loads)("%s: a failed first reply marks it too, keeps the list and passes the error on", async (list, cmd, act) => {
    const { state } = setup({ [cmd]: () => { throw "database is locked"; } });
    const before = state()[list];
    await expect(act(state())).rejects.toBe("database is locked");
    expect(state()[list]).toBe(before);
    expect(state().loaded).toEqual({ ...initialLibraryData.loaded, [list]: true });
  });
});

describe("scans and folders", () => {
  function trace(store: ReturnType<typeof setup>["store"]) {
    const seen: [boolean, number][] = [];
    store.subscribe((s, prev) => {
      if (s.isScanning !== prev.isScanning || s.scanCount !== prev.scanCount) seen.push([s.isScanning, s.scanCount]);
    });
    return seen;
  }

  it("addFolder scans, then reloads folders and lists in order", async () => {
    const { backend, store, state } = setup();
    const seen = trace(store);
    await state().addFolder("/new");
    expect(backend.calls[0]).toEqual({ cmd: "add_watched_folder", args: { path: "/new" } });
    expect(backend.commands()).toEqual(["add_watched_folder", "get_watched_folders", "get_artists", "get_albums", "get_tracks"]);
    expect(seen).toEqual([[true, 0], [true, 12], [false, 12]]);
    expect(state()).toMatchObject({ watchedFolders: ["/music"], albums: replies.get_albums });
  });

  it("scanLibrary reloads the lists but not the folders", async () => {
    const { backend, store, state } = setup();
    const seen = trace(store);
    await state().scanLibrary();
    expect(backend.calls[0]).toEqual({ cmd: "scan_library", args: {} });
    expect(backend.commands()).toEqual(["scan_library", "get_artists", "get_albums", "get_tracks"]);
    expect(seen).toEqual([[true, 0], [true, 30], [false, 30]]);
  });

  it("removeFolder reloads everything and leaves the scan state alone", async () => {
    const { backend, store, state } = setup({ get_watched_folders: [] });
    store.setState({ scanCount: 5 });
    await state().removeFolder("/music");
    expect(backend.calls[0]).toEqual({ cmd: "remove_watched_folder", args: { path: "/music" } });
    expect(backend.commands()).toEqual(["remove_watched_folder", "get_watched_folders", "get_artists", "get_albums", "get_tracks"]);
    expect(state()).toMatchObject({ watchedFolders: [], isScanning: false, scanCount: 5 });
  });

  it.each<[string, (s: LibraryState) => Promise<void>, Record<string, unknown>, string[], number]>([
    ["addFolder, command fails", (s) => s.addFolder("/x"), { add_watched_folder: () => { throw "Scan failed"; } }, ["add_watched_folder"], 0],
    ["addFolder, a reload fails", (s) => s.addFolder("/x"), { get_artists: () => { throw "Scan failed"; } }, ["add_watched_folder", "get_watched_folders", "get_artists"], 12],
    ["scanLibrary, command fails", (s) => s.scanLibrary(), { scan_library: () => { throw "Scan failed"; } }, ["scan_library"], 0],
    ["scanLibrary, a reload fails", (s) => s.scanLibrary(), { get_albums: () => { throw "Scan failed"; } }, ["scan_library", "get_artists", "get_albums"], 30],
  ])("%s: the error reaches the caller and scanning ends", async (_, act, overrides, commands, count) => {
    const { backend, state } = setup(overrides);
    await expect(act(state())).rejects.toBe("Scan failed");
    expect(backend.commands()).toEqual(commands);
    expect(state()).toMatchObject({ isScanning: false, scanCount: count });
  });

  it("removeFolder stops at the first failure", async () => {
    const { backend, state } = setup({ get_watched_folders: () => { throw "db locked"; } });
    await expect(state().removeFolder("/music")).rejects.toBe("db locked");
    expect(backend.commands()).toEqual(["remove_watched_folder", "get_watched_folders"]);
  });
});

describe("search", () => {
  it.each(["", "   ", "\t\n"])("blank text %j sends nothing and empties the results", async (text) => {
    const { backend, store, state } = setup();
    store.setState({ searchResults: [{ id: 1 } as never] });
    await state().search(text);
    expect(backend.calls).toEqual([]);
    expect(state()).toMatchObject({ searchQuery: text, searchResults: [] });
  });

  it("clearSearch empties both fields in one change", () => {
    const { store, state } = setup();
    store.setState({ searchQuery: "ab", searchResults: [{ id: 1 } as never] });
    let changes = 0;
    store.subscribe(() => changes++);
    state().clearSearch();
    expect(changes).toBe(1);
    expect(state()).toMatchObject({ searchQuery: "", searchResults: [] });
  });

  it("a rejected search keeps the new text and the old results", async () => {
    const old = [{ id: 1 } as never];
    const { store, state } = setup({ search_tracks: () => { throw "bad"; } });
    store.setState({ searchResults: old });
    await expect(state().search("x")).rejects.toBe("bad");
    expect(state().searchQuery).toBe("x");
    expect(state().searchResults).toBe(old);
  });

  it("a late reply never overwrites a newer query, a blank box or a cleared one", async () => {
    const pending = new Map<string, ReturnType<typeof deferred>>();
    const { state } = setup({
      search_tracks: (args: Record<string, unknown>) => {
        const d = deferred();
        pending.set(args.query as string, d);
        return d.promise;
      },
    });
    const a = state().search("a");
    const ab = state().search("ab");
    pending.get("ab")!.resolve([{ id: 2 }]);
    await ab;
    pending.get("a")!.resolve([{ id: 1 }]);
    await a;
    expect(state().searchResults).toEqual([{ id: 2 }]);

    const abc = state().search("abc");
    await state().search(" ");
    pending.get("abc")!.resolve([{ id: 3 }]);
    await abc;
    expect(state()).toMatchObject({ searchQuery: " ", searchResults: [] });

    const x = state().search("x");
    state().clearSearch();
    pending.get("x")!.resolve([{ id: 4 }]);
    await x;
    expect(state()).toMatchObject({ searchQuery: "", searchResults: [] });
  });
});
