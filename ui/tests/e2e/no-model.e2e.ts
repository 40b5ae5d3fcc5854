// The window with a model server that holds no Gemma 4 model, in Chromium: the chat and the
// auto-reply each tell the user the one model to pull, with no word of a connection that was there.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { openWindowPage, screenTests, ask } from "./window";
import { waits } from "../support/waits";

const screen = screenTests();

const MISSING = "No Gemma 4 model is installed on the local inference server: pull gemma4:e4b (ollama pull gemma4:e4b)";

type FakeControl = {
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  callsOf(name: string): unknown[];
};

const incoming = (page: Page, rowid: number, sender: string) =>
  page.evaluate(
    ([row, from]) =>
      (window as unknown as { __fakeBridge__: FakeControl }).__fakeBridge__.emit("imessage://incoming", {
        sender: from,
        text: "dinner tonight?",
        date: "2026-12-16 12:00",
        rowid: row,
        is_whitelisted: true,
      }),
    [rowid, sender] as const,
  );

describe("a model server without any Gemma 4 model", () => {
  it("the chat's answer is the one line that names gemma4:e4b", async () => {
    // A model of no tier, which the server lists and would answer with: the chat asks for its tier's.
    screen.ollama.models = [{ name: "llama3:8b" }];
    screen.ollama.requests.length = 0;
    // The chat first pulls its tier's model; a machine offline gets the server's failed pull: the
    // status is 200 and an `error` line ends the stream.
    screen.ollama.script("/api/pull", {
      lines: [{ status: "pulling manifest" }],
      thenError: 'pull model manifest: Get "https://registry.ollama.ai/v2/library/gemma4/manifests/e4b": dial tcp: lookup registry.ollama.ai: no such host',
    });
    const page = await openWindowPage(screen);
    try {
      await ask(page, "hi");
      const bubble = page.locator('[data-role="assistant"]').last();
      await bubble.getByText(MISSING).waitFor({ timeout: waits(15_000) });
      expect((await bubble.locator(".md").innerText()).trim()).toBe(MISSING);
      const shown = await page.locator("body").innerText();
      expect(shown).not.toContain("Connection error");
      expect(shown).not.toContain("Is Ollama running?");
      expect(shown).not.toContain("gemma4:e2b");
      expect(screen.ollama.requestsTo("/api/pull").map((r) => r.body)).toEqual([{ name: "gemma4:e4b", stream: true }]);
      // No request named a model the server does not have.
      const named = screen.ollama.requestsTo("/api/chat").map((r) => (r.body as { model?: string }).model);
      expect(named.filter((m) => m?.startsWith("gemma4"))).toEqual([]);
    } finally {
      await page.close();
    }
  }, waits(40_000));

  it("auto-reply's failure shows one notice naming gemma4:e4b, however many messages come", async () => {
    screen.ollama.models = [{ name: "llama3:8b" }];
    const page = await openWindowPage(screen, {
      answers: { imessage_whitelist_get: ["+15550100123", "+15550100124"], imessage_read: [], notify: "notified" },
      init: () => localStorage.setItem("quor_autonomy_settings", JSON.stringify({ replyMode: "auto", replySpeed: "instant" })),
    });
    try {
      await page.waitForFunction(() => (window as unknown as { __fakeBridge__: FakeControl }).__fakeBridge__.listenerCount("imessage://incoming") === 1, null, { timeout: waits(10_000) });
      await incoming(page, 41, "+15550100123");
      const bar = page.locator(".notice-bar");
      await bar.getByText("Auto-reply could not write a reply").waitFor({ timeout: waits(10_000) });
      expect(await bar.locator("span").last().innerText()).toBe(MISSING);
      await bar.getByRole("button", { name: "Dismiss" }).click();
      await bar.waitFor({ state: "detached" });

      // The same cause with the next message is not told again.
      await incoming(page, 42, "+15550100124");
      await page.waitForFunction(() => (window as unknown as { __fakeBridge__: FakeControl }).__fakeBridge__.callsOf("imessage_read").length === 2, null, { timeout: waits(10_000) });
      // The handling of the second message ends at its model call, which no server is asked for.
      await expect.poll(() => page.evaluate(() => document.querySelectorAll(".notice-bar").length)).toBe(0);
      expect(await page.locator("body").innerText()).not.toContain("Is Ollama running?");
      expect((await page.evaluate(() => (window as unknown as { __fakeBridge__: FakeControl }).__fakeBridge__.callsOf("imessage_send"))).length).toBe(0);
      expect(screen.ollama.requestsTo("/api/generate")).toEqual([]);
    } finally {
      screen.ollama.models = [{ name: "gemma4:e4b" }];
      await page.close();
    }
  }, waits(40_000));
});
