// The page's only door to the native side. The shell registers a script message
// handler "ipc" that takes one JSON text {cmd, args} and replies with a JSON text
// {"ok": <reply>} or {"err": "<text>"}. Nothing else in the page knows this.

export type InvokeArgs = Record<string, unknown>;

interface IpcHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ipc?: IpcHandler } };
  }
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** Reads the shell's reply envelope; throws the plain error text of an "err" reply. */
export function readReply<T>(reply: unknown): T {
  const envelope = (typeof reply === "string" ? JSON.parse(reply) : reply) as
    | { ok?: unknown; err?: unknown }
    | null;
  if (envelope && typeof envelope === "object" && "err" in envelope) {
    throw errorText(envelope.err);
  }
  return (envelope?.ok ?? null) as T;
}

/**
 * Calls a native command with one argument object. Resolves with the reply's JSON
 * value; rejects with the command's error as a plain string (never an Error), so
 * callers can show it as it is.
 */
export async function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.ipc;
  if (!handler) throw "The native bridge is not available";
  let reply: unknown;
  try {
    reply = await handler.postMessage(JSON.stringify({ cmd, args }));
  } catch (error) {
    throw errorText(error);
  }
  return readReply<T>(reply);
}

const UNRESERVED = /[A-Za-z0-9\-._~]/;

/** Percent-encodes every UTF-8 byte of `segment` except A-Z, a-z, 0-9 and "-._~". */
export function encodePathSegment(segment: string): string {
  let out = "";
  for (const ch of segment) {
    if (UNRESERVED.test(ch)) {
      out += ch;
      continue;
    }
    for (const byte of new TextEncoder().encode(ch)) {
      out += "%" + byte.toString(16).toUpperCase().padStart(2, "0");
    }
  }
  return out;
}

/**
 * Turns a local file path into a URL the audio element can load. The web view's
 * media engine reads file:// URLs directly (and seeks with byte ranges).
 */
export function toAssetUrl(path: string): string {
  return "file://" + path.split("/").map(encodePathSegment).join("/");
}

/** Asks the shell's dialog for one folder; resolves with its path, or null when cancelled. */
export function openFolderDialog(title: string): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", {
    options: { directory: true, multiple: false, title },
  });
}
