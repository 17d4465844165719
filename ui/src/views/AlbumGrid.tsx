import { memo } from "react";
import type { Album } from "../types";
import { AlbumCard } from "./AlbumCard";
import { WindowedGrid } from "./WindowedGrid";
import type { GridLayout } from "./gridWindow";

export interface AlbumGridProps {
  albums: Album[];
  onAlbumClick: (album: Album) => void;
}

const gridLayout: GridLayout = {
  minCardWidth: 160,
  gap: 16,
  padding: 24,
  // A square cover over a three-line caption.
  estimateHeight: (width) => width + 80,
};

export const AlbumGrid = memo(function AlbumGrid({ albums, onAlbumClick }: AlbumGridProps) {
  return (
    <WindowedGrid
      items={albums}
      layout={gridLayout}
      gridClassName="grid-cols-[repeat(auto-fill,minmax(160px,1fr))] gap-4"
      emptyTitle="No albums found"
      renderItem={(album) => <AlbumCard key={album.id} album={album} onAlbumClick={onAlbumClick} variant="grid" />}
    />
  );
});
