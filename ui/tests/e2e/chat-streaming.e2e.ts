// A streamed answer in Chromium: its first token is on screen while the rest is still on its way,
// and the finished answer is the Markdown of the whole text.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { BrowserContext } from "playwright-core";
import { buildPages, launch, servePages } from "./browser";
import { installFakeBridge } from "../support/fake-bridge.js";
import { FakeOllama, gate } from "../support/fake-ollama";

let browser: { context: BrowserContext; close: () => Promise<void> };
let pages: { dir: string; remove: () => void };
let site: { url: string; stop: () => Promise<void> };
let ollama: FakeOllama;

beforeAll(async () => {
  ollama = await new FakeOllama().start();
  pages = await buildPages({});
  site = await servePages(pages.dir);
  browser = await launch();
});

afterAll(async () => {
  await browser?.close();
  await site?.stop();
  pages?.remove();
  await ollama?.stop();
});

const ANSWERS = {
  conversations_list: [],
  memory_read: {},
  get_system_info: { ramGB: 12, ollamaPorts: [11434] },
  check_ollama_warning: "",
  imessage_set_active: null,
  conversations_save: "saved",
  training_log_interaction: null,
  append_daily_memory: "Logged to today.md",
};

const line = (content: string, done = false) => ({ message: { role: "assistant", content }, done });

describe("a streamed answer", () => {
  it("shows its first token at once, then the rest, rendered as Markdown of the whole text", async () => {
    // Many tokens in one burst after the first, with a link whose definition comes last: only a
    // parse of the whole text resolves it.
    const rest = ["**Bold** start", " and [the docs][1].\n\n", "| a | b |\n|---|---|\n| 1 | 2 |\n\n"];
    for (let i = 0; i < 60; i++) rest.push(`word${i} `);
    rest.push("\n\n[1]: https://example.com/docs\n");
    const open = gate();
    ollama.script("/api/chat", {
      lines: [line("Intro\n\n"), ...rest.map((t) => line(t)), line("", true)],
      gate: open.promise,
      gateAfter: 1,
    });
    const page = await browser.context.newPage();
    await page.addInitScript((url) => {
      (window as unknown as Record<string, unknown>).__QUOR_OLLAMA_URL__ = url;
    }, ollama.url);
    await page.addInitScript(`(${installFakeBridge.toString()})(window, ${JSON.stringify({ answers: ANSWERS })});`);
    await page.goto(site.url + "/");
    const input = page.getByLabel("Message Quor");
    await input.fill("explain");
    await input.press("Enter");

    const md = page.locator('[data-role="assistant"] .md').last();
    await md.getByText("Intro").waitFor({ timeout: 15_000 });
    expect(await md.innerText()).toBe("Intro");

    open.open();
    await page.getByLabel("Stop generating response").waitFor({ state: "detached", timeout: 15_000 });
    const link = md.locator('a[href="https://example.com/docs"]');
    await link.waitFor({ timeout: 5_000 });
    expect(await link.innerText()).toBe("the docs");
    expect(await md.locator("strong").innerText()).toBe("Bold");
    expect(await md.locator("td").allInnerTexts()).toEqual(["1", "2"]);
    expect(await md.innerText()).toContain("word59");
    expect(await md.innerText()).not.toContain("[1]:");
    await page.close();
  });
});
