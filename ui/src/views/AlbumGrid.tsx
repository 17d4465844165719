import { memo } from "react";
import type { Album } from "../types";
import { AlbumCard } from "./AlbumCard";
import { EmptyState } from "./ListHeader";
import { useGridWindow, type GridLayout } from "./gridWindow";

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
          <AlbumCard key={album.id} album={album} onAlbumClick={onAlbumClick} variant="grid" />
        ))}
      </div>
    </div>
  );
});
