// A recording fake of the native commands for page tests.

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export type Reply = unknown | ((args: Record<string, unknown>) => unknown);

export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/**
 * `replies` maps a command name to its reply, or to a function of the arguments
 * that returns one (a promise to hold the reply back; throw a string to reject).
 * Unknown commands reject with "unknown command <name>".
 */
export function fakeBackend(replies: Record<string, Reply> = {}) {
  const calls: Call[] = [];
  const invoke = async <T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    calls.push({ cmd, args });
    if (!(cmd in replies)) throw `unknown command ${cmd}`;
    const reply = replies[cmd];
    return (await (typeof reply === "function" ? (reply as (a: typeof args) => unknown)(args) : reply)) as T;
  };
  return { invoke, calls, replies, commands: () => calls.map((c) => c.cmd) };
}

/** Lets pending promise callbacks run. */
export async function flush(times = 5): Promise<void> {
  for (let i = 0; i < times; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
}
