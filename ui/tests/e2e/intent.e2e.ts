// Intent rules and the orchestrator hand-off in the window, in Chromium: the built page with the
// fake bridge, the local model against the fake inference server.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { ask, callsOf, chatBodiesOf, openWindowPage, screenTests } from "./window";
import { chatRequest } from "../support/fake-ollama";
import { waits } from "../support/waits";

const screen = screenTests();

const text = (content: string, done = false) => ({ message: { role: "assistant", content }, done });
const end = { message: { role: "assistant", content: "" }, done: true };
type Body = { messages: { role: string; content: string }[] };
// The start-up's model watch sends one lone "hi" of its own; it is not the chat's.
const isModelProbe = (b: Body) => b.messages.length === 1 && b.messages[0].content === "hi";
const chatBodies = () => chatBodiesOf(screen, isModelProbe);

// The orchestrator is offered only once the start-up's model watch has seen the server online.
async function serverSeen(page: Page) {
  await page.getByLabel("Message Quor").waitFor({ timeout: waits(15_000) });
  await page.waitForFunction(() => !document.body.innerText.includes("Ollama offline"), undefined, { timeout: waits(15_000) });
}

const lastBubble = (page: Page) => page.locator('[data-role="assistant"]').last();
const policy = (table: Record<string, string>) => `localStorage.setItem("quor_tool_policy", ${JSON.stringify(JSON.stringify(table))})`;

const ORCHESTRATION = {
  task_id: "t1",
  subtask_results: [{ id: "s1", description: "refactor the parser", tools: [], requires_cloud: false, status: "completed", result: "done" }],
  final_response: "Both parts are refactored.",
  agents_used: 2,
  duration_ms: 2000,
};

describe("intent rules in the window", () => {
  it("the weather in Paris runs the weather command and the model reads the executed frame", async () => {
    screen.ollama.requests.length = 0;
    screen.ollama.script("/api/chat", { lines: [text("It is sunny in Paris."), end], for: chatRequest("user", "what's the weather in Paris?") });
    const page = await openWindowPage(screen, { answers: { weather: "Paris: ☀️ +20°C" } });
    await ask(page, "what's the weather in Paris?");
    await lastBubble(page).locator(".md").getByText("It is sunny in Paris.").waitFor({ timeout: waits(15_000) });
    expect((await callsOf(page, "weather")).map((c) => c.args)).toEqual([{ location: "Paris" }]);
    const [body] = chatBodies();
    expect(body.messages.at(-1)).toEqual({
      role: "user",
      content:
        "what's the weather in Paris?\n\n" +
        '[Tool "weather" executed successfully. Results below]\nParis: ☀️ +20°C\n' +
        "[End of tool results. Present these results naturally to the user. You DID just access their system — do not claim otherwise.]",
    });
    // The conversation keeps the message as typed.
    expect(await page.locator('[data-role="user"]').last().innerText()).toContain("what's the weather in Paris?");
    await page.close();
  }, waits(30_000));

  it("with weather denied nothing runs and the model hears that the policy refused it", async () => {
    screen.ollama.requests.length = 0;
    screen.ollama.script("/api/chat", { lines: [text("I may not check the weather."), end], for: chatRequest("user", "what's the weather in Paris?") });
    const page = await openWindowPage(screen, {
      answers: { weather: "Paris: ☀️ +20°C" },
      init: new Function(policy({ weather: "deny" })) as () => void,
    });
    await ask(page, "what's the weather in Paris?");
    await lastBubble(page).locator(".md").getByText("I may not check the weather.").waitFor({ timeout: waits(15_000) });
    expect(await callsOf(page, "weather")).toEqual([]);
    const content = chatBodies()[0].messages.at(-1)!.content;
    expect(content).not.toContain("executed successfully");
    expect(content).toContain('[Tool "weather" failed: the user\'s tool policy did not allow "weather", so nothing ran.');
    await page.evaluate(() => localStorage.clear());
    await page.close();
  }, waits(30_000));
});

describe("the orchestrator hand-off in the window", () => {
  const REQUEST = "please refactor the parser; then the lexer";

  it("with run_command on ask the approval dialog comes first; approved, orchestrate runs", async () => {
    screen.ollama.requests.length = 0;
    const page = await openWindowPage(screen, {
      answers: { orchestrate: ORCHESTRATION },
      init: new Function(policy({ shell: "allow", write_file: "allow", run_command: "ask" })) as () => void,
    });
    await serverSeen(page);
    await ask(page, REQUEST);
    const dialog = page.getByRole("dialog", { name: "Allow orchestrate?" });
    await dialog.waitFor({ timeout: waits(15_000) });
    expect(await dialog.innerText()).toContain(REQUEST);
    expect(await callsOf(page, "orchestrate")).toEqual([]);
    await dialog.getByRole("button", { name: "Approve" }).click();
    await lastBubble(page).getByText("Both parts are refactored.").waitFor({ timeout: waits(15_000) });
    expect((await callsOf(page, "orchestrate")).map((c) => c.args)).toEqual([{ request: REQUEST }]);
    await page.evaluate(() => localStorage.clear());
    await page.close();
  }, waits(30_000));

  it("with run_command denied orchestrate is never called and the local model answers", async () => {
    screen.ollama.requests.length = 0;
    screen.ollama.script("/api/chat", { lines: [text("Refactored by one model."), end], for: chatRequest("user", REQUEST) });
    const page = await openWindowPage(screen, {
      answers: { orchestrate: ORCHESTRATION },
      init: new Function(policy({ run_command: "deny" })) as () => void,
    });
    await serverSeen(page);
    await ask(page, REQUEST);
    await lastBubble(page).locator(".md").getByText("Refactored by one model.").waitFor({ timeout: waits(15_000) });
    expect(await callsOf(page, "orchestrate")).toEqual([]);
    expect(await page.getByRole("dialog").count()).toBe(0);
    await page.evaluate(() => localStorage.clear());
    await page.close();
  }, waits(30_000));
});
