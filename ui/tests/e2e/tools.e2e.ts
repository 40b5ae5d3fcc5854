// The chat's tools in the window, in Chromium: the built page with the fake bridge, the local
// model against the fake inference server.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { ask, callsOf, chatBodiesOf, openWindowPage, screenTests } from "./window";
import { chatRequest } from "../support/fake-ollama";
import { waits } from "../support/waits";

const screen = screenTests();

const text = (content: string, done = false) => ({ message: { role: "assistant", content }, done });
const toolCall = (name: string, args: Record<string, unknown>) => ({
  message: { role: "assistant", content: "", tool_calls: [{ function: { name, arguments: args } }] },
  done: false,
});
const end = { message: { role: "assistant", content: "" }, done: true };
type Body = { tools?: unknown[]; messages: { role: string; content: string; tool_calls?: unknown[] }[] };
// The start-up's model watch tests the model with one lone "hi" a couple of seconds after it sees
// the server; on a busy machine that probe lands among a send's requests and is not the chat's.
const isModelProbe = (b: Body) => b.messages.length === 1 && b.messages[0].role === "user" && b.messages[0].content === "hi";
const bodies = () => chatBodiesOf(screen, isModelProbe);

const lastBubble = (page: Page) => page.locator('[data-role="assistant"]').last();

describe("tools in the window", () => {
  it("a native read_file call runs the command, goes back to the model, and the answer shows", async () => {
    screen.ollama.requests.length = 0;
    screen.ollama.script(
      "/api/chat",
      { lines: [toolCall("read_file", { path: "~/a.txt" }), end], for: chatRequest("user", "what is in a.txt?", { tools: true }) },
      { lines: [text("The file says hello."), end], for: chatRequest("tool", "hello from a", { tools: true }) },
    );
    const page = await openWindowPage(screen, { answers: { tool_read_file: "hello from a" } });
    await ask(page, "what is in a.txt?");
    await lastBubble(page).locator(".md").getByText("The file says hello.").waitFor({ timeout: waits(15_000) });

    const reads = (await callsOf(page, "tool_read_file")).map((c) => c.args);
    expect(reads).toContainEqual({ path: "~/a.txt" });
    const [first, second] = bodies();
    expect(first.tools).toHaveLength(6);
    expect(second.messages.slice(-2)).toEqual([
      { role: "assistant", content: "", tool_calls: [{ function: { name: "read_file", arguments: { path: "~/a.txt" } } }] },
      // The result names its call.
      { role: "tool", content: "hello from a", tool_name: "read_file" },
    ]);
    await page.close();
  }, waits(30_000));

  it("eight rounds of calls end the loop and a plain answer streams without tools", async () => {
    screen.ollama.requests.length = 0;
    screen.ollama.script("/api/chat", { lines: [toolCall("git_status", {}), end], for: chatRequest("user", "status please", { tools: true }) });
    for (let i = 1; i < 8; i++) screen.ollama.script("/api/chat", { lines: [toolCall("git_status", {}), end], for: chatRequest("tool", "clean", { tools: true }) });
    screen.ollama.script("/api/chat", { lines: [text("Plain answer."), end], for: chatRequest("user", "status please", { tools: false }) });
    const page = await openWindowPage(screen, { answers: { tool_git_status: "clean" } });
    await ask(page, "status please");
    await lastBubble(page).locator(".md").getByText("Plain answer.").waitFor({ timeout: waits(20_000) });
    const sent = bodies();
    expect(sent).toHaveLength(9);
    expect(sent.slice(0, 8).every((b) => Array.isArray(b.tools) && b.tools.length === 6)).toBe(true);
    expect(sent[8]).not.toHaveProperty("tools");
    expect(sent[8].messages.at(-1)).toEqual({ role: "user", content: "status please" });
    expect(await callsOf(page, "tool_git_status")).toHaveLength(8);
    await page.close();
  }, waits(40_000));

  it("tool calls in a plain answer show as its Using line, and the live region says that line, not the markers", async () => {
    screen.ollama.requests.length = 0;
    screen.ollama.script(
      "/api/chat",
      // The native round answers nothing, and the plain answer it falls back to calls tools all the same.
      { lines: [end], for: chatRequest("user", "what is in my folder?", { tools: true }) },
      {
        lines: [toolCall("read_file", { path: "~/a.txt" }), toolCall("list_files", {}), text("The folder holds a.txt."), end],
        for: chatRequest("user", "what is in my folder?", { tools: false }),
      },
    );
    const page = await openWindowPage(screen);
    await ask(page, "what is in my folder?");
    await lastBubble(page).locator(".md").getByText("The folder holds a.txt.").waitFor({ timeout: waits(15_000) });
    expect((await lastBubble(page).locator(".tools-used").innerText()).trim()).toBe("Using: read_file, list_files");
    const announcer = page.locator('[aria-live="polite"]');
    await expect.poll(() => announcer.textContent()).toBe("Using: read_file, list_files\nThe folder holds a.txt.");
    await page.close();
  }, waits(30_000));

  it("with read_file denied a read_file tag runs nothing and the model reads the denial", async () => {
    screen.ollama.requests.length = 0;
    screen.ollama.script(
      "/api/chat",
      { lines: [text('Reading it. <tool name="read_file" path="~/a.txt" />'), end], for: chatRequest("user", "read a.txt", { tools: true }) },
      { lines: [text("I am not allowed to read it."), end], for: chatRequest("user", "Tool results:\n[read_file]", { tools: false }) },
    );
    const page = await openWindowPage(screen, {
      answers: { tool_read_file: "secret" },
      init: () => localStorage.setItem("quor_tool_policy", JSON.stringify({ read_file: "deny" })),
    });
    await ask(page, "read a.txt");
    await lastBubble(page).locator(".md").getByText("I am not allowed to read it.").waitFor({ timeout: waits(15_000) });
    expect((await callsOf(page, "tool_read_file")).map((c) => c.args)).not.toContainEqual({ path: "~/a.txt" });
    const followUp = bodies()[1];
    expect(followUp).not.toHaveProperty("tools");
    expect(followUp.messages.slice(1)).toEqual([
      { role: "user", content: "read a.txt" },
      { role: "assistant", content: "Reading it." },
      {
        role: "user",
        content:
          'Tool results:\n[read_file] ERROR: Tool "read_file" was denied by user policy.\n\nBased on these results, continue your response to the user.',
      },
    ]);
    expect(await lastBubble(page).locator(".md").innerText()).toBe("Reading it.\n\nI am not allowed to read it.");
    const log = await page.evaluate(() => JSON.parse(localStorage.getItem("quor_action_log") ?? "[]"));
    expect(log[0]).toMatchObject({ tool: "read_file", args: { path: "~/a.txt" }, result: "Denied by policy", success: false, approved: false });
    await page.evaluate(() => localStorage.clear());
    await page.close();
  }, waits(30_000));

  it("by default a type_text tag asks first, showing its arguments; deny runs nothing", async () => {
    screen.ollama.requests.length = 0;
    screen.ollama.script(
      "/api/chat",
      { lines: [text('Typing. <tool name="type_text" text="Dear Sam, hello" />'), end], for: chatRequest("user", "type a greeting", { tools: true }) },
      { lines: [text("I did not type it."), end], for: chatRequest("user", "Tool results:\n[type_text]", { tools: false }) },
    );
    const page = await openWindowPage(screen, { answers: { key_type: "Typed 15 chars" } });
    await ask(page, "type a greeting");
    const dialog = page.getByRole("dialog", { name: "Allow type_text?" });
    await dialog.waitFor({ timeout: waits(15_000) });
    expect(await dialog.innerText()).toContain("Dear Sam, hello");
    expect(await dialog.locator("dt").allInnerTexts()).toEqual(["text"]);
    // Focus moves into the prompt.
    expect(await page.evaluate(() => document.activeElement?.closest('[role="dialog"]') !== null)).toBe(true);
    await dialog.getByRole("button", { name: "Deny" }).click();
    await lastBubble(page).locator(".md").getByText("I did not type it.").waitFor({ timeout: waits(15_000) });
    expect(await dialog.count()).toBe(0);
    expect(await callsOf(page, "key_type")).toEqual([]);
    expect(bodies()[1].messages.at(-1)!.content).toContain('[type_text] ERROR: Tool "type_text" was denied by user policy.');
    await page.evaluate(() => localStorage.clear());
    await page.close();
  }, waits(30_000));

  it("approving a type_text tag runs it with its text", async () => {
    screen.ollama.requests.length = 0;
    screen.ollama.script(
      "/api/chat",
      { lines: [text('<tool name="type_text" text="ok" />'), end], for: chatRequest("user", "type ok", { tools: true }) },
      { lines: [text("Typed."), end], for: chatRequest("user", "Tool results:\n[type_text]", { tools: false }) },
    );
    const page = await openWindowPage(screen, { answers: { key_type: "Typed 2 chars" } });
    await ask(page, "type ok");
    const dialog = page.getByRole("dialog", { name: "Allow type_text?" });
    await dialog.waitFor({ timeout: waits(15_000) });
    await dialog.getByRole("button", { name: "Approve" }).click();
    await lastBubble(page).locator(".md").getByText("Typed.").waitFor({ timeout: waits(15_000) });
    expect((await callsOf(page, "key_type")).map((c) => c.args)).toEqual([{ text: "ok" }]);
    await page.evaluate(() => localStorage.clear());
    await page.close();
  }, waits(30_000));
});
