// The window's road of one message, in Chromium: the built page with the fake bridge, the local
// model client against the fake inference server.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { BrowserContext, Page } from "playwright-core";
import { buildPages, launch, servePages } from "./browser";
import { installFakeBridge } from "../support/fake-bridge.js";
import { FakeOllama } from "../support/fake-ollama";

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

async function openPage(ollamaUrl: string): Promise<Page> {
  const page = await browser.context.newPage();
  await page.addInitScript((url) => {
    (window as unknown as Record<string, unknown>).__QUOR_OLLAMA_URL__ = url;
  }, ollamaUrl);
  await page.addInitScript(`(${installFakeBridge.toString()})(window, ${JSON.stringify({ answers: ANSWERS })});`);
  await page.goto(site.url + "/");
  return page;
}

type Call = { name: string; args: Record<string, unknown> };
const callsOf = (page: Page, name: string) =>
  page.evaluate((n) => (window as unknown as { __fakeBridge__: { callsOf(n: string): Call[] } }).__fakeBridge__.callsOf(n), name);

describe("chat in the window", () => {
  it("typing hi and Enter streams one local answer and saves, logs and notes it", async () => {
    ollama.requests.length = 0;
    ollama.chatTokens = ["Hel", "lo"];
    const page = await openPage(ollama.url);
    const input = page.getByLabel("Message Quor");
    await input.fill("hi");
    await input.press("Enter");
    const bubble = page.locator('[data-role="assistant"]').last();
    await bubble.getByText("Processed locally").waitFor({ timeout: 15_000 });
    await bubble.locator(".md").getByText("Hello").waitFor();
    expect(await bubble.locator(".md").innerText()).toBe("Hello");

    const chats = ollama.requestsTo("/api/chat");
    expect(chats).toHaveLength(1);
    const body = chats[0].body as { model: string; keep_alive: number; options: unknown; messages: { role: string; content: string }[] };
    expect(body.model).toBe("gemma4:e4b");
    expect(body.keep_alive).toBe(-1);
    expect(body.options).toEqual({ temperature: 0.7, num_ctx: 4096 });
    expect(body).not.toHaveProperty("tools");
    expect(body.messages[0].role).toBe("system");
    // Inside the window, with no persona files, the prompt opens with the tool instructions.
    expect(body.messages[0].content.startsWith("You are Quor, a desktop AI assistant")).toBe(true);
    expect(body.messages.at(-1)).toEqual({ role: "user", content: "hi" });

    await expect.poll(async () => (await callsOf(page, "conversations_save")).length).toBe(1);
    const [save] = await callsOf(page, "conversations_save");
    expect(Object.keys(save.args)).toEqual(["id", "title", "messages", "createdAt"]);
    expect(JSON.parse(save.args.messages as string).map((m: { content: string }) => m.content)).toEqual(["hi", "Hello"]);
    expect((await callsOf(page, "training_log_interaction"))[0].args).toEqual({
      userMessage: "hi",
      assistantResponse: "Hello",
      modelSource: "local",
    });
    expect((await callsOf(page, "append_daily_memory"))[0].args).toEqual({ entry: "hi → Hello" });
    await page.close();
  }, 30_000);

  it("with the inference server down the answer is the connection error", async () => {
    const page = await openPage("http://127.0.0.1:9");
    const input = page.getByLabel("Message Quor");
    await input.fill("hi");
    await input.press("Enter");
    const bubble = page.locator('[data-role="assistant"]').last();
    await bubble.getByText(/^Connection error: .+\. Is Ollama running\?$/).waitFor({ timeout: 15_000 });
    await page.close();
  }, 30_000);
});
