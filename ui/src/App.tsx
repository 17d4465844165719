import { useCallback, useEffect, useRef, useState } from "react";
import { RefreshCw, Search, Settings, X } from "lucide-react";
import { Logo } from "./components/Logo";
import { MainContent } from "./MainContent";
import { PlayerBar } from "./components/PlayerBar";
import { Sidebar } from "./components/Sidebar";
import { afterNextFrame } from "./lib/frames";
import { libraryStore, useLibraryStore } from "./stores/library";
import type { Album, Track, ViewName } from "./types";

// One empty list for every view but an album's, so a click on the view already
// shown changes no state and draws nothing again.
const NO_TRACKS: Track[] = [];

// How long the tracks wait for the frame that shows the albums in a page that draws
// none (a hidden window).
const TRACKS_AFTER_ALBUMS_MOST_MS = 250;

function albumsDrawn(): Promise<unknown> {
  return Promise.race([afterNextFrame(), new Promise((done) => setTimeout(done, TRACKS_AFTER_ALBUMS_MOST_MS))]);
}

/**
 * Loads the folders, then the three lists. The tracks are asked for once the albums
 * have been drawn: a big library's tracks, read while its album grid is drawn for the
 * first time, would hold the page for both at once, and a click would wait for both.
 */
async function loadLibrary(): Promise<void> {
  const library = libraryStore.getState();
  await library.loadWatchedFolders();
  const albums = library.loadAlbums();
  const tracks = albums
    .catch(() => undefined)
    .then(albumsDrawn)
    .then(() => library.loadTracks());
  await Promise.all([albums, library.loadArtists(), tracks]);
}

function SearchBox() {
  const searchQuery = useLibraryStore((s) => s.searchQuery);
  const { search, clearSearch } = libraryStore.getState();
  return (
    <div className="relative w-40">
      <Search size={12} className="pointer-events-none absolute top-1/2 left-2.5 -translate-y-1/2 text-zinc-500" />
      <input
        type="text"
        value={searchQuery}
        placeholder="Search..."
        className="w-full rounded-full border border-zinc-700 bg-zinc-800 px-6 py-1 text-xs text-zinc-200 placeholder-zinc-500 outline-none focus:border-orange-500"
        onChange={(e) => void search(e.target.value)}
      />
      {searchQuery !== "" && (
        <button
          type="button"
          aria-label="Clear search"
          className="absolute top-1/2 right-1.5 -translate-y-1/2 text-zinc-500 hover:text-zinc-300"
          onClick={clearSearch}
        >
          <X size={12} />
        </button>
      )}
    </div>
  );
}

function LibraryCounts() {
  const tracks = useLibraryStore((s) => s.tracks.length);
  const albums = useLibraryStore((s) => s.albums.length);
  const artists = useLibraryStore((s) => s.artists.length);
  // Counts of lists still on their way would read as an empty library.
  const known = useLibraryStore((s) => s.loaded.tracks && s.loaded.albums && s.loaded.artists);
  if (!known) return null;
  return (
    <span className="text-xs text-zinc-500">
      {tracks} tracks · {albums} albums · {artists} artists
    </span>
  );
}

function RescanButton() {
  const isScanning = useLibraryStore((s) => s.isScanning);
  const scanCount = useLibraryStore((s) => s.scanCount);
  return (
    <button
      type="button"
      title="Rescan library"
      disabled={isScanning}
      className="flex items-center gap-1.5 rounded-lg px-2 py-1 text-xs text-zinc-400 transition-colors hover:bg-zinc-800 hover:text-zinc-200 disabled:opacity-50"
      onClick={() => void libraryStore.getState().scanLibrary()}
    >
      <RefreshCw size={12} className={isScanning ? "animate-spin" : ""} />
      {isScanning ? `${scanCount}...` : "Rescan"}
    </button>
  );
}

export default function App() {
  const [currentView, setCurrentView] = useState<ViewName>("albums");
  const [selectedAlbum, setSelectedAlbum] = useState<Album | null>(null);
  const [albumTracks, setAlbumTracks] = useState<Track[]>(NO_TRACKS);
  const initialViewChosen = useRef(false);

  const onViewChange = useCallback((view: ViewName) => {
    setCurrentView(view);
    if (view !== "album-detail") {
      setSelectedAlbum(null);
      setAlbumTracks(NO_TRACKS);
    }
  }, []);

  useEffect(() => {
    // Failures are left unhandled on purpose: the page shows nothing for them.
    void loadLibrary().then(() => {
      if (initialViewChosen.current) return;
      initialViewChosen.current = true;
      // The folders as they are now, once every load has finished.
      setCurrentView(libraryStore.getState().watchedFolders.length === 0 ? "settings" : "albums");
    });
  }, []);

  const onSettings = currentView === "settings";
  return (
    <div className="flex h-screen flex-col overflow-hidden bg-zinc-950">
      <header className="flex shrink-0 items-center gap-3 border-b border-zinc-800 bg-zinc-900/50 px-4 py-2">
        <div className="flex w-56 shrink-0 items-center justify-start gap-2">
          <div className="h-8 w-8 overflow-hidden rounded-lg">
            <Logo size={32} className="h-full w-full" />
          </div>
          <SearchBox />
        </div>
        <div className="flex-1" />
        <div className="flex items-center gap-3">
          <LibraryCounts />
          <RescanButton />
          <button
            type="button"
            title="Settings"
            className={`rounded-lg p-1.5 transition-colors ${
              onSettings ? "bg-orange-600/20 text-orange-400" : "text-zinc-400 hover:bg-zinc-800 hover:text-zinc-200"
            }`}
            onClick={() => onViewChange("settings")}
          >
            <Settings size={16} />
          </button>
        </div>
      </header>
      <div className="flex min-h-0 flex-1 overflow-hidden">
        <Sidebar currentView={currentView} onViewChange={onViewChange} />
        <main className="min-h-0 flex-1 overflow-hidden">
          <MainContent
            currentView={currentView}
            onViewChange={onViewChange}
            selectedAlbum={selectedAlbum}
            albumTracks={albumTracks}
            setSelectedAlbum={setSelectedAlbum}
            setAlbumTracks={setAlbumTracks}
          />
        </main>
      </div>
      <PlayerBar />
    </div>
  );
}
