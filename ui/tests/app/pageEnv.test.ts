// @vitest-environment happy-dom
// The real page's env from the shell's bridge: the inference servers' address the shell names
// (the fixed ports without one) reaches every request of the composed page's model client, and a
// harness's test switch is read from its stand-in of the shell alone.
import { afterEach, describe, expect, it, vi } from "vitest";
import { compose } from "../../src/app/compose";
import { realPageEnv } from "../../src/app/pageEnv";
import { createFakeBridge } from "../support/fake-bridge.js";
import type { QuorBridge } from "../../src/lib/bridge";

const moved = { host: "localhost", mainPort: 40001, balancedPort: 40002, smallPort: 40003 };

// The window as the shell's start-up script leaves it before the page's modules run: its bridge
// with the shell's records. The page's env is read from the window it is handed.
let page: Pick<Window, "__QUOR__"> | undefined;
function shell(record: Record<string, unknown> = {}) {
  const { shell: bridge } = createFakeBridge({ answers: {} });
  page = { __QUOR__: { ...bridge, ...record } as QuorBridge };
}

afterEach(() => {
  page = undefined;
  vi.unstubAllGlobals();
  localStorage.clear();
});

// The URLs the page's client asks: the main server's list, and a generate on each tier's server
// (after that server's own list, for the name of a model it has).
async function urlsOfPage(): Promise<string[]> {
  const urls: string[] = [];
  vi.stubGlobal("fetch", async (url: string) => (urls.push(String(url)), new Response(JSON.stringify({ models: [{ name: "gemma4:e4b" }], response: "" }))));
  const { models } = compose(realPageEnv(page));
  await models.request("/api/tags");
  for (const tier of ["power", "balanced", "nano", "fast"]) await models.generate("hi", { port: models.portForTier(tier) });
  return urls;
}

describe("the page's model client", () => {
  it("speaks to the servers the shell names, every tier on its own port", async () => {
    shell({ inferenceServer: moved });
    expect(await urlsOfPage()).toEqual([
      "http://localhost:40001/api/tags",
      "http://localhost:40001/api/tags",
      "http://localhost:40001/api/generate",
      "http://localhost:40002/api/tags",
      "http://localhost:40002/api/generate",
      "http://localhost:40003/api/tags",
      "http://localhost:40003/api/generate",
      "http://localhost:40003/api/generate",
    ]);
    const { models, pageState } = compose(realPageEnv(page));
    expect(models.fallbackPorts).toEqual([40002, 40001, 40003]);
    expect(pageState.get().ollamaPorts).toEqual([40001]);
  });

  it("keeps the fixed ports without a record from the shell", async () => {
    shell();
    const urls = await urlsOfPage();
    expect(urls[0]).toBe("http://localhost:11434/api/tags");
    expect(compose(realPageEnv(page)).models.fallbackPorts).toEqual([11435, 11434, 11436]);
  });
});

describe("the set-up's test switch", () => {
  it.each([
    ["a harness's switch", { testSwitches: { setupPassed: true } }, true],
    ["no switches (the real shell)", {}, false],
    ["a switch that is not true", { testSwitches: { setupPassed: "yes" } }, false],
    ["switches that are no record", { testSwitches: "setupPassed" }, false],
  ])("%s", (_, record, passed) => {
    shell(record);
    expect(realPageEnv(page).setupPassed).toBe(passed);
  });

  it("outside the window the set-up is checked", () => {
    expect(realPageEnv(page).setupPassed).toBe(false);
    expect(realPageEnv({}).shell).toBeUndefined();
  });

  it("hands the shell and the page's local storage to the page", () => {
    shell();
    const env = realPageEnv(page);
    expect(env.shell).toBe(page!.__QUOR__);
    expect(env.storage).toBe(localStorage);
  });
});
