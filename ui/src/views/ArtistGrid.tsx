import { memo, useEffect, useState } from "react";
import { ChevronRight, MicVocal, Play } from "lucide-react";
import type { Artist, ArtistImages, Track } from "../types";
import { invoke } from "../platform";
import { playerStore } from "../stores/player";
import { artistCardLine, webUrl } from "../lib/viewText";
import { WindowedGrid } from "./WindowedGrid";
import type { GridLayout } from "./gridWindow";

export interface ArtistGridProps {
  artists: Artist[];
  onArtistClick: (artist: Artist) => void;
}

/** Plays all of an artist's tracks in the back end's order. */
export async function playArtistTracks(artistId: number): Promise<void> {
  const tracks = await invoke<Track[]>("get_tracks", { albumId: null, artistId });
  if (tracks.length > 0) playerStore.getState().setQueue(tracks, 0);
}

function toImageMap(reply: ArtistImages): Map<number, string> {
  const images = new Map<number, string>();
  for (const [key, url] of Object.entries(reply)) images.set(Number(key), url);
  return images;
}

const gridLayout: GridLayout = {
  minCardWidth: 220,
  gap: 12,
  padding: 24,
  // A 48 px picture inside 12 px of inner space.
  estimateHeight: () => 72,
};

export const ArtistGrid = memo(function ArtistGrid({ artists, onArtistClick }: ArtistGridProps) {
  const [artistImages, setArtistImages] = useState<Map<number, string>>(() => new Map());

  useEffect(() => {
    if (artists.length === 0) {
      setArtistImages(new Map());
      return;
    }
    invoke<ArtistImages>("get_artist_images", { artistIds: artists.map((artist) => artist.id) })
      .then((reply) => setArtistImages(toImageMap(reply ?? {})))
      .catch(() => setArtistImages(new Map()));
  }, [artists]);

  return (
    <WindowedGrid
      items={artists}
      layout={gridLayout}
      gridClassName="grid-cols-[repeat(auto-fill,minmax(220px,1fr))] gap-3"
      emptyTitle="No artists found"
      renderItem={(artist) => (
        <ArtistCard
          key={artist.id}
          artist={artist}
          imageUrl={artistImages.get(artist.id)}
          onArtistClick={onArtistClick}
        />
      )}
    />
  );
});

interface ArtistCardProps {
  artist: Artist;
  imageUrl: string | undefined;
  onArtistClick: (artist: Artist) => void;
}

const ArtistCard = memo(function ArtistCard({ artist, imageUrl, onArtistClick }: ArtistCardProps) {
  const picture = webUrl(imageUrl);
  return (
    <div
      data-card
      data-artist-id={artist.id}
      className="group flex cursor-pointer items-center gap-4 rounded-xl bg-zinc-800/40 p-3 hover:bg-zinc-800"
      onClick={() => onArtistClick(artist)}
    >
      <div className="flex h-12 w-12 shrink-0 items-center justify-center overflow-hidden rounded-full bg-zinc-700">
        {picture ? (
          <img src={picture} alt={artist.name} loading="lazy" decoding="async" className="h-full w-full object-cover" />
        ) : (
          <MicVocal size={20} className="text-zinc-500" />
        )}
      </div>
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm font-medium text-zinc-100">{artist.name}</p>
        <p className="mt-0.5 text-xs text-zinc-500">{artistCardLine(artist)}</p>
      </div>
      <div className="hidden items-center gap-1 group-hover:flex">
        <button
          type="button"
          aria-label={`Play ${artist.name}`}
          className="rounded-full bg-orange-600 p-1.5 hover:bg-orange-500"
          onClick={(event) => {
            event.stopPropagation();
            playArtistTracks(artist.id).catch((error) => console.error(error));
          }}
        >
          <Play size={12} className="text-white" fill="white" />
        </button>
        <ChevronRight size={16} className="text-zinc-500" />
      </div>
    </div>
  );
});
