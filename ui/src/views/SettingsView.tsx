import { FolderPlus, RefreshCw, Trash2 } from "lucide-react";
import { openFolderDialog } from "../platform";
import { libraryStore, useLibraryStore } from "../stores/library";
import { Logo } from "../components/Logo";
import { ListHeader } from "./ListHeader";

/** Asks for a folder and adds it; a cancelled dialog does nothing. */
export async function pickFolder(): Promise<void> {
  try {
    const path = await openFolderDialog("Select Music Folder");
    if (typeof path === "string" && path !== "") await libraryStore.getState().addFolder(path);
  } catch (error) {
    console.error("Failed to open folder dialog:", error);
  }
}

export function SettingsView() {
  const watchedFolders = useLibraryStore((s) => s.watchedFolders);
  // Until the folders' first reply, an empty list is not "no folder".
  const foldersKnown = useLibraryStore((s) => s.loaded.watchedFolders);
  const isScanning = useLibraryStore((s) => s.isScanning);
  const scanCount = useLibraryStore((s) => s.scanCount);
  const { removeFolder, scanLibrary } = libraryStore.getState();

  return (
    <div className="flex h-full flex-col overflow-hidden">
      <ListHeader title="Settings" subtitle="Manage your music library" />
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="flex max-w-2xl flex-col gap-6 p-6">
          <section>
            <div className="mb-3 flex items-center justify-between">
              <h2 className="text-sm font-semibold text-zinc-200">Music Folders</h2>
              <button
                type="button"
                disabled={isScanning}
                onClick={() => void pickFolder()}
                className="flex items-center gap-2 rounded-lg bg-orange-600 px-3 py-1.5 text-xs font-medium text-white hover:bg-orange-500 disabled:opacity-50"
              >
                <FolderPlus size={14} />
                Add Folder
              </button>
            </div>
            {!foldersKnown ? null : watchedFolders.length === 0 ? (
              <div className="flex flex-col items-center rounded-xl border border-dashed border-zinc-700 py-16 text-center text-zinc-500">
                <Logo size={64} className="opacity-60" />
                <p className="mt-4 text-sm font-medium">No music folders added</p>
                <p className="mt-1 text-xs text-zinc-600">Add a folder to scan your music library</p>
                <button
                  type="button"
                  onClick={() => void pickFolder()}
                  className="mt-6 rounded-lg bg-orange-600 px-4 py-2 text-sm text-white hover:bg-orange-500"
                >
                  Add Your First Folder
                </button>
              </div>
            ) : (
              <div className="flex flex-col gap-2">
                {watchedFolders.map((path) => (
                  <div key={path} className="group flex items-center gap-3 rounded-lg bg-zinc-800 px-3 py-2.5">
                    <FolderPlus size={16} className="shrink-0 text-zinc-500" />
                    <span title={path} className="min-w-0 flex-1 truncate text-sm text-zinc-300">
                      {path}
                    </span>
                    <button
                      type="button"
                      title="Remove folder"
                      onClick={() => void removeFolder(path)}
                      className="text-zinc-600 opacity-0 hover:text-red-400 group-hover:opacity-100"
                    >
                      <Trash2 size={14} />
                    </button>
                  </div>
                ))}
              </div>
            )}
          </section>
          {isScanning && (
            <div className="flex items-center gap-3 rounded-lg border border-orange-600/20 bg-orange-600/10 px-4 py-3">
              <RefreshCw size={16} className="animate-spin text-orange-400" />
              <div>
                <p className="text-sm text-orange-300">Scanning library...</p>
                {scanCount > 0 && <p className="text-xs text-orange-400/70">{`${scanCount} tracks found`}</p>}
              </div>
            </div>
          )}
          {watchedFolders.length > 0 && !isScanning && (
            <button
              type="button"
              onClick={() => void scanLibrary()}
              className="flex w-full items-center justify-center gap-2 rounded-lg border border-zinc-700 py-2.5 text-sm text-zinc-400 hover:border-zinc-600 hover:text-zinc-200"
            >
              <RefreshCw size={14} />
              Rescan All Folders
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
