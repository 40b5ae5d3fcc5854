// Loading and storing a system's state. A stored object is laid over the defaults field by field,
// and only where the stored field has the default's kind, so a stale or hand-edited record cannot
// put a text where a list is read. Unreadable text keeps the defaults and says so once.
import type { PageStorage, StorageKey } from "../../lib/storageKeys";

function kind(value: unknown): string {
  if (Array.isArray(value)) return "array";
  if (value === null) return "null";
  return typeof value;
}

export function mergeOver<T extends object>(defaults: T, stored: unknown): T {
  const out = { ...defaults } as Record<string, unknown>;
  if (!stored || typeof stored !== "object" || Array.isArray(stored)) return out as T;
  for (const [key, value] of Object.entries(stored as Record<string, unknown>)) {
    if (!(key in out)) continue;
    if (kind(value) === kind(out[key])) out[key] = value;
  }
  return out as T;
}

export interface StateStore {
  // `tag` is the component's console tag, e.g. "[Quor Valence]".
  load<T extends object>(key: StorageKey, defaults: () => T, tag: string): T;
  save(key: StorageKey, state: unknown): void;
}

export function createStateStore(storage: PageStorage): StateStore {
  return {
    load<T extends object>(key: StorageKey, defaults: () => T, tag: string): T {
      const text = storage.readText(key);
      if (text === null) return defaults();
      let parsed: unknown;
      try {
        parsed = JSON.parse(text);
      } catch {
        console.warn(`${tag} Stored state unreadable, starting from defaults`);
        return defaults();
      }
      if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) {
        console.warn(`${tag} Stored state unreadable, starting from defaults`);
        return defaults();
      }
      return mergeOver(defaults(), parsed);
    },
    save: (key, state) => storage.writeJson(key, state),
  };
}
