// The env a test builds the page from: the real defaults of a page that passed its set-up, and
// whatever the test changes.
import type { PageEnv } from "../../src/app/compose";
import { configuredBase, configuredVendor } from "../../src/lib/endpoints";
import { FIXED_INFERENCE_SERVER, type InferenceServerAddress } from "../../src/lib/inferenceServer";
import { createModelClient, type ModelClient, type ModelClientOptions } from "../../src/lib/ollama";

export function fakeEnv(change: Partial<PageEnv> = {}): PageEnv {
  return {
    now: () => Date.now(),
    setupPassed: true,

    serviceBase: configuredBase(),
    vendorBase: configuredVendor(),

    inferenceServer: FIXED_INFERENCE_SERVER,
    ...change,
  };
}

// The address of one fake model server (its `url`, "http://127.0.0.1:<port>") as the main server;
// the tiers' own servers stay on the fixed ports, where nothing listens in a test.
export function serverAt(url: string): InferenceServerAddress {
  const { hostname, port } = new URL(url);
  return { ...FIXED_INFERENCE_SERVER, host: hostname, mainPort: Number(port) };
}

// A model client of the fake server at `url`, or of the fixed address.
export function modelsAt(url?: string, options: ModelClientOptions = {}): ModelClient {
  return createModelClient(url ? serverAt(url) : FIXED_INFERENCE_SERVER, options);
}
