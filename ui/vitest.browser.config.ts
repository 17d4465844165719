import { defineConfig } from "vitest/config";

// Browser tests: plain node, each file drives Debian's chromium through playwright-core.
export default defineConfig({
  test: {
    environment: "node",
    globals: true,
    include: ["browser-tests/**/*.test.ts"],
    globalSetup: ["browser-tests/global-setup.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
