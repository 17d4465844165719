// Stands in for src/platform in the page that browser tests build (see harness.ts).
// Commands go to a fake back end that the test installs:
//  - in the page: window.__KMP_FAKE__ = { invoke(cmd, args) } (an init script), or
//  - in Node: the exposed function window.__kmpInvoke(cmd, args) -> {ok} | {err}.
// Media files come from the harness's loopback server, which answers byte ranges.
import { readKeepingUnchanged, readReply, type InvokeArgs, type InvokeOptions } from "../src/platform/ipc";

export { readReply, type InvokeArgs, type InvokeOptions } from "../src/platform/ipc";
export { encodePathSegment } from "../src/platform/files";

interface PageFake {
  invoke(cmd: string, args: InvokeArgs): unknown;
  /**
   * Optional: the reply as JSON text. The real back end writes its replies off the
   * page's thread, so a fake that keeps them as text does not charge the page for it.
   */
  invokeJson?(cmd: string, args: InvokeArgs): Promise<string>;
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

async function call(cmd: string, args: InvokeArgs, keep: boolean): Promise<unknown> {
  // Arguments travel as JSON, as they do to the real shell.
  const argsText = JSON.stringify(args);
  const sent = JSON.parse(argsText) as InvokeArgs;
  const fake = window.__KMP_FAKE__;
  if (fake) {
    try {
      const text = fake.invokeJson
        ? await fake.invokeJson(cmd, sent)
        : JSON.stringify((await fake.invoke(cmd, sent)) ?? null);
      return keep ? readKeepingUnchanged(cmd, argsText, text, JSON.parse) : JSON.parse(text);
    } catch (error) {
      throw errorText(error);
    }
  }
  if (window.__kmpInvoke) return readReply(await window.__kmpInvoke(cmd, sent));
  throw "No fake back end installed";
}

export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}, options: InvokeOptions = {}): Promise<T> {
  return call(cmd, args, options.reuseUnchanged === true) as Promise<T>;
}

export function toAssetUrl(path: string): string {
  return `${location.origin}/media?path=${encodeURIComponent(path)}`;
}

export function openFolderDialog(title: string): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", {
    options: { directory: true, multiple: false, title },
  });
}
