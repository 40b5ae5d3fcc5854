import { describe, expect, it } from "vitest";
import { isShell } from "../src/lib/bridge";

describe("bridge", () => {
  it("is not in shell mode without the window's bridge object", () => {
    expect(isShell()).toBe(false);
  });
});
