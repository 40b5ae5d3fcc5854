// A clean page life for module tests: a fake shell (on no window) or none, an in-memory storage
// (also the test's localStorage, for the lib modules that still read it), and the client and
// storage compose would hand the page's parts.
import { createCommandClient } from "../../src/lib/bridge";
import type { CommandClient } from "../../src/lib/commandClient";
import { createStorage } from "../../src/lib/storage";
import { createModelRoles } from "../../src/lib/tiers";
import type { PageStorage } from "../../src/lib/storageKeys";
import { createFakeBridge, type FakeBridge, type FakeBridgeConfig } from "./fake-bridge.js";

export class MemoryStorage implements Storage {
  private items = new Map<string, string>();
  get length() {
    return this.items.size;
  }
  clear() {
    this.items.clear();
  }
  getItem(key: string) {
    return this.items.has(key) ? this.items.get(key)! : null;
  }
  key(index: number) {
    return Array.from(this.items.keys())[index] ?? null;
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  setItem(key: string, value: string) {
    this.items.set(key, String(value));
  }
  entries(): [string, string][] {
    return Array.from(this.items.entries());
  }
}

const g = globalThis as unknown as { localStorage?: Storage };

interface TestPage {
  client: CommandClient;
  storage: PageStorage;
}

let current: TestPage = { client: createCommandClient(undefined), storage: createStorage(null) };

// The client and storage of the page the test set up last (browserPage, shellPage): each call
// reaches that page, so parts built once for a file follow the page each test starts.
export const testPage: TestPage = {
  client: {
    get inShell() {
      return current.client.inShell;
    },
    mode: () => current.client.mode(),
    call: (...call) => current.client.call(...call),
    listen: (event, handler) => current.client.listen(event, handler),
    plugin: (...call) => current.client.plugin(...call),
  },
  storage: {
    readText: (key) => current.storage.readText(key),
    writeText: (key, value) => current.storage.writeText(key, value),
    removeKey: (key) => current.storage.removeKey(key),
    readJson: (key, fallback) => current.storage.readJson(key, fallback),
    writeJson: (key, value) => current.storage.writeJson(key, value),
    readFlag: (key) => current.storage.readFlag(key),
    writeFlag: (key, value) => current.storage.writeFlag(key, value),
  },
};

// The tier of each role, with the overrides kept in the storage of the page the test set up last.
export const testRoles = createModelRoles(testPage.storage);

// A new page life outside the window (no shell).
export function browserPage(): MemoryStorage {
  const storage = new MemoryStorage();
  g.localStorage = storage;
  current = { client: createCommandClient(undefined), storage: createStorage(storage) };
  return storage;
}

// A new page life inside the window, with a fake shell the test drives.
export function shellPage(config?: FakeBridgeConfig): { bridge: FakeBridge; storage: MemoryStorage } {
  const storage = browserPage();
  const { shell, bridge } = createFakeBridge(config);
  current = { client: createCommandClient(shell), storage: createStorage(storage) };
  return { bridge, storage };
}
