import type { Album, Track } from "../types";
import { playerStore } from "../stores/player";
import { CoverArt } from "../components/CoverArt";
import { TrackTable } from "../components/TrackTable";
import { albumPageLine } from "../lib/viewText";
import { PlayPill } from "./ListHeader";

export interface AlbumPageProps {
  album: Album;
  tracks: Track[];
  scrollToTrackId?: number | null;
}

export function AlbumPage({ album, tracks, scrollToTrackId }: AlbumPageProps) {
  // Plays in the order received, whatever order the table below is sorted in.
  const playAlbum = () => {
    if (tracks.length > 0) playerStore.getState().setQueue(tracks, 0);
  };
  return (
    <div className="flex h-full flex-col overflow-hidden">
      <div className="flex shrink-0 items-end gap-5 border-b border-zinc-800 bg-gradient-to-b from-zinc-800/20 to-transparent px-6 py-5">
        <div className="h-28 w-28 shrink-0 overflow-hidden rounded-lg shadow-2xl">
          <CoverArt src={album.cover_art} title={album.title} size="xl" className="h-full w-full" />
        </div>
        <div className="mb-1 min-w-0">
          <p className="mb-1 text-xs uppercase tracking-widest text-zinc-500">Album</p>
          <h1 className="text-2xl font-bold leading-tight text-zinc-100">{album.title}</h1>
          <p className="mt-1 text-sm text-zinc-400">{albumPageLine(album)}</p>
          <PlayPill label="Play Album" onClick={playAlbum} className="mt-3 px-5" />
        </div>
      </div>
      <div className="min-h-0 flex-1">
        <TrackTable tracks={tracks} showArtist={false} showAlbum={false} scrollToTrackId={scrollToTrackId} />
      </div>
    </div>
  );
}
