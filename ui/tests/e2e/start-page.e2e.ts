import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { BrowserContext, Page } from "playwright-core";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { buildPages, launch, servePages } from "./browser";
import type { FakeBridgeConfig } from "../support/fake-bridge.js";
import { answerFixedAddress, fakeShell, fakeShellScript } from "./window";
import { systemInfo } from "../support/window-answers";
import { FakeOllama } from "../support/fake-ollama";
import { FakeService, until } from "../support/fake-service";
import { waits } from "../support/waits";

let browser: { context: BrowserContext; close: () => Promise<void> };
let pages: { dir: string; remove: () => void };
let site: { url: string; stop: () => Promise<void> };
let ollama: FakeOllama;
let service: FakeService;

beforeAll(async () => {
  ollama = await new FakeOllama().start();
  service = await new FakeService().start();
  pages = await buildPages({ NEXT_PUBLIC_QUOR_API: service.url });
  site = await servePages(pages.dir);
  browser = await launch();
});

afterAll(async () => {
  await browser?.close();
  await site?.stop();
  pages?.remove();
  await ollama?.stop();
  await service?.stop();
});

async function openPage(path: string, bridge: FakeBridgeConfig | null, storage: Record<string, string> = {}) {
  const page = await browser.context.newPage();
  const console: string[] = [];
  const errors: string[] = [];
  page.on("console", (message) => console.push(message.text()));
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.addInitScript((storage) => {
    for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
  }, storage);
  // The page reaches the fake server as the window's or as the browser's page does.
  if (bridge) {
    await page.addInitScript(fakeShellScript(fakeShell(bridge, ollama.url)));
  } else {
    await answerFixedAddress(page, ollama.url);
  }
  await page.goto(site.url + path);
  return { page, console, errors };
}

// The page's React root has drawn something.
function rendered(page: Page) {
  return page.waitForFunction(() => (document.getElementById("root")?.childElementCount ?? 0) > 0, undefined, { timeout: waits(15_000) });
}

function bridgeCalls(page: Page): Promise<{ name: string; args: Record<string, unknown> }[]> {
  return page.evaluate(() => (window as unknown as { __fakeBridge__: { calls: never[] } }).__fakeBridge__.calls);
}

describe("start page in the window", () => {
  it("starts up through the bridge, sizes the context from the RAM and tests the local model", async () => {
    const { page, console, errors } = await openPage("/", {
      answers: {
        get_system_info: systemInfo({ chip: "Apple M2", ollamaPorts: [11434], ramGB: 16 }),
        check_ollama_warning: "",
        toggle_devtools: null,
      },
    });
    await rendered(page);
    expect(await page.evaluate(() => document.documentElement.dataset.shell)).toBe("window");
    await until(() => console.some((line) => line.startsWith("[Quor] Model test:")), 15_000);
    expect(console).toContain("[Quor] Context window: 8192 tokens (16GB RAM)");
    expect(console).toContain("[Quor] Model test: OK (gemma4:e4b)");
    const names = (await bridgeCalls(page)).map((c) => c.name);
    expect(names).toEqual(expect.arrayContaining(["get_system_info", "check_ollama_warning", "plugin:event|listen"]));
    // The model test went straight to the inference server with the page's origin.
    const test = ollama.requestsTo("/api/chat").at(-1)!;
    expect(test.body).toMatchObject({ model: "gemma4:e4b", stream: false, options: { num_ctx: 2048, num_predict: 1 } });
    expect(test.headers.origin).toBe(site.url);
    await page.keyboard.press("Control+Alt+KeyI");
    await page.waitForFunction(() =>
      (window as unknown as { __fakeBridge__: { calls: { name: string }[] } }).__fakeBridge__.calls.some((c) => c.name === "toggle_devtools"),
    );
    expect(errors).toEqual([]);
    await page.close();
  });

  it("moves a key left in local storage into the secure store and keeps it out of storage", async () => {
    const { page } = await openPage("/", { answers: { get_system_info: systemInfo({ ramGB: 8 }), check_ollama_warning: "" } }, {
      quor_cloud_config: JSON.stringify({ apiKey: "sk-ant-LEFT-OVER", model: "claude-sonnet-4-6", maxTokens: 4096 }),
      quor_auth_tokens: JSON.stringify({ accessToken: "tok-LEFT-OVER", refreshToken: "r" }),
    });
    await rendered(page);
    await page.waitForFunction(() =>
      Array.from((window as unknown as { __fakeBridge__: { secrets: Map<string, string> } }).__fakeBridge__.secrets.keys()).length === 2,
    );
    const stored = await page.evaluate(() => JSON.stringify(Object.entries(localStorage)));
    expect(stored).not.toContain("LEFT-OVER");
    expect(stored).toContain("claude-sonnet-4-6");
    await page.close();
  });
});

describe("build settings", () => {
  it("bakes the maker's service address into the pages", () => {
    const assets = join(pages.dir, "assets");
    const scripts = readdirSync(assets).filter((f) => f.endsWith(".js")).map((f) => readFileSync(join(assets, f), "utf8"));
    expect(scripts.some((text) => text.includes(service.url))).toBe(true);
    expect(scripts.some((text) => text.includes("https://api.heyquor.app"))).toBe(true); // the built-in default stays as fallback
  });
});

describe("fonts", () => {
  it.each(["/", "/login"])("%s draws with the fonts it ships, fetched from its own origin only", async (path) => {
    const page = await browser.context.newPage();
    const fonts: string[] = [];
    page.on("request", (request) => {
      if (request.resourceType() === "font") fonts.push(request.url());
    });
    await page.goto(site.url + path);
    await rendered(page);
    const loaded = await page.evaluate(async () => {
      const load = async (font: string, text: string) => (await document.fonts.load(font, text)).map((f) => f.family.replace(/["']/g, ""));
      return {
        inter: [await load("400 14px Inter", "Quor"), await load("700 14px Inter", "Quor")],
        shield: await load('14px "Noto Sans Symbols 2"', "⛨"),
        infinity: await load('14px "Quor Math"', "∞"),
        body: getComputedStyle(document.body).fontFamily,
      };
    });
    expect(loaded.inter).toEqual([["Inter"], ["Inter"]]);
    expect(loaded.shield).toEqual(["Noto Sans Symbols 2"]);
    expect(loaded.infinity).toEqual(["Quor Math"]);
    expect(loaded.body.startsWith("Inter,")).toBe(true);
    expect(fonts.length).toBeGreaterThan(0);
    expect(fonts.every((url) => url.startsWith(site.url + "/assets/"))).toBe(true);
    await page.close();
  }, waits(30_000));
});

describe("pages in a plain browser", () => {
  it.each(["/", "/dating", "/login"])("%s renders without the window", async (path) => {
    const { page, errors } = await openPage(path, null);
    await rendered(page);
    expect(await page.evaluate(() => document.documentElement.dataset.shell)).toBe("browser");
    expect(errors).toEqual([]);
    await page.close();
  });
});
