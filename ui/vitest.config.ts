import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// Unit tests: jsdom, Testing Library. Browser tests have their own config.
export default defineConfig({
  plugins: [react()],
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["./src/test/setup.ts"],
    restoreMocks: true,
    // CI may run on two loaded cores: give slow renders room instead of failing on time.
    testTimeout: 30_000,
  },
});
