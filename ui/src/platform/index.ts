// The page's only door to the native side; nothing else in the page knows how the
// shell works. Browser tests swap this module for one that talks to a fake back end.
import { invoke } from "./ipc";

export { invoke, readReply, type InvokeArgs, type InvokeOptions } from "./ipc";
export { toAssetUrl, encodePathSegment } from "./files";

/** Asks the shell's dialog for one folder; resolves with its path, or null when cancelled. */
export function openFolderDialog(title: string): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", {
    options: { directory: true, multiple: false, title },
  });
}
