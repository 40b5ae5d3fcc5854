// What the page is given from outside, and the real page's env, read once by each entry: the only
// code of the page that reads the window's bridge and its local and session storage.
import type { QuorBridge } from "../lib/bridge";
import { configuredBase, configuredVendor } from "../lib/endpoints";
import { inferenceServerFrom, type InferenceServerAddress } from "../lib/inferenceServer";

// Everything else is built from this.
export interface PageEnv {
  now: () => number;
  // A harness that drives the chat itself counts the model-server set-up as passed.
  setupPassed: boolean;

  // The maker's service: the base address its one client, the session and the cloud proxy send
  // every request to.
  serviceBase: string;
  // The vendor's Messages API, for the chat's stream with the user's key and the settings' key
  // test alike.
  vendorBase: string;

  // Where the local inference servers listen.
  inferenceServer: InferenceServerAddress;

  // The window shell's bridge (shell mode is its presence): the page's one command client is built
  // over it.
  shell: QuorBridge | undefined;
  // What the page's settings are kept in: the page's local storage, or none where it is refused.
  storage: Storage | null;
  // What lasts as long as the window: its session storage (the sign-in's note that it holds for
  // this run only, the intent rules' reuse of a message's frame), or none where it is refused.
  runStorage: Storage | null;
}

// A harness that drives the chat itself (the screen tests of other parts) hands its stand-in of
// the shell a `testSwitches` record; the real shell has none.
function testSwitches(given: unknown): Pick<PageEnv, "setupPassed"> {
  const switches = given && typeof given === "object" ? (given as Record<string, unknown>) : {};
  return { setupPassed: switches.setupPassed === true };
}

// The page's local storage, or none where the browser refuses it (access itself can throw).
function localBacking(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

// The window's session storage, likewise.
function sessionBacking(): Storage | null {
  try {
    return typeof sessionStorage === "undefined" ? null : sessionStorage;
  } catch {
    return null;
  }
}

// The window is the page's own unless a test hands one.
export function realPageEnv(page: Pick<Window, "__QUOR__"> | undefined = typeof window === "undefined" ? undefined : window): PageEnv {
  const shell = page?.__QUOR__;
  return {
    now: () => Date.now(),
    ...testSwitches(shell?.testSwitches),

    serviceBase: configuredBase(),
    vendorBase: configuredVendor(),

    inferenceServer: inferenceServerFrom(shell?.inferenceServer),

    shell,
    storage: localBacking(),
    runStorage: sessionBacking(),
  };
}
