// The window's road of one message, in Chromium: the built page with the fake bridge, the local
// model client against the fake inference server.
import { describe, expect, it } from "vitest";
import { chatRequest, gate } from "../support/fake-ollama";
import { callsOf, openWindowPage, screenTests } from "./window";
import { waits } from "../support/waits";

const screen = screenTests();

const line = (content: string, done = false) => ({ message: { role: "assistant", content }, done });

describe("chat in the window", () => {
  it("typing hi and Enter streams one local answer and saves, logs and notes it", async () => {
    screen.ollama.requests.length = 0;
    screen.ollama.chatTokens = ["Hel", "lo"];
    const page = await openWindowPage(screen);
    const input = page.getByLabel("Message Quor");
    await input.fill("hi");
    await input.press("Enter");
    const bubble = page.locator('[data-role="assistant"]').last();
    await bubble.getByText("Processed locally").waitFor({ timeout: waits(15_000) });
    await bubble.locator(".md").getByText("Hello").waitFor();
    expect(await bubble.locator(".md").innerText()).toBe("Hello");

    // The model watch's own probe (one non-streamed "hi" a couple of seconds after start) is not the send's.
    const chats = screen.ollama.requestsTo("/api/chat").filter((r) => (r.body as { stream?: boolean }).stream !== false);
    expect(chats).toHaveLength(1);
    const body = chats[0].body as { model: string; keep_alive: number; options: unknown; messages: { role: string; content: string }[] };
    expect(body.model).toBe("gemma4:e4b");
    expect(body.keep_alive).toBe(-1);
    expect(body.options).toEqual({ temperature: 0.7, num_ctx: 4096 });
    // In the window the local answer comes through the native tool loop, which offers its six tools.
    expect((body as unknown as { tools: { function: { name: string } }[] }).tools.map((t) => t.function.name)).toEqual([
      "read_file",
      "list_files",
      "search_code",
      "run_command",
      "git_status",
      "write_file",
    ]);
    expect(body.messages[0].role).toBe("system");
    // Inside the window, with no persona files, the prompt opens with the tool instructions.
    expect(body.messages[0].content.startsWith("You are Quor, a desktop AI assistant")).toBe(true);
    expect(body.messages.at(-1)).toEqual({ role: "user", content: "hi" });

    // Saved as sent (the user's message with the empty answer to come), then with the answer.
    const contents = (save: { args: Record<string, unknown> }) => JSON.parse(save.args.messages as string).map((m: { content: string }) => m.content);
    await expect.poll(async () => (await callsOf(page, "conversations_save")).map(contents).at(-1)).toEqual(["hi", "Hello"]);
    const saves = await callsOf(page, "conversations_save");
    expect(contents(saves[0])).toEqual(["hi", ""]);
    for (const save of saves) expect(Object.keys(save.args)).toEqual(["id", "title", "messages", "createdAt"]);
    expect((await callsOf(page, "training_log_interaction"))[0].args).toEqual({
      userMessage: "hi",
      assistantResponse: "Hello",
      modelSource: "local",
    });
    expect((await callsOf(page, "append_daily_memory"))[0].args).toEqual({ entry: "hi → Hello" });
    await page.close();
  }, waits(30_000));

  it("with the inference server down the answer says it is offline, not in the engine's words", async () => {
    const page = await openWindowPage(screen, { ollamaUrl: "http://127.0.0.1:9" });
    const input = page.getByLabel("Message Quor");
    await input.fill("hi");
    await input.press("Enter");
    const bubble = page.locator('[data-role="assistant"]').last();
    await bubble.getByText("Ollama offline: the local model server could not be reached.", { exact: true }).waitFor({ timeout: waits(15_000) });
    await page.getByLabel("Send").waitFor();
    expect(await bubble.locator(".md").innerText()).toBe("Ollama offline: the local model server could not be reached.");
    await page.close();
  }, waits(30_000));

  it("shows its first token at once, then the rest, rendered as Markdown of the whole text", async () => {
    // Many tokens in one burst after the first, with a link whose definition comes last: only a
    // parse of the whole text resolves it.
    const rest = ["**Bold** start", " and [the docs][1].\n\n", "| a | b |\n|---|---|\n| 1 | 2 |\n\n"];
    for (let i = 0; i < 60; i++) rest.push(`word${i} `);
    rest.push("\n\n[1]: https://example.com/docs\n");
    const open = gate();
    screen.ollama.script("/api/chat", {
      lines: [line("Intro\n\n"), ...rest.map((t) => line(t)), line("", true)],
      gate: open.promise,
      gateAfter: 1,
      for: chatRequest("user", "explain"),
    });
    const page = await openWindowPage(screen);
    const input = page.getByLabel("Message Quor");
    await input.fill("explain");
    await input.press("Enter");

    const md = page.locator('[data-role="assistant"] .md').last();
    await md.getByText("Intro").waitFor({ timeout: waits(15_000) });
    expect(await md.innerText()).toBe("Intro");

    open.open();
    await page.getByLabel("Stop generating response").waitFor({ state: "detached", timeout: waits(15_000) });
    const link = md.locator('a[href="https://example.com/docs"]');
    await link.waitFor({ timeout: waits(15_000) });
    expect(await link.innerText()).toBe("the docs");
    expect(await md.locator("strong").innerText()).toBe("Bold");
    expect(await md.locator("td").allInnerTexts()).toEqual(["1", "2"]);
    expect(await md.innerText()).toContain("word59");
    expect(await md.innerText()).not.toContain("[1]:");
    await page.close();
  });

  it("while the answer streams it has no badge or Copy, and the live region says it once it is whole", async () => {
    const open = gate();
    screen.ollama.script("/api/chat", {
      lines: [line("First part"), line(" and the rest."), line("", true)],
      gate: open.promise,
      gateAfter: 1,
      for: chatRequest("user", "tell me"),
    });
    const page = await openWindowPage(screen);
    const announcer = page.locator('[aria-live="polite"]');
    expect(await announcer.count()).toBe(1);
    const input = page.getByLabel("Message Quor");
    await input.fill("tell me");
    await input.press("Enter");

    const bubble = page.locator('[data-role="assistant"]').last();
    await bubble.locator(".md").getByText("First part").waitFor({ timeout: waits(15_000) });
    await page.getByLabel("Stop generating response").waitFor();
    expect(await bubble.locator(".meta").count()).toBe(0);
    expect(await bubble.getByRole("button", { name: "Copy" }).count()).toBe(0);
    expect(await announcer.innerText()).toBe("");

    open.open();
    await bubble.getByText("Processed locally").waitFor({ timeout: waits(15_000) });
    await bubble.getByRole("button", { name: "Copy" }).waitFor();
    await expect.poll(() => announcer.innerText()).toBe("First part and the rest.");
    expect(await announcer.getAttribute("role")).toBe("status");
    await page.close();
  }, waits(30_000));

  it("a failure's text has no local badge and no Copy", async () => {
    const page = await openWindowPage(screen, { ollamaUrl: "http://127.0.0.1:9" });
    const input = page.getByLabel("Message Quor");
    await input.fill("hi");
    await input.press("Enter");
    const bubble = page.locator('[data-role="assistant"]').last();
    await bubble.getByText(/^Ollama offline: /).waitFor({ timeout: waits(15_000) });
    await page.getByLabel("Send").waitFor();
    expect(await bubble.locator(".meta").count()).toBe(0);
    expect(await bubble.getByRole("button", { name: "Copy" }).count()).toBe(0);
    await page.close();
  }, waits(30_000));

  it("an observation in the store reaches the next send's system prompt", async () => {
    screen.ollama.requests.length = 0;
    screen.ollama.chatTokens = ["Noted."];
    const tenMinutesAgo = new Date(Date.now() - 10 * 60_000).toISOString().slice(0, 19).replace("T", " ");
    const page = await openWindowPage(screen, {
      answers: { observer_recent: [{ app: "Safari", url: "https://docs.example.org/notes", summary: "Reading the release notes", resolution: 480, tags: null, timestamp: tenMinutesAgo }] },
    });
    const input = page.getByLabel("Message Quor");
    await input.fill("what was I reading?");
    await input.press("Enter");
    await page.locator('[data-role="assistant"]').last().getByText("Processed locally").waitFor({ timeout: waits(15_000) });
    const send = screen.ollama
      .requestsTo("/api/chat")
      .map((r) => (r.body as { messages: { role: string; content: string }[] }).messages)
      .find((m) => m.at(-1)?.content === "what was I reading?");
    expect(send?.[0].role).toBe("system");
    expect(send![0].content).toMatch(/\n## What you've observed recently\n- 1\dm ago: Reading the release notes \(docs\.example\.org\)$/m);
    await page.close();
  }, waits(30_000));
});

