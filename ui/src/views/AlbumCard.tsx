import { memo } from "react";
import { Play } from "lucide-react";
import type { Album, Track } from "../types";
import { invoke } from "../platform";
import { playerStore } from "../stores/player";
import { CoverArt } from "../components/CoverArt";
import { albumCardLine, artistAlbumCardLine } from "../lib/viewText";

/** Plays an album from its first track in the back end's order. */
export async function playAlbumTracks(albumId: number): Promise<void> {
  const tracks = await invoke<Track[]>("get_album_tracks", { albumId });
  if (tracks.length > 0) playerStore.getState().setQueue(tracks, 0);
}

export interface AlbumCardProps {
  album: Album;
  onAlbumClick: (album: Album) => void;
  /**
   * "grid": the albums view's card, whose play disc casts a shadow and whose caption
   * names the artist and the duration. "artist": an artist page's card, without them.
   */
  variant: "grid" | "artist";
}

/**
 * An album card of a grid. The play button lies over the whole cover even while it is
 * invisible, so a click on the cover plays the album and only the caption opens it.
 */
export const AlbumCard = memo(function AlbumCard({ album, onAlbumClick, variant }: AlbumCardProps) {
  const inGrid = variant === "grid";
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
          <span
            className={`flex h-10 w-10 items-center justify-center rounded-full bg-orange-600 ${inGrid ? "shadow-lg" : ""}`}
          >
            <Play size={18} className="ml-0.5 text-white" fill="white" />
          </span>
        </button>
      </div>
      {inGrid ? (
        <div className="p-3">
          <p className="truncate text-sm font-medium leading-tight text-zinc-100">{album.title}</p>
          <p className="mt-0.5 truncate text-xs text-zinc-400">{album.artist_name ?? "Unknown Artist"}</p>
          <p className="mt-1 text-xs text-zinc-600">{albumCardLine(album)}</p>
        </div>
      ) : (
        <div className="p-3">
          <p className="truncate text-sm font-medium text-zinc-100">{album.title}</p>
          <p className="mt-0.5 text-xs text-zinc-500">{artistAlbumCardLine(album)}</p>
        </div>
      )}
    </div>
  );
});
