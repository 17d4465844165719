import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import { invoke as platformInvoke, type InvokeOptions } from "../platform";
import { prepareSortOrders } from "../lib/trackOrder";
import type { Album, Artist, Track } from "../types";

export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>, options?: InvokeOptions) => Promise<T>;

export interface PendingAlbumOpen {
  albumId: number;
  highlightTrackId: number;
}

/** The lists that the page loads from the back end. */
export type LibraryList = "artists" | "albums" | "tracks" | "watchedFolders";

export interface LibraryState {
  artists: Artist[];
  albums: Album[];
  tracks: Track[];
  watchedFolders: string[];
  isScanning: boolean;
  scanCount: number;
  searchQuery: string;
  searchResults: Track[];
  pendingAlbumOpen: PendingAlbumOpen | null;
  /**
   * Which lists have had their first reply (a failed one included). Before it, an
   * empty list means "not known yet", not "none": nothing may show a count or an
   * empty-library text for it.
   */
  loaded: Readonly<Record<LibraryList, boolean>>;

  loadArtists(): Promise<void>;
  loadAlbums(artistId?: number | null): Promise<void>;
  loadTracks(albumId?: number | null, artistId?: number | null): Promise<void>;
  loadWatchedFolders(): Promise<void>;
  addFolder(path: string): Promise<void>;
  removeFolder(path: string): Promise<void>;
  scanLibrary(): Promise<void>;
  search(query: string): Promise<void>;
  clearSearch(): void;
  requestOpenAlbum(albumId: number, highlightTrackId: number): void;
  clearPendingAlbumOpen(): void;
}

export type LibraryData = Omit<LibraryState, {
  [K in keyof LibraryState]: LibraryState[K] extends (...args: never[]) => unknown ? K : never;
}[keyof LibraryState]>;

export const initialLibraryData: LibraryData = {
  artists: [],
  albums: [],
  tracks: [],
  watchedFolders: [],
  isScanning: false,
  scanCount: 0,
  searchQuery: "",
  searchResults: [],
  pendingAlbumOpen: null,
  loaded: { artists: false, albums: false, tracks: false, watchedFolders: false },
};

/**
 * Builds a library store whose actions call `invoke`. The page uses the single
 * instance below; tests build their own with a recording fake.
 */
export function createLibraryStore(invoke: Invoke = platformInvoke): StoreApi<LibraryState> {
  return createStore<LibraryState>()((set, get) => {
    // Only the reply of the newest search may land: a late reply of an older
    // query (or one sent before the box was cleared) would show stale results.
    let searchSeq = 0;

    const reloadLists = async () => {
      await get().loadArtists();
      await get().loadAlbums();
      await get().loadTracks();
    };

    // Runs a scan command and the reloads after it; isScanning always ends false.
    const scanning = async (run: () => Promise<number>, reload: () => Promise<void>) => {
      set({ isScanning: true, scanCount: 0 });
      try {
        set({ scanCount: await run() });
        await reload();
      } finally {
        set({ isScanning: false });
      }
    };

    const loadedWith = (list: LibraryList) => {
      const { loaded } = get();
      return loaded[list] ? loaded : { ...loaded, [list]: true };
    };

    // Stores a list's reply and marks the list loaded, in one change. A failed reply
    // marks it loaded too and leaves the list as it was, which the views then show.
    async function load<K extends LibraryList>(
      list: K,
      request: () => Promise<LibraryData[K]>,
      prepare?: (value: LibraryData[K]) => void,
    ): Promise<void> {
      let value: LibraryData[K];
      try {
        value = await request();
      } catch (error) {
        const loaded = loadedWith(list);
        if (loaded !== get().loaded) set({ loaded });
        throw error;
      }
      prepare?.(value);
      set({ [list]: value, loaded: loadedWith(list) } as Pick<LibraryState, K | "loaded">);
    }

    return {
      ...initialLibraryData,

      // The library's lists are fetched again on every visit to their view: an unchanged
      // reply stays the list already shown, so nothing showing it works again.
      loadArtists() {
        return load("artists", () => invoke<Artist[]>("get_artists", {}, { reuseUnchanged: true }));
      },
      loadAlbums(artistId) {
        const args = { artistId: artistId ?? null };
        return load("albums", () => invoke<Album[]>("get_albums", args, { reuseUnchanged: true }));
      },
      loadTracks(albumId, artistId) {
        const args = { albumId: albumId ?? null, artistId: artistId ?? null };
        // With the sort orders of the list worked out ahead of the clicks that show them.
        return load("tracks", () => invoke<Track[]>("get_tracks", args, { reuseUnchanged: true }), prepareSortOrders);
      },
      loadWatchedFolders() {
        return load("watchedFolders", () => invoke<string[]>("get_watched_folders", {}));
      },

      addFolder(path) {
        return scanning(
          () => invoke<number>("add_watched_folder", { path }),
          async () => {
            await get().loadWatchedFolders();
            await reloadLists();
          },
        );
      },
      async removeFolder(path) {
        await invoke("remove_watched_folder", { path });
        await get().loadWatchedFolders();
        await reloadLists();
      },
      scanLibrary() {
        return scanning(() => invoke<number>("scan_library", {}), reloadLists);
      },

      async search(query) {
        const seq = ++searchSeq;
        set({ searchQuery: query });
        if (query.trim() === "") {
          set({ searchResults: [] });
          return;
        }
        const results = await invoke<Track[]>("search_tracks", { query });
        if (seq === searchSeq) set({ searchResults: results });
      },
      clearSearch() {
        ++searchSeq;
        set({ searchQuery: "", searchResults: [] });
      },

      requestOpenAlbum(albumId, highlightTrackId) {
        set({ pendingAlbumOpen: { albumId, highlightTrackId } });
      },
      clearPendingAlbumOpen() {
        set({ pendingAlbumOpen: null });
      },
    };
  });
}

export const libraryStore = createLibraryStore();

/**
 * Reads the library store in a component. Pass a narrow selector so the component
 * renders again only when what it reads changes.
 */
export function useLibraryStore(): LibraryState;
export function useLibraryStore<T>(selector: (state: LibraryState) => T): T;
export function useLibraryStore<T>(selector?: (state: LibraryState) => T) {
  return useStore(libraryStore, selector ?? ((s: LibraryState) => s as unknown as T));
}
