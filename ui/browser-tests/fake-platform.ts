// Stands in for src/platform in the page that browser tests build (see harness.ts).
// Commands go to a fake back end that the test installs:
//  - in the page: window.__KMP_FAKE__ = { invoke(cmd, args) } (an init script), or
//  - in Node: the exposed function window.__kmpInvoke(cmd, args) -> {ok} | {err}.
// Media files come from the harness's loopback server, which answers byte ranges.
import { readReply, type InvokeArgs } from "../src/platform/ipc";

export { readReply, type InvokeArgs } from "../src/platform/ipc";
export { encodePathSegment } from "../src/platform/files";

interface PageFake {
  invoke(cmd: string, args: InvokeArgs): unknown;
}

declare global {
  interface Window {
    __KMP_FAKE__?: PageFake;
    __kmpInvoke?: (cmd: string, args: InvokeArgs) => Promise<unknown>;
  }
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export async function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  // Arguments travel as JSON, as they do to the real shell.
  const sent = JSON.parse(JSON.stringify(args)) as InvokeArgs;
  if (window.__KMP_FAKE__) {
    try {
      return JSON.parse(JSON.stringify((await window.__KMP_FAKE__.invoke(cmd, sent)) ?? null)) as T;
    } catch (error) {
      throw errorText(error);
    }
  }
  if (window.__kmpInvoke) return readReply<T>(await window.__kmpInvoke(cmd, sent));
  throw "No fake back end installed";
}

export function toAssetUrl(path: string): string {
  return `${location.origin}/media?path=${encodeURIComponent(path)}`;
}

export function openFolderDialog(title: string): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", {
    options: { directory: true, multiple: false, title },
  });
}
