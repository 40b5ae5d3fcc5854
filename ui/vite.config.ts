import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { waits } from "./tests/support/waits";

// Three pages, packed into the application and served from quor://localhost/.
export default defineConfig({
  plugins: [react()],
  base: "/",
  // The maker's service address is the build setting NEXT_PUBLIC_QUOR_API.
  envPrefix: ["VITE_", "NEXT_PUBLIC_"],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Inline scripts are allowed by their hashes only; keep every module script an asset of its own.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        index: "index.html",
        dating: "dating.html",
        login: "login.html",
      },
    },
  },
  server: { port: 3000, strictPort: true },
  test: {
    environment: "node",
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
    // Only a hang's bound, never a speed: on a busy machine (CI builds the backend beside these
    // tests) a test that walks the whole seed pool takes well past Vitest's 5 s.
    // QUOR_TEST_WAIT_FACTOR scales these, as every wait of the tests (tests/support/waits.ts).
    testTimeout: waits(60_000),
    hookTimeout: waits(60_000),
  },
});
