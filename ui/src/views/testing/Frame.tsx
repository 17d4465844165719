import { useCallback, useState } from "react";
import type { Album, Track, ViewName } from "../../types";
import { Sidebar } from "../../components/Sidebar";
import { MainContent } from "../../components/MainContent";

/** The frame's contract with the sidebar and the main area, without its start-up loads. */
export function Frame({ initialView = "albums" }: { initialView?: ViewName }) {
  const [currentView, setCurrentView] = useState<ViewName>(initialView);
  const [selectedAlbum, setSelectedAlbum] = useState<Album | null>(null);
  const [albumTracks, setAlbumTracks] = useState<Track[]>([]);
  const onViewChange = useCallback((view: ViewName) => {
    setCurrentView(view);
    if (view !== "album-detail") {
      setSelectedAlbum(null);
      setAlbumTracks([]);
    }
  }, []);
  return (
    <div className="flex h-[800px]">
      <Sidebar currentView={currentView} onViewChange={onViewChange} />
      <main data-testid="main" data-view={currentView}>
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
  );
}
