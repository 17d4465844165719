import { Search } from "lucide-react";
import { useLibraryStore } from "../stores/library";
import { TrackTable } from "../components/TrackTable";
import { ListHeader } from "./ListHeader";

export interface SearchResultsProps {
  onArtistClick: (artistId: number) => void;
  onAlbumClick: (albumId: number) => void;
}

export function SearchResults({ onArtistClick, onAlbumClick }: SearchResultsProps) {
  const searchQuery = useLibraryStore((s) => s.searchQuery);
  const searchResults = useLibraryStore((s) => s.searchResults);
  if (searchQuery === "") return null;
  return (
    <div className="flex h-full flex-col">
      <ListHeader
        title={
          <>
            Search results for <span className="whitespace-pre text-orange-400">&quot;{searchQuery}&quot;</span>
          </>
        }
        subtitle={`${searchResults.length} tracks found`}
      />
      {searchResults.length === 0 ? (
        <div className="flex min-h-0 flex-1 flex-col items-center justify-center text-zinc-500">
          <Search size={40} className="text-zinc-600" />
          <p className="mt-3 text-base">No results found</p>
          <p className="mt-1 text-sm">Try a different search term</p>
        </div>
      ) : (
        <div className="min-h-0 flex-1">
          <TrackTable tracks={searchResults} onArtistClick={onArtistClick} onAlbumClick={onAlbumClick} />
        </div>
      )}
    </div>
  );
}
