// The page as it ships (the project's Vite config, built with NODE_ENV=production by
// `buildFakePage`), with src/platform swapped for the browser tests' fake back end.
import { defineConfig, loadConfigFromFile, mergeConfig, type Plugin } from "vite";
import { fileURLToPath } from "node:url";
import { normalize } from "node:path";

const shippedConfig = fileURLToPath(new URL("../vite.config.ts", import.meta.url));
const realPlatform = fileURLToPath(new URL("../src/platform/index.ts", import.meta.url));
const fakePlatform = fileURLToPath(new URL("./fake-platform.ts", import.meta.url));

const swapPlatform: Plugin = {
  name: "kmp-fake-platform",
  enforce: "pre",
  async resolveId(source, importer, options) {
    if (!importer || importer === fakePlatform) return null;
    const resolved = await this.resolve(source, importer, { ...options, skipSelf: true });
    return resolved && normalize(resolved.id) === realPlatform ? fakePlatform : null;
  },
};

export default defineConfig(async (env) => {
  const shipped = await loadConfigFromFile(env, shippedConfig);
  if (!shipped) throw new Error(`cannot load ${shippedConfig}`);
  return mergeConfig(shipped.config, { plugins: [swapPlatform] });
});
