// A page-like global for module tests: `window`, an in-memory localStorage, and a clean page life.
import { installFakeBridge, type FakeBridge, type FakeBridgeConfig } from "./fake-bridge.js";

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

const g = globalThis as unknown as { window?: Record<string, unknown>; localStorage?: Storage };

// A new page life outside the window (no bridge).
export function browserPage(): MemoryStorage {
  const storage = new MemoryStorage();
  g.window = {};
  g.localStorage = storage;
  return storage;
}

// A new page life inside the window, with a fake bridge.
export function shellPage(config?: FakeBridgeConfig): { bridge: FakeBridge; storage: MemoryStorage } {
  const storage = browserPage();
  const bridge = installFakeBridge(g.window!, config);
  return { bridge, storage };
}
