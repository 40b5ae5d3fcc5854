// The env a test builds the page from: the real defaults of a page that passed its set-up, and
// whatever the test changes.
import type { PageEnv } from "../../src/app/compose";

export function fakeEnv(change: Partial<PageEnv> = {}): PageEnv {
  return { now: () => Date.now(), setupPassed: true, ...change };
}
