// The env a test builds the page from: the real defaults of a page that passed its set-up, and
// whatever the test changes.
import type { PageEnv } from "../../src/app/compose";
import { configuredBase } from "../../src/lib/endpoints";

export function fakeEnv(change: Partial<PageEnv> = {}): PageEnv {
  return {
    now: () => Date.now(),
    setupPassed: true,

    serviceBase: configuredBase(),

    ...change,
  };
}
