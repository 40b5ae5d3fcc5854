// The env a test builds the page from: the real defaults of a page that passed its set-up, outside
// the window with an empty storage of its own, and whatever the test changes.
import type { PageEnv } from "../../src/app/pageEnv";
import { createCommandClient } from "../../src/lib/bridge";
import type { CommandClient } from "../../src/lib/commandClient";
import { createStorage, type PageStorage } from "../../src/lib/storage";
import { createFakeBridge, type FakeBridge, type FakeBridgeConfig } from "./fake-bridge.js";
import { MemoryStorage } from "./memory-storage";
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

    shell: undefined,
    storage: new MemoryStorage(),
    runStorage: new MemoryStorage(),
    ...change,
  };
}

// A page inside the window: the env with a fake shell (not installed on any window), the bridge
// the test drives, and the storage the page keeps its settings in.
export function shellEnv(config?: FakeBridgeConfig, change: Partial<PageEnv> = {}): { env: PageEnv; bridge: FakeBridge; storage: MemoryStorage } {
  const { shell, bridge } = createFakeBridge(config);
  const storage = new MemoryStorage();
  return { env: fakeEnv({ shell, storage, ...change }), bridge, storage };
}

// What a feature or a lib module is handed by compose, for a test that builds one without a page:
// the command client over a fake shell (or none, outside the window) and an in-memory storage.
export interface Handed {
  client: CommandClient;
  storage: PageStorage;
  memory: MemoryStorage;
  bridge: FakeBridge;
}

export function inShell(config?: FakeBridgeConfig): Handed {
  const { shell, bridge } = createFakeBridge(config);
  const memory = new MemoryStorage();
  return { client: createCommandClient(shell), storage: createStorage(memory), memory, bridge };
}

export function outsideShell(): Omit<Handed, "bridge"> {
  const memory = new MemoryStorage();
  return { client: createCommandClient(undefined), storage: createStorage(memory), memory };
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

