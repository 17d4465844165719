import { useCallback, useEffect, useRef, useState } from "react";
import type { Album, Artist, Track, ViewName } from "./types";
import { invoke } from "./platform";
import { libraryStore, useLibraryStore } from "./stores/library";
import { TrackTable } from "./components/TrackTable";
import { AlbumGrid } from "./views/AlbumGrid";
import { AlbumPage } from "./views/AlbumPage";
import { ArtistGrid } from "./views/ArtistGrid";
import { ArtistPage } from "./views/ArtistPage";
import { QueueView } from "./views/QueueView";
import { SettingsView } from "./views/SettingsView";
import { SearchResults } from "./views/SearchResults";
import { ListHeader } from "./views/ListHeader";

export interface MainContentProps {
  currentView: ViewName;
  onViewChange: (view: ViewName) => void;
  selectedAlbum: Album | null;
  albumTracks: Track[];
  setSelectedAlbum: (album: Album | null) => void;
  setAlbumTracks: (tracks: Track[]) => void;
}

interface OpenedArtist {
  artist: Artist;
  albums: Album[];
}

// Commands of the navigation fail silently for the user; the console keeps the reason.
function logFailure(error: unknown) {
  console.error(error);
}

export function MainContent(props: MainContentProps) {
  const { currentView, selectedAlbum, albumTracks } = props;
  const artists = useLibraryStore((s) => s.artists);
  const albums = useLibraryStore((s) => s.albums);
  const tracks = useLibraryStore((s) => s.tracks);
  const loaded = useLibraryStore((s) => s.loaded);
  const searchQuery = useLibraryStore((s) => s.searchQuery);
  const pendingAlbumOpen = useLibraryStore((s) => s.pendingAlbumOpen);

  // The artist and its albums change together, so a page never shows one artist's
  // header over another's albums.
  const [openedArtist, setOpenedArtist] = useState<OpenedArtist | null>(null);
  const [albumScrollTarget, setAlbumScrollTarget] = useState<number | null>(null);

  // The handlers below are stable, so memoised lists do not redraw when this renders;
  // they read the latest properties through this ref.
  const propsRef = useRef(props);
  propsRef.current = props;

  // Every open takes a ticket; only the newest open may change the view, so opening
  // things quickly ends on the last one clicked whatever order the replies come in.
  const latestOpen = useRef(0);

  const showAlbum = useCallback(async (ticket: number, album: Album, scrollTarget: number | null) => {
    const albumTracks = await invoke<Track[]>("get_album_tracks", { albumId: album.id });
    if (ticket !== latestOpen.current) return;
    const { setSelectedAlbum, setAlbumTracks, onViewChange } = propsRef.current;
    setSelectedAlbum(album);
    setAlbumTracks(albumTracks);
    setAlbumScrollTarget(scrollTarget);
    onViewChange("album-detail");
  }, []);

  const showAlbumById = useCallback(
    async (ticket: number, id: number, scrollTarget: number | null) => {
      const album = await invoke<Album | null>("get_album_by_id", { id });
      if (album == null || ticket !== latestOpen.current) return;
      await showAlbum(ticket, album, scrollTarget);
    },
    [showAlbum],
  );

  const openAlbum = useCallback(
    (album: Album) => {
      showAlbum(++latestOpen.current, album, null).catch(logFailure);
    },
    [showAlbum],
  );

  const openAlbumById = useCallback(
    (id: number) => {
      showAlbumById(++latestOpen.current, id, null).catch(logFailure);
    },
    [showAlbumById],
  );

  const showArtist = useCallback(async (ticket: number, artist: Artist) => {
    let artistAlbums: Album[];
    try {
      artistAlbums = await invoke<Album[]>("get_albums_for_artist", { artistId: artist.id });
    } catch {
      artistAlbums = await invoke<Album[]>("get_albums", { artistId: artist.id });
    }
    if (ticket !== latestOpen.current) return;
    setOpenedArtist({ artist, albums: artistAlbums });
    propsRef.current.onViewChange("artist-detail");
  }, []);

  const openArtist = useCallback(
    (artist: Artist) => {
      showArtist(++latestOpen.current, artist).catch(logFailure);
    },
    [showArtist],
  );

  const openArtistById = useCallback(
    (id: number) => {
      const ticket = ++latestOpen.current;
      invoke<Artist | null>("get_artist_by_id", { id })
        .then((artist) => {
          if (artist != null && ticket === latestOpen.current) return showArtist(ticket, artist);
        })
        .catch(logFailure);
    },
    [showArtist],
  );

  // Every visit to a list view fetches that list anew.
  useEffect(() => {
    const library = libraryStore.getState();
    if (currentView === "albums") library.loadAlbums().catch(logFailure);
    else if (currentView === "artists") library.loadArtists().catch(logFailure);
    else if (currentView === "tracks") library.loadTracks().catch(logFailure);
  }, [currentView]);

  // The player bar asks for the playing track's album; each request is served once.
  useEffect(() => {
    if (!pendingAlbumOpen) return;
    libraryStore.getState().clearPendingAlbumOpen();
    const { albumId, highlightTrackId } = pendingAlbumOpen;
    showAlbumById(++latestOpen.current, albumId, highlightTrackId).catch(logFailure);
  }, [pendingAlbumOpen, showAlbumById]);

  if (searchQuery !== "") {
    return <SearchResults onArtistClick={openArtistById} onAlbumClick={openAlbumById} />;
  }
  switch (currentView) {
    case "album-detail":
      return selectedAlbum ? (
        <AlbumPage album={selectedAlbum} tracks={albumTracks} scrollToTrackId={albumScrollTarget} />
      ) : null;
    case "artist-detail":
      return openedArtist ? (
        <ArtistPage
          artist={openedArtist.artist}
          albums={openedArtist.albums}
          onAlbumClick={openAlbum}
          onAlbumIdClick={openAlbumById}
        />
      ) : null;
    case "albums":
      return (
        <ListView title="Albums" count={`${albums.length} albums`} loaded={loaded.albums}>
          <AlbumGrid albums={albums} onAlbumClick={openAlbum} />
        </ListView>
      );
    case "artists":
      return (
        <ListView title="Artists" count={`${artists.length} artists`} loaded={loaded.artists}>
          <ArtistGrid artists={artists} onArtistClick={openArtist} />
        </ListView>
      );
    case "tracks":
      return (
        <ListView title="All Tracks" count={`${tracks.length} tracks`} loaded={loaded.tracks}>
          <TrackTable tracks={tracks} onArtistClick={openArtistById} onAlbumClick={openAlbumById} />
        </ListView>
      );
    case "queue":
      return <QueueView />;
    case "settings":
      return <SettingsView />;
    default:
      return null;
  }
}

/**
 * A list's header over its grid or table. Until the list's first reply has come, the
 * header has no count and the area stays blank: an empty list then means "not known
 * yet", and its count or empty-library text would say the library is empty.
 */
function ListView({
  title,
  count,
  loaded,
  children,
}: {
  title: string;
  count: string;
  loaded: boolean;
  children: React.ReactNode;
}) {
  return (
    <div className="flex h-full flex-col">
      {/* A no-break space keeps the header's height while the count is unknown. */}
      <ListHeader title={title} subtitle={loaded ? count : "\u00a0"} />
      <div className="min-h-0 flex-1">{loaded && children}</div>
    </div>
  );
}

export default MainContent;
