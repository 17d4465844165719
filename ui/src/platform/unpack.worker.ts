// Unpacks big replies beside the page: each reply comes with a port of its own, on
// which its bytes arrive and its blocks' texts go back (see serveBlockTexts).

import { serveBlockTexts } from "./packed";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<null>) => void) | null;
  postMessage(message: string): void;
};

scope.onmessage = ({ ports }) => {
  if (ports.length === 1) serveBlockTexts(ports[0]);
};
// The page uses the worker only once it has heard that it runs.
scope.postMessage("ready");
