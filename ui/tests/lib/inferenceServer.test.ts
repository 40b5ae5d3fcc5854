import { afterEach, describe, expect, it, vi } from "vitest";
import { inferenceServerFrom } from "../../src/lib/inferenceServer";
import { browserPage, shellPage } from "../support/page";

const fixed = { host: "localhost", mainPort: 11434, balancedPort: 11435, smallPort: 11436 };
const moved = { host: "localhost", mainPort: 40001, balancedPort: 40002, smallPort: 40003 };

describe("the inference servers' address from the shell", () => {
  it.each([
    ["a whole record on localhost", moved, moved],
    ["no record", undefined, fixed],
    ["a text", "http://localhost:40001", fixed],
    ["another host", { ...moved, host: "192.168.1.5" }, fixed],
    ["a port out of range", { ...moved, smallPort: 70000 }, fixed],
    ["a port of 0", { ...moved, mainPort: 0 }, fixed],
    ["a port as text", { ...moved, balancedPort: "40002" }, fixed],
    ["a fractional port", { ...moved, mainPort: 40001.5 }, fixed],
    ["a missing worker port", { host: "localhost", mainPort: 40001, balancedPort: 40002 }, fixed],
  ])("%s", (_, given, expected) => {
    expect(inferenceServerFrom(given)).toEqual(expected);
  });

  it("keeps only the four fields", () => {
    expect(inferenceServerFrom({ ...moved, extra: "x" })).toEqual(moved);
  });
});

describe("the page's model client", () => {
  afterEach(() => {
    browserPage();
    vi.resetModules();
  });

  // The address is read once when the page's modules load, as the shell's start-up script has
  // already set the bridge up by then.
  async function loadPage(inferenceServer?: unknown) {
    vi.resetModules();
    shellPage();
    const page = (globalThis as unknown as { window: { __QUOR__: object } }).window;
    if (inferenceServer !== undefined) page.__QUOR__ = { ...page.__QUOR__, inferenceServer };
    const ollama = await import("../../src/lib/ollama");
    const servers = await import("../../src/lib/inferenceServer");
    const state = await import("../../src/lib/pageState");
    return { ...ollama, ...servers, ...state };
  }

  it("speaks to the servers the shell names, every tier on its own port", async () => {
    const m = await loadPage(moved);
    expect(m.ollamaBase()).toBe("http://localhost:40001");
    expect(["power", "balanced", "nano", "fast"].map(m.portForTier)).toEqual([40001, 40002, 40003, 40003]);
    expect(m.FALLBACK_PORTS).toEqual([40002, 40001, 40003]);
    expect(m.pageState().ollamaPorts).toEqual([40001]);
  });

  it("keeps the fixed ports without a record from the shell", async () => {
    const m = await loadPage();
    expect(m.ollamaBase()).toBe("http://localhost:11434");
    expect(m.FALLBACK_PORTS).toEqual([11435, 11434, 11436]);
  });
});
