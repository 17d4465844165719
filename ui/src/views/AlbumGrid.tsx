import { memo } from "react";
import { Play } from "lucide-react";
import type { Album, Track } from "../types";
import { invoke } from "../platform";
import { playerStore } from "../stores/player";
import { CoverArt } from "../components/CoverArt";
import { EmptyState } from "./ListHeader";
import { albumCardLine } from "./viewText";
import { useGridWindow, type GridLayout } from "./gridWindow";

export interface AlbumGridProps {
  albums: Album[];
  onAlbumClick: (album: Album) => void;
}

/** Plays an album from its first track in the back end's order. */
export async function playAlbumTracks(albumId: number): Promise<void> {
  const tracks = await invoke<Track[]>("get_album_tracks", { albumId });
  if (tracks.length > 0) playerStore.getState().setQueue(tracks, 0);
}

const gridLayout: GridLayout = {
  minCardWidth: 160,
  gap: 16,
  padding: 24,
  // A square cover over a three-line caption.
  estimateHeight: (width) => width + 80,
};

export const AlbumGrid = memo(function AlbumGrid({ albums, onAlbumClick }: AlbumGridProps) {
  const { scrollerRef, onScroll, first, last, topSpace, bottomSpace } = useGridWindow(albums.length, gridLayout);
  if (albums.length === 0) {
    return <EmptyState title="No albums found" hint="Add a music folder to get started" />;
  }
  return (
    <div ref={scrollerRef} className="h-full overflow-y-auto" onScroll={onScroll}>
      <div
        className="grid grid-cols-[repeat(auto-fill,minmax(160px,1fr))] gap-4 p-6"
        style={{ paddingTop: 24 + topSpace, paddingBottom: 24 + bottomSpace }}
      >
        {albums.slice(first, last).map((album) => (
          <AlbumCard key={album.id} album={album} onAlbumClick={onAlbumClick} />
        ))}
      </div>
    </div>
  );
});

const AlbumCard = memo(function AlbumCard({ album, onAlbumClick }: { album: Album; onAlbumClick: (a: Album) => void }) {
  return (
    <div
      data-card
      data-album-id={album.id}
      className="group cursor-pointer overflow-hidden rounded-xl bg-zinc-800/50 transition-all hover:scale-[1.02] hover:bg-zinc-800"
      onClick={() => onAlbumClick(album)}
    >
      <div className="relative aspect-square">
        <CoverArt src={album.cover_art} title={album.title} size="lg" className="absolute inset-0 h-full w-full" />
        <button
          type="button"
          aria-label={`Play ${album.title}`}
          className="absolute inset-0 flex items-center justify-center bg-black/40 opacity-0 transition-opacity group-hover:opacity-100"
          onClick={(event) => {
            event.stopPropagation();
            playAlbumTracks(album.id).catch((error) => console.error(error));
          }}
        >
          <span className="flex h-10 w-10 items-center justify-center rounded-full bg-orange-600 shadow-lg">
            <Play size={18} className="ml-0.5 text-white" fill="white" />
          </span>
        </button>
      </div>
      <div className="p-3">
        <p className="truncate text-sm font-medium leading-tight text-zinc-100">{album.title}</p>
        <p className="mt-0.5 truncate text-xs text-zinc-400">{album.artist_name ?? "Unknown Artist"}</p>
        <p className="mt-1 text-xs text-zinc-600">{albumCardLine(album)}</p>
      </div>
    </div>
  );
});
