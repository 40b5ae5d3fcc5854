// The real page's env, read once by the entry.
import { configuredBase } from "../lib/endpoints";
import type { PageEnv } from "./compose";

declare global {
  interface Window {
    // Set by a harness that drives the chat itself (the screen tests of other parts) before the
    // page's scripts run: the model-server set-up counts as passed and its check is not run.
    __QUOR_SETUP_PASSED__?: boolean;
  }
}

export function realPageEnv(): PageEnv {
  return {
    now: () => Date.now(),
    setupPassed: typeof window !== "undefined" && window.__QUOR_SETUP_PASSED__ === true,

    serviceBase: configuredBase(),
  };
}
