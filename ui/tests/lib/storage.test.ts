import { beforeEach, describe, expect, it } from "vitest";
import { STORAGE_KEYS, readFlag, readJson, writeFlag, writeJson } from "../../src/lib/storage";
import { browserPage } from "../support/page";

describe("local storage", () => {
  beforeEach(() => browserPage());

  it("keeps every key under the quor_ prefix", () => {
    for (const key of Object.values(STORAGE_KEYS)) expect(key.startsWith("quor_")).toBe(true);
  });

  it("treats text that is not JSON, and null, as missing", () => {
    localStorage.setItem("quor_tool_policy", "{not json");
    expect(readJson(STORAGE_KEYS.toolPolicy, { a: "allow" })).toEqual({ a: "allow" });
    localStorage.setItem("quor_tool_policy", "null");
    expect(readJson(STORAGE_KEYS.toolPolicy, {})).toEqual({});
    writeJson(STORAGE_KEYS.toolPolicy, { b: "deny" });
    expect(readJson(STORAGE_KEYS.toolPolicy, {})).toEqual({ b: "deny" });
  });

  it("ignores writes and reads that fail", () => {
    const g = globalThis as unknown as { localStorage: Storage };
    g.localStorage = {
      getItem: () => {
        throw new Error("SecurityError");
      },
      setItem: () => {
        throw new Error("QuotaExceededError");
      },
    } as unknown as Storage;
    expect(() => writeFlag(STORAGE_KEYS.observerEnabled, true)).not.toThrow();
    expect(readFlag(STORAGE_KEYS.observerEnabled)).toBe(false);
    expect(readJson(STORAGE_KEYS.actionLog, [])).toEqual([]);
  });

  it("stores flags as the texts true and false", () => {
    writeFlag(STORAGE_KEYS.imessageEnabled, true);
    expect(localStorage.getItem("quor_imessage_enabled")).toBe("true");
    writeFlag(STORAGE_KEYS.imessageEnabled, false);
    expect(readFlag(STORAGE_KEYS.imessageEnabled)).toBe(false);
  });
});
