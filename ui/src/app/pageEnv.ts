// The real page's env, read once by the entry.
import { bridge } from "../lib/bridge";
import { configuredBase, configuredVendor } from "../lib/endpoints";
import { inferenceServerFrom } from "../lib/inferenceServer";
import type { PageEnv } from "./compose";

// A harness that drives the chat itself (the screen tests of other parts) hands its stand-in of
// the shell a `testSwitches` record; the real shell has none.
function testSwitches(given: unknown): Pick<PageEnv, "setupPassed"> {
  const switches = given && typeof given === "object" ? (given as Record<string, unknown>) : {};
  return { setupPassed: switches.setupPassed === true };
}

export function realPageEnv(): PageEnv {
  const shell = bridge();
  return {
    now: () => Date.now(),
    ...testSwitches(shell?.testSwitches),

    serviceBase: configuredBase(),
    vendorBase: configuredVendor(),

    inferenceServer: inferenceServerFrom(shell?.inferenceServer),
  };
}
