// The page's persistent settings over one backing store: the page's local storage (read only by
// the page's env, app/pageEnv.ts), an in-memory one in tests, or none where the browser refuses it.
// The keys and what each holds are in storageKeys.ts.
import type { PageStorage, StorageKey } from "./storageKeys";

export { STORAGE_KEYS, type PageStorage, type StorageKey } from "./storageKeys";

export function createStorage(backing: Storage | null): PageStorage {
  function readText(key: StorageKey): string | null {
    try {
      return backing?.getItem(key) ?? null;
    } catch {
      // access itself can throw when storage is disabled
      return null;
    }
  }

  function writeText(key: StorageKey, value: string): void {
    try {
      backing?.setItem(key, value);
    } catch {
      // storage full or unavailable: the setting lives for this page only
    }
  }

  function removeKey(key: StorageKey): void {
    try {
      backing?.removeItem(key);
    } catch {
      // nothing to do
    }
  }

  function readJson<T>(key: StorageKey, fallback: T): T {
    const text = readText(key);
    if (text === null) return fallback;
    try {
      const value = JSON.parse(text) as T;
      return value === null || value === undefined ? fallback : value;
    } catch {
      // an unreadable value reads as the fallback
      return fallback;
    }
  }

  function writeJson(key: StorageKey, value: unknown): void {
    let text: string;
    try {
      text = JSON.stringify(value);
    } catch {
      // a value that cannot be serialised (a cycle) is not stored
      return;
    }
    writeText(key, text);
  }

  return {
    readText,
    writeText,
    removeKey,
    readJson,
    writeJson,
    readFlag: (key) => readText(key) === "true",
    writeFlag: (key, value) => writeText(key, value ? "true" : "false"),
  };
}
