import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";
import { waits } from "../support/waits";

// Each screen-test file has its own fakes on ports of their own, its own pages folder and its own
// Chromium profile, so files run side by side: one Chromium for every two cores, at most four.
// QUOR_SCREEN_WORKERS sets the number.
const workers = Number(process.env.QUOR_SCREEN_WORKERS) || Math.max(1, Math.min(4, Math.floor(availableParallelism() / 2)));

// Screen tests: the built pages in Debian's Chromium, driven by playwright-core.
export default defineConfig({
  test: {
    environment: "node",
    root: new URL("../..", import.meta.url).pathname,
    include: ["tests/e2e/**/*.e2e.ts"],
    // Every bound here, Playwright's own included (tests/e2e/browser.ts), is scaled by the one
    // factor QUOR_TEST_WAIT_FACTOR (tests/support/waits.ts).
    testTimeout: waits(60_000),
    hookTimeout: waits(120_000),
    // expect.poll waits for a cause as a locator does, not for Vitest's 1 s.
    expect: { poll: { timeout: waits(15_000) } },
    fileParallelism: workers > 1,
    maxWorkers: workers,
    minWorkers: 1,
    // Every test here drives a real Chromium, which on a loaded machine may miss its moment: as the
    // backend's real-desktop cases, a failed one gets one more run, and one that fails twice fails
    // the suite. The module tests (ui/vite.config.ts) get no second run.
    retry: 1,
  },
});
