// Builds the page with the fake back end once for the whole browser-test run.
import { rmSync } from "node:fs";
import { buildFakePage } from "./harness";

export default async function setup() {
  const dist = await buildFakePage();
  process.env.KMP_FAKE_DIST = dist;
  return () => rmSync(dist, { recursive: true, force: true });
}
