// Answers that do not end as answered, in Chromium with the fake bridge and the fake inference
// server: a long answer at a local model's pace, a server that fails or goes away mid-answer, a
// page closed mid-answer, a conversation store that refuses saves, and the route switch across
// restarts.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { chatRequest, gate } from "../support/fake-ollama";
import { waits } from "../support/waits";
import { ask, callsOf, openWindowPage, screenTests, type Screen } from "./window";

const screen = screenTests();

const line = (content: string, done = false) => ({ message: { role: "assistant", content }, done });
const isProbe = (body: unknown) => (body as { stream?: boolean }).stream === false;
const streamedChats = (s: Screen) => s.ollama.requestsTo("/api/chat").filter((r) => !isProbe(r.body));

// Opens the window and waits for the model watch's own probe (a non-streamed "hi" soon after the
// start), so that the answer a test scripts goes to the send and not to the probe.
async function openProbed(options: Parameters<typeof openWindowPage>[1] = {}): Promise<Page> {
  const before = screen.ollama.requestsTo("/api/chat").filter((r) => isProbe(r.body)).length;
  const page = await openWindowPage(screen, options);
  await page.getByLabel("Message Quor").waitFor({ timeout: waits(15_000) });
  await expect
    .poll(() => screen.ollama.requestsTo("/api/chat").filter((r) => isProbe(r.body)).length, { timeout: waits(30_000) })
    .toBeGreaterThan(before);
  return page;
}

const lastAnswer = (page: Page) => page.locator('[data-role="assistant"]').last();

describe("answers that are cut", () => {
  it("an answer that streams past 300 s is kept whole and never asked for again", async () => {
    const second = gate();
    const third = gate();
    const page = await openProbed({ clock: true });
    const sendsBefore = streamedChats(screen).length;
    screen.ollama.script("/api/chat", {
      lines: [line("First minutes."), line(" Then more."), line(" And the end."), line("", true)],
      waits: { 1: second.promise, 2: third.promise },
      for: chatRequest("user", "write me a long story"),
    });
    await ask(page, "write me a long story");
    const md = lastAnswer(page).locator(".md");
    await md.getByText("First minutes.").waitFor({ timeout: waits(15_000) });
    // Over 300 s pass while the answer streams, never 300 s without a new line.
    await page.clock.fastForward(250_000);
    second.open();
    await md.getByText("Then more.", { exact: false }).waitFor({ timeout: waits(15_000) });
    await page.clock.fastForward(250_000);
    third.open();
    await lastAnswer(page).getByText("Processed locally").waitFor({ timeout: waits(15_000) });
    expect(await md.innerText()).toBe("First minutes. Then more. And the end.");
    expect(await lastAnswer(page).locator(".cut-mark").count()).toBe(0);
    expect(streamedChats(screen).length - sendsBefore).toBe(1);
    await page.close();
  }, waits(90_000));

  it.each([
    ["an error line comes mid-answer", "error", ": an error was encountered while running the model: unexpected EOF"],
    ["the server goes away mid-answer", "gone", ": The model server ended the answer before it was finished"],
  ])("when %s the answer ends as failed and cut, with the server's words", async (_, how, words) => {
    const page = await openProbed();
    const sendsBefore = streamedChats(screen).length;
    // The end comes once the page shows the text, as it does when a server fails minutes in.
    const shown = gate();
    const error = "an error was encountered while running the model: unexpected EOF";
    const ending = how === "gone" ? { thenGone: shown.promise } : { waits: { 2: shown.promise } };
    const lines = how === "gone" ? [line("Yes."), line(" I can")] : [line("Yes."), line(" I can"), { error }];
    screen.ollama.script("/api/chat", { lines, ...ending, for: chatRequest("user", "can you list them?") });
    await ask(page, "can you list them?");
    const bubble = lastAnswer(page);
    await bubble.locator(".md").getByText("Yes. I can").waitFor({ timeout: waits(15_000) });
    shown.open();
    const mark = bubble.locator(".cut-mark");
    await mark.waitFor({ timeout: waits(15_000) });
    await page.getByLabel("Send").waitFor();
    expect(await mark.innerText()).toMatch(new RegExp("^Cut off before the answer was finished" + words.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")));
    // The server's words, never its JSON.
    expect(await mark.innerText()).not.toContain("{");
    expect(await bubble.locator(".md").innerText()).toBe("Yes. I can");
    expect(await bubble.getByText("Processed locally").count()).toBe(0);
    expect(await bubble.getByRole("button", { name: "Copy" }).count()).toBe(0);
    // Not an answer: nothing for training or the day's notes, and nothing asked again.
    expect(await callsOf(page, "training_log_interaction")).toEqual([]);
    expect(await callsOf(page, "append_daily_memory")).toEqual([]);
    expect(streamedChats(screen).length - sendsBefore).toBe(1);
    // The conversation store keeps it as cut.
    await expect.poll(async () => JSON.parse(((await callsOf(page, "conversations_save")).at(-1)?.args.messages as string) ?? "[]").at(-1)?.cut?.reason).toBe("error");
    await page.close();
  }, waits(60_000));

  it("a window closed mid-answer comes back with the user's message and the partial answer marked", async () => {
    const never = gate();
    const page = await openProbed();
    screen.ollama.script("/api/chat", { lines: [line("The first half"), line(" and the rest"), line("", true)], waits: { 1: never.promise }, for: chatRequest("user", "remember this for me") });
    await ask(page, "remember this for me");
    await lastAnswer(page).locator(".md").getByText("The first half").waitFor({ timeout: waits(15_000) });
    // The answer is saved while it streams, a few seconds behind what is on screen.
    const savedWithPartial = async () =>
      (await callsOf(page, "conversations_save")).find((c) => (c.args.messages as string).includes("The first half"));
    await expect.poll(savedWithPartial, { timeout: waits(30_000) }).toBeTruthy();
    const saved = (await savedWithPartial())!.args;
    await page.close();
    never.open();

    const again = await openWindowPage(screen, {
      answers: {
        conversations_list: [{ id: String(saved.id), title: String(saved.title), createdAt: String(saved.createdAt), updatedAt: String(saved.createdAt) }],
        conversations_get: { id: String(saved.id), title: String(saved.title), messages: String(saved.messages), createdAt: String(saved.createdAt), updatedAt: String(saved.createdAt) },
      },
    });
    await again.locator('[data-role="user"]').getByText("remember this for me").waitFor({ timeout: waits(15_000) });
    const bubble = lastAnswer(again);
    expect(await bubble.locator(".md").innerText()).toBe("The first half");
    expect(await bubble.locator(".cut-mark").innerText()).toBe("Cut off: Quor closed before the answer was finished");
    expect(await bubble.getByText("Thinking...").count()).toBe(0);
    await again.close();
  }, waits(90_000));

  it("a conversation store that refuses saves shows a lasting notice with the reason and keeps the page's copy", async () => {
    const page = await openProbed({ failures: { conversations_save: "attempt to write a readonly database" } });
    screen.ollama.script("/api/chat", { lines: [line("Noted."), line("", true)], for: chatRequest("user", "keep this") });
    await ask(page, "keep this");
    const notice = page.getByRole("alert").filter({ hasText: "Conversations cannot be saved" });
    await notice.waitFor({ timeout: waits(15_000) });
    expect(await notice.innerText()).toContain("attempt to write a readonly database");
    await lastAnswer(page).getByText("Processed locally").waitFor({ timeout: waits(15_000) });
    // Lasting: still there after the answer ended, and the page holds the conversation.
    expect(await notice.count()).toBe(1);
    await expect
      .poll(() => page.evaluate(() => JSON.parse(localStorage.getItem("quor_conversations") ?? "[]").map((c: { messages: { content: string }[] }) => c.messages.map((m) => m.content))))
      .toEqual([["keep this", "Noted."]]);
    // The next start hands the copy to a backend that takes it, and the copy goes.
    await page.close();
    const again = await openWindowPage(screen);
    await again.locator('[data-role="user"]').getByText("keep this").waitFor({ timeout: waits(15_000) });
    await expect.poll(() => again.evaluate(() => localStorage.getItem("quor_conversations"))).toBe("[]");
    expect(JSON.parse((await callsOf(again, "conversations_save"))[0].args.messages as string).map((m: { content: string }) => m.content)).toEqual(["keep this", "Noted."]);
    expect(await again.getByRole("alert").filter({ hasText: "Conversations cannot be saved" }).count()).toBe(0);
    await again.close();
  }, waits(60_000));

  it("the route switch starts on Auto and keeps the user's choice across a restart", async () => {
    const page = await openWindowPage(screen);
    const route = page.locator("button.route");
    await route.waitFor({ timeout: waits(15_000) });
    expect(await route.innerText()).toBe("Auto");
    await route.click();
    await expect.poll(() => route.innerText()).toBe("Local");
    await page.close();
    const again = await openWindowPage(screen);
    const after = again.locator("button.route");
    await after.waitFor({ timeout: waits(15_000) });
    expect(await after.innerText()).toBe("Local");
    expect(await after.getAttribute("title")).toBe("Local only — Ollama");
    // Back to the first start's choice for whatever runs after.
    await after.click();
    await after.click();
    await expect.poll(() => after.innerText()).toBe("Auto");
    await again.close();
  }, waits(60_000));
});
