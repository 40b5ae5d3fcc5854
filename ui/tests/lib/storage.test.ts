import { beforeEach, describe, expect, it } from "vitest";
import { STORAGE_KEYS, createStorage, type PageStorage } from "../../src/lib/storage";
import { MemoryStorage } from "../support/memory-storage";

describe("local storage", () => {
  let memory: MemoryStorage;
  let storage: PageStorage;
  beforeEach(() => {
    memory = new MemoryStorage();
    storage = createStorage(memory);
  });


  it("keeps every key under the quor_ prefix", () => {
    for (const key of Object.values(STORAGE_KEYS)) expect(key.startsWith("quor_")).toBe(true);
  });

  it("treats text that is not JSON, and null, as missing", () => {
    memory.setItem("quor_tool_policy", "{not json");
    expect(storage.readJson(STORAGE_KEYS.toolPolicy, { a: "allow" })).toEqual({ a: "allow" });
    memory.setItem("quor_tool_policy", "null");
    expect(storage.readJson(STORAGE_KEYS.toolPolicy, {})).toEqual({});
    storage.writeJson(STORAGE_KEYS.toolPolicy, { b: "deny" });
    expect(storage.readJson(STORAGE_KEYS.toolPolicy, {})).toEqual({ b: "deny" });
  });

  it.each([
    ["a store whose access throws", {
      getItem: () => {
        throw new Error("SecurityError");
      },
      setItem: () => {
        throw new Error("QuotaExceededError");
      },
    } as unknown as Storage],
    ["no store (the browser refuses it)", null],
  ])("ignores writes and reads that fail: %s", (_, backing) => {
    storage = createStorage(backing);
    expect(() => storage.writeFlag(STORAGE_KEYS.observerEnabled, true)).not.toThrow();
    expect(storage.readFlag(STORAGE_KEYS.observerEnabled)).toBe(false);
    expect(storage.readJson(STORAGE_KEYS.actionLog, [])).toEqual([]);
    expect(() => storage.removeKey(STORAGE_KEYS.actionLog)).not.toThrow();
  });

  it("stores flags as the texts true and false", () => {
    storage.writeFlag(STORAGE_KEYS.imessageEnabled, true);
    expect(memory.getItem("quor_imessage_enabled")).toBe("true");
    storage.writeFlag(STORAGE_KEYS.imessageEnabled, false);
    expect(storage.readFlag(STORAGE_KEYS.imessageEnabled)).toBe(false);
  });
});
