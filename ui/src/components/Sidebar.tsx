import { Disc3, FolderPlus, List, ListMusic, MicVocal, type LucideIcon } from "lucide-react";
import type { ViewName } from "../types";
import { useLibraryStore } from "../stores/library";
import { folderName } from "../lib/viewText";

export interface SidebarProps {
  currentView: ViewName;
  onViewChange: (view: ViewName) => void;
}

interface SidebarItem {
  view: ViewName;
  label: string;
  icon: LucideIcon;
}

export const sidebarItems: SidebarItem[] = [
  { view: "albums", label: "Albums", icon: Disc3 },
  { view: "artists", label: "Artists", icon: MicVocal },
  { view: "tracks", label: "All Tracks", icon: List },
  { view: "queue", label: "Queue", icon: ListMusic },
];

// A detail view keeps the entry it belongs to lit.
function isActive(item: ViewName, current: ViewName): boolean {
  return (
    item === current ||
    (item === "artists" && current === "artist-detail") ||
    (item === "albums" && current === "album-detail")
  );
}

const sectionHeading = "mb-2 px-3 text-[10px] font-semibold uppercase tracking-widest text-zinc-500";

export function Sidebar({ currentView, onViewChange }: SidebarProps) {
  const watchedFolders = useLibraryStore((s) => s.watchedFolders);
  return (
    <aside className="flex w-56 shrink-0 flex-col border-r border-zinc-800 bg-[#111113]">
      <nav className="h-full overflow-y-auto px-2 py-4">
        <p className={sectionHeading}>Library</p>
        <div className="flex flex-col gap-0.5">
          {sidebarItems.map(({ view, label, icon: Icon }) => {
            const active = isActive(view, currentView);
            return (
              <button
                key={view}
                type="button"
                aria-current={active ? "page" : undefined}
                onClick={() => onViewChange(view)}
                className={`flex w-full items-center gap-3 rounded-lg px-3 py-2 text-sm ${
                  active ? "bg-orange-600/20 font-medium text-orange-400" : "text-zinc-400 hover:bg-zinc-800 hover:text-zinc-200"
                }`}
              >
                <Icon size={16} />
                {label}
              </button>
            );
          })}
        </div>
        {watchedFolders.length > 0 && (
          <div className="mt-4">
            <p className={sectionHeading}>Folders</p>
            {watchedFolders.map((path) => (
              <div key={path} title={path} className="flex items-center gap-2 px-3 py-1.5 text-xs text-zinc-500">
                <FolderPlus size={12} className="shrink-0" />
                {/* A root folder has no last part; its whole path names it instead. */}
                <span className="truncate">{folderName(path) || path}</span>
              </div>
            ))}
          </div>
        )}
      </nav>
    </aside>
  );
}

export default Sidebar;
