import { defineConfig } from "vitest/config";

// Screen tests: the built pages in Debian's Chromium, driven by playwright-core.
export default defineConfig({
  test: {
    environment: "node",
    root: new URL("../..", import.meta.url).pathname,
    include: ["tests/e2e/**/*.e2e.ts"],
    testTimeout: 60_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    // As the backend's suite does (ctest --repeat until-pass:2): a screen test that fails on a
    // loaded machine gets one more run; one that fails twice fails the suite.
    retry: 1,
  },
});
