// The shell registers a script message handler "ipc" that takes one JSON text
// {cmd, args} and replies with a JSON text {"ok": <reply>} or {"err": "<text>"}.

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
  try {
    return readReply<T>(await handler.postMessage(JSON.stringify({ cmd, args })));
  } catch (error) {
    throw errorText(error);
  }
}
