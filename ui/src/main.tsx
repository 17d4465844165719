import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "./index.css";
import App from "./App";

// The first render commits at once and its effects follow it in the same task, so the
// start-up's first commands leave before the first paint rather than after it: the
// back end answers while the page draws.
const root = createRoot(document.getElementById("root")!);
flushSync(() => root.render(<App />));
