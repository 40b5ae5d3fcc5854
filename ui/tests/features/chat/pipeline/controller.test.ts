import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeOllama, gate } from "../../../support/fake-ollama";
import { ChatController, choosePort, failureText, STREAM_SAVE_MS } from "../../../../src/features/chat/pipeline/controller";
import { nativeProgress, nativeToolLoop } from "../../../../src/features/tools/loops";
import { createAutonomousApi, createRunner } from "../../../../src/features/autonomous";

import { StreamCutError } from "../../../../src/lib/ollama";
import { CloudError } from "../../../../src/lib/cloud";
import { followUpChips } from "../../../../src/features/chat/pipeline/followUps";
import { createConversationStore } from "../../../../src/features/chat/store/conversations";
import type { ChatSeams } from "../../../../src/features/chat/pipeline/seams";
import type { Conversation } from "../../../../src/features/chat/types";
import { createPageState, type PageStateStore } from "../../../../src/lib/pageState";
import { createSecrets, type Secrets } from "../../../../src/lib/secrets";
import { inShell, modelsAt, outsideShell, type Handed } from "../../../support/page-env";
import { bareSeams, chatHanded } from "../../../support/chat-seams";

let server: FakeOllama;

beforeAll(async () => {
  server = await new FakeOllama().start();
});
afterAll(() => server.stop());

// The model server a test's chat speaks to: the fake one inside the window (`shell`), else the
// fixed address.
let modelUrl: string | undefined;
// The page's state the chat reads and updates, new for each test.
let state: PageStateStore;
// The test's page, outside the window unless it opens one (`shell`), and its secrets.
type Page = Pick<Handed, "client" | "storage">;
let page: Page;
let secrets: Secrets;

function open<P extends Page>(next: P): P {
  page = next;
  secrets = createSecrets(next.client, next.storage);
  return next;
}

function controller(seams: Partial<ChatSeams> = {}, saved: Conversation[] = [], url = modelUrl) {
  const c = new ChatController({
    buildSystemPrompt: async () => "SYSTEM",
    save: async (conv) => void saved.push(conv),
    models: modelsAt(url),
    pageState: state,
    secrets,
    seams: bareSeams(secrets, seams),
    ...chatHanded(page),
  });
  return c;
}

function shell() {
  const opened = open(
    inShell({
      answers: { imessage_set_active: "Normal polling (5s)", append_daily_memory: "Logged", training_log_interaction: "logged", conversations_save: "saved" },
    }),
  );
  modelUrl = server.url;
  return opened;
}

// The conversation store of a page, as compose builds it for the chat.
function storeOf(page: Page) {
  const { api, storage } = chatHanded(page);
  return createConversationStore(api, storage);
}

async function send(c: ChatController, text: string) {
  c.update({ input: text });
  await c.sendMessage();
  const conv = c.selected()!;
  return conv.messages[conv.messages.length - 1];
}

beforeEach(() => {
  open(outsideShell());
  server.requests.length = 0;
  modelUrl = undefined;
  state = createPageState(11434);
  vi.useRealTimers();
});


describe("send pipeline, local road", () => {
  it("streams one local answer and logs, notes and saves the exchange", async () => {
    const { bridge } = shell();
    const saved: Conversation[] = [];
    const c = controller({}, saved);
    const answer = await send(c, "  hi  ");

    const [request] = server.requestsTo("/api/chat");
    expect(server.requestsTo("/api/chat")).toHaveLength(1);
    const body = request.body as Record<string, unknown>;
    expect(body.model).toBe("gemma4:e4b");
    expect(body.keep_alive).toBe(-1);
    expect(body.options).toEqual({ temperature: 0.7, num_ctx: 4096 });
    expect(body).not.toHaveProperty("tools");
    expect(body.messages).toEqual([
      { role: "system", content: "SYSTEM" },
      { role: "user", content: "hi" },
    ]);
    expect(answer).toMatchObject({ role: "assistant", content: "Hello!", thinking: false, model: "local" });
    expect(c.selected()!.title).toBe("  hi  ");
    expect(c.snapshot().sending).toBe(false);

    await new Promise((r) => setTimeout(r, 10));
    expect(bridge.callsOf("imessage_set_active")[0].args).toEqual({ active: true });
    expect(bridge.callsOf("training_log_interaction")[0].args).toEqual({
      userMessage: "hi",
      assistantResponse: "Hello!",
      modelSource: "local",
    });
    expect(bridge.callsOf("append_daily_memory")[0].args).toEqual({ entry: "hi → Hello!" });
    // The user's message is saved as it is sent, before any answer; the last save holds the answer.
    expect(saved[0].messages.map((m) => [m.role, m.content, m.streaming])).toEqual([
      ["user", "hi", undefined],
      ["assistant", "", true],
    ]);
    expect(saved.at(-1)!.messages.map((m) => [m.role, m.content, m.streaming])).toEqual([
      ["user", "hi", undefined],
      ["assistant", "Hello!", undefined],
    ]);
  });

  // The bubble offers Copy and its footer only for an answer whose send has ended.
  it("the answer is marked as being written until its send ends", async () => {
    shell();
    const c = controller();
    const seen: { content: string; streaming?: boolean; sending: boolean }[] = [];
    c.subscribe((s) => {
      const conv = s.conversations.find((x) => x.id === s.selectedId);
      const last = conv?.messages[conv.messages.length - 1];
      if (last?.role === "assistant") seen.push({ content: last.content, streaming: last.streaming, sending: s.sending });
    });
    const answer = await send(c, "hi");
    const written = seen.filter((x) => x.content !== "");
    expect(written.length).toBeGreaterThan(0);
    expect(written.filter((x) => x.sending).every((x) => x.streaming === true)).toBe(true);
    expect(written.filter((x) => !x.sending).every((x) => x.streaming === undefined)).toBe(true);
    expect(answer.streaming).toBeUndefined();
    expect(answer.failed).toBeUndefined();
  });

  it("a failing day note or training log does not break the answer", async () => {
    const { bridge } = shell();
    bridge.fail("append_daily_memory", "No home dir");
    bridge.fail("training_log_interaction", "Command training_log_interaction not found");
    const c = controller();
    const answer = await send(c, "hello");
    vi.restoreAllMocks();
    expect(answer.content).toBe("Hello!");
  });

  it("sends the last 20 earlier messages with content as history", async () => {
    shell();
    const c = controller();
    const earlier = Array.from({ length: 25 }, (_, i) => ({
      id: String(i),
      role: (i % 2 ? "assistant" : "user") as "user" | "assistant",
      content: i === 24 ? "" : `m${i}`,
      timestamp: new Date(),
    }));
    c.update({ conversations: [{ id: "c", title: "t", messages: earlier, createdAt: new Date() }], selectedId: "c" });
    await send(c, "next");
    vi.restoreAllMocks();
    const messages = (server.requestsTo("/api/chat")[0].body as { messages: { content: string }[] }).messages;
    expect(messages.map((m) => m.content)).toEqual(["SYSTEM", ...Array.from({ length: 20 }, (_, i) => `m${i + 4}`), "next"]);
    expect(c.selected()!.title).toBe("t");
  });
});

describe("failure texts", () => {
  it.each([
    // The engines' words for a request that reached no server: the local server is offline.
    ["Failed to fetch", "Ollama offline: the local model server could not be reached."],
    ["Load failed", "Ollama offline: the local model server could not be reached."],
    ["NetworkError when attempting to fetch resource.", "Ollama offline: the local model server could not be reached."],
    ["fetch failed", "Ollama offline: the local model server could not be reached."],
    ["The operation was aborted", "Request timed out — the model may still be loading. Try again in a moment."],
    ["Ollama error (404): model not found", "Ollama error (404): model not found"],
    // Other words of the engine for a request that reached no server.
    ["TypeError: fetch error ECONNREFUSED", "Connection error: TypeError: fetch error ECONNREFUSED. Is Ollama running?"],
    // The server was reached: its words, or a model it lacks, are no question about whether it runs.
    ["boom", "boom"],
    [
      "No Gemma 4 model is installed on the local inference server: pull gemma4:e4b (ollama pull gemma4:e4b)",
      "No Gemma 4 model is installed on the local inference server: pull gemma4:e4b (ollama pull gemma4:e4b)",
    ],
  ])("%s", (message, shown) => expect(failureText(message)).toBe(shown));

  it("a server without any Gemma 4 model ends in the one line that says what to pull, asking the server for no model", async () => {
    shell();
    server.models = [{ name: "llama3:8b" }];
    try {
      const answer = await send(controller(), "hi");
      vi.restoreAllMocks();
      expect(answer.content).toBe("No Gemma 4 model is installed on the local inference server: pull gemma4:e4b (ollama pull gemma4:e4b)");
      expect(answer).toMatchObject({ failed: true, thinking: false });
      expect(server.requestsTo("/api/chat")).toEqual([]);
    } finally {
      server.models = [{ name: "gemma4:e4b" }];
    }
  });

  it("a server that is down ends in the offline text and the conversation is still saved", async () => {
    shell();
    const saved: Conversation[] = [];
    const c = controller({}, saved, "http://127.0.0.1:9");
    const answer = await send(c, "hi");
    vi.restoreAllMocks();
    expect(answer.content).toBe("Ollama offline: the local model server could not be reached.");
    expect(answer.thinking).toBe(false);
    // A failure's text is no answer: it carries no badge or Copy.
    expect(answer).toMatchObject({ failed: true });
    expect(answer.streaming).toBeUndefined();
    expect(saved.at(-1)!.messages.at(-1)).toMatchObject({ failed: true, content: answer.content });
    expect(saved.at(-1)!.messages.at(-1)!.streaming).toBeUndefined();
  });

  it("a local model failure while signed in is answered by the cloud proxy, marked cloud", async () => {
    shell();
    await secrets.setAuthTokens({ accessToken: "tok", refreshToken: "r", expiresAt: Date.now() + 3_600_000 } as never);
    server.script("/api/chat", { status: 400, body: "bad" });
    const proxy = vi.fn(async function* (_m: unknown, args: { token: string }) {
      yield "from " + args.token;
    });
    const c = controller({ proxyStream: proxy });
    const answer = await send(c, "hi");
    vi.restoreAllMocks();
    expect(answer).toMatchObject({ content: "from tok", model: "cloud", thinking: false });
  });

  it("a local model failure while signed out shows the failure text itself", async () => {
    shell();
    server.script("/api/chat", { status: 400, body: "bad" });
    const c = controller();
    const answer = await send(c, "hi");
    vi.restoreAllMocks();
    expect(answer.content).toBe("Ollama error (400): bad");
  });

  // Signed in, with the route switch on Local: whatever fails locally, no cloud stream is opened.
  it.each([
    { when: "the local answer fails with a model error", localModel: null, serverOnline: true, shown: "Ollama error (404): model not found" },
    { when: "the local model failed and the server is offline", localModel: "failed", serverOnline: false, shown: "Ollama error (404): model not found" },
  ] as const)("on Local, signed in, $when: the failure is shown and nothing goes to the cloud", async ({ localModel, serverOnline, shown }) => {
    shell();
    await secrets.setAuthTokens({ accessToken: "tok", refreshToken: "r", expiresAt: Date.now() + 3_600_000 } as never);
    state.update({ localModel, serverOnline });
    server.script("/api/chat", { status: 404, body: "model not found" });
    const proxy = vi.fn(async function* () {
      yield "cloud";
    });
    const vendor = vi.fn(async function* () {
      yield "cloud";
    });
    const c = controller({ proxyStream: proxy, vendorStream: vendor, signedIn: () => true, accessToken: async () => "tok" });
    c.update({ preference: "local" });
    const answer = await send(c, "hi");
    expect(proxy).not.toHaveBeenCalled();
    expect(vendor).not.toHaveBeenCalled();
    expect(answer).toMatchObject({ content: shown, thinking: false, failed: true });
    expect(answer.model).not.toBe("cloud");
  });

  it("the stop control keeps what streamed so far and turns thinking off", async () => {
    shell();
    const c = controller({
      nativeToolLoop: (_m, args) =>
        new Promise((_resolve, reject) => {
          args.show("partial");
          args.signal.addEventListener("abort", () => reject(args.signal.reason));
        }),
    });
    c.update({ input: "hi" });
    const running = c.sendMessage();
    await new Promise((r) => setTimeout(r, 20));
    c.stop();
    // the loop failed by the stop: no second request is made
    await running;
    const last = c.selected()!.messages.at(-1)!;
    expect(last).toMatchObject({ content: "partial", thinking: false });
    // Marked as stopped, so the view does not pass it off as a finished answer.
    expect(last.cut).toEqual({ reason: "stopped" });
    expect(last.failed).toBeUndefined();
    expect(server.requestsTo("/api/chat")).toHaveLength(0);
  });

  // The server fails after the answer began. Signed in, so a cloud fallback could answer: it must
  // not, nor may the local answer start again.
  const partial = [{ message: { content: "Yes." } }, { message: { content: " I can" } }];
  it.each([
    { when: "an error line comes mid-answer", script: { lines: partial, thenError: "model runner has unexpectedly stopped" }, cut: { reason: "error", error: "model runner has unexpectedly stopped" }, native: false },
    { when: "the server goes away mid-answer", script: { lines: partial, thenGone: true as const }, cut: { reason: "error" }, native: false },
    { when: "an error line comes mid-answer of the native tool loop", script: { lines: partial, thenError: "model runner has unexpectedly stopped" }, cut: { reason: "error", error: "model runner has unexpectedly stopped" }, native: true },
    { when: "the body ends without done in the native tool loop", script: { lines: partial }, cut: { reason: "error", error: "The model server ended the answer before it was finished" }, native: true },
  ])("when $when the partial answer stays, cut and failed, and nothing else answers", async ({ script, cut, native }) => {
    const { bridge } = shell();
    await secrets.setAuthTokens({ accessToken: "tok", refreshToken: "r", expiresAt: Date.now() + 3_600_000 } as never);
    server.script("/api/chat", { ...script, lines: [...script.lines] });
    const proxy = vi.fn(async function* () {
      yield "cloud";
    });
    const executeCalls = vi.fn();
    const hands = { models: modelsAt(server.url), executeCalls, takePendingScreenshot: () => null, wrappers: { imessageMarkContacted: vi.fn(async () => null) } };
    const seams: Partial<ChatSeams> = { proxyStream: proxy, signedIn: () => true, accessToken: async () => "tok" };
    if (native) {
      seams.nativeToolLoop = (messages, { show, ...args }) => nativeToolLoop(hands, messages, { ...args, onEvent: nativeProgress(show) });
    }
    const saved: Conversation[] = [];
    const c = controller(seams, saved);
    const answer = await send(c, "can you?");
    await new Promise((r) => setTimeout(r, 10));
    expect(answer).toMatchObject({ content: "Yes. I can", thinking: false, failed: true, cut });
    expect(answer.streaming).toBeUndefined();
    expect(server.requestsTo("/api/chat")).toHaveLength(1);
    expect(proxy).not.toHaveBeenCalled();
    expect(executeCalls).not.toHaveBeenCalled();
    // Not an answer: nothing is logged for training or noted in the day, and no chips are offered.
    expect(bridge.callsOf("training_log_interaction")).toHaveLength(0);
    expect(bridge.callsOf("append_daily_memory")).toHaveLength(0);
    expect(c.snapshot().chips).toEqual([]);
    // The cut answer is what the conversation store keeps.
    expect(saved.at(-1)!.messages.at(-1)).toMatchObject({ content: "Yes. I can", failed: true, cut });
  });

  // The cloud's answers fail as the local one does: a cut keeps what came, marked, and a refusal
  // shows the service's words alone. Neither is an answer: no tool loop runs on it, nothing is
  // logged, and the next send's history leaves it out.
  it.each([
    { when: "the cloud stream is cut by an error event", failure: new StreamCutError("error", "Overloaded"), shown: { content: "Partial answer that stops", cut: { reason: "error", error: "Overloaded" } } },
    { when: "the cloud refuses the request", failure: new CloudError("Claude API error (529): Overloaded"), shown: { content: "Claude API error (529): Overloaded" } },
  ])("when $when the answer is failed and nothing follows it", async ({ failure, shown }) => {
    const { bridge } = shell();
    await secrets.setCloudApiKey("sk-ant-test");
    const sent: unknown[][] = [];
    let first = true;
    const vendor = vi.fn(async function* (messages: unknown[]): AsyncGenerator<string> {
      sent.push(messages);
      if (!first) return yield "Fine.";
      first = false;
      yield "Partial answer";
      yield " that stops";
      throw failure;
    });
    const tagToolLoop = vi.fn(async (reply: string) => reply);
    const c = controller({ route: async () => ({ target: "cloud", model: "claude-sonnet-4-6" }), vendorStream: vendor, tagToolLoop });
    const answer = await send(c, "tell me");
    expect(answer).toMatchObject({ ...shown, thinking: false, failed: true, model: "cloud" });
    if (!("cut" in shown)) expect(answer.cut).toBeUndefined();
    expect(tagToolLoop).not.toHaveBeenCalled();
    expect(bridge.callsOf("training_log_interaction")).toHaveLength(0);
    expect(bridge.callsOf("append_daily_memory")).toHaveLength(0);
    await send(c, "again");
    expect(sent[1]).toEqual([
      { role: "user", content: "tell me" },
      { role: "user", content: "again" },
    ]);
  });

  it("an answer cut by the idle bound inside the native loop is not asked again from the start", async () => {
    shell();
    const native = vi.fn(async (_m: unknown, args: { show: (t: string) => void }) => {
      args.show("Half of it");
      throw new StreamCutError("idle", "No new text came from the model server for 300 s");
    });
    const c = controller({ nativeToolLoop: native });
    const answer = await send(c, "long one");
    expect(native).toHaveBeenCalledTimes(1);
    expect(server.requestsTo("/api/chat")).toHaveLength(0);
    expect(answer).toMatchObject({ content: "Half of it", failed: true, cut: { reason: "idle", error: "No new text came from the model server for 300 s" } });
  });

  it("failed answers are left out of the history sent to the model", async () => {
    shell();
    const c = controller();
    const at = new Date();
    const earlier = [
      { id: "1", role: "user" as const, content: "first", timestamp: at },
      { id: "2", role: "assistant" as const, content: "Ollama error (404): model 'x' not found", failed: true, timestamp: at },
      { id: "3", role: "user" as const, content: "second", timestamp: at },
      { id: "4", role: "assistant" as const, content: "Yes. I", failed: true, cut: { reason: "error" as const, error: "boom" }, timestamp: at },
      { id: "5", role: "user" as const, content: "third", timestamp: at },
      { id: "6", role: "assistant" as const, content: "Stopped here", cut: { reason: "stopped" as const }, timestamp: at },
      { id: "7", role: "user" as const, content: "fourth", timestamp: at },
      { id: "8", role: "assistant" as const, content: "A real answer", model: "local" as const, timestamp: at },
    ];
    c.update({ conversations: [{ id: "c", title: "t", messages: earlier, createdAt: at }], selectedId: "c" });
    await send(c, "next");
    const messages = (server.requestsTo("/api/chat")[0].body as { messages: { role: string; content: string }[] }).messages;
    // A stopped answer is the model's own words up to the stop; a failed one never was its turn.
    expect(messages.map((m) => m.content)).toEqual(["SYSTEM", "first", "second", "third", "Stopped here", "fourth", "A real answer", "next"]);
  });

  it("without a local model, a session or a key: the last-resort text", async () => {
    shell();
    state.update({ localModel: "failed", serverOnline: false });
    const c = controller();
    const answer = await send(c, "hi");
    expect(answer.content).toBe("Local model unavailable. Sign in to use cloud mode, or download a model in Settings.");
  });
});

describe("branches through their seams", () => {
  it("loop mode queues exactly one task and creates no message", async () => {
    const { bridge } = shell();
    bridge.answer("autonomous_queue_task", "00000000000000ab");
    // Loop mode queues into the page's runner, which is not started here.
    const runner = createRunner({ step: () => null, now: () => Date.now(), api: createAutonomousApi(page.client) });
    const c = controller({ queueTask: (goal) => runner.queueTask(goal) });
    c.update({ mode: "loop", input: " tidy my desktop " });
    await c.sendMessage();
    expect(bridge.callsOf("autonomous_queue_task")).toHaveLength(1);
    expect(bridge.callsOf("autonomous_queue_task")[0].args).toMatchObject({ goal: "tidy my desktop", maxSteps: 50 });
    expect(c.snapshot().conversations).toHaveLength(0);
    expect(c.snapshot().loopTasks[0]).toMatchObject({ id: "00000000000000ab", status: "queued", max_steps: 50 });
  });

  it("the sub-agent team answers and skips the route and the success step", async () => {
    const { bridge } = shell();
    const route = vi.fn();
    const refreshStats = vi.fn();
    const saved: Conversation[] = [];
    const c = controller(
      {
        teamMatches: () => true,
        // A reply that would offer the calendar chip after a model's answer.
        runTeam: async () => ({ finalAnswer: "Team says: your calendar has a meeting", agents: ["Research", "Code"], durationMs: 4400 }),
        route,
        refreshStats,
      },
      saved,
    );
    const answer = await send(c, "research and code");
    expect(answer.content).toBe("Team says: your calendar has a meeting _(Research + Code agents, 4s)_");
    expect(route).not.toHaveBeenCalled();
    await new Promise((r) => setTimeout(r, 10));
    expect(bridge.callsOf("training_log_interaction")).toHaveLength(0);
    expect(bridge.callsOf("append_daily_memory")).toHaveLength(0);
    expect(c.snapshot().chips).toEqual([]);
    expect(refreshStats).not.toHaveBeenCalled();
    // The end of the send still runs: the conversation is saved with the team's answer.
    expect(saved.at(-1)!.messages.at(-1)).toMatchObject({ content: answer.content });
    expect(saved.at(-1)!.messages.at(-1)!.streaming).toBeUndefined();
  });

  it("a complex local request goes to the orchestrator when the server is online", async () => {
    shell();
    state.update({ serverOnline: true });
    const c = controller({
      isComplexRequest: () => true,
      orchestrate: async () => ({ finalResponse: "merged", agentsUsed: 3, durationMs: 1234, subtaskDescriptions: ["a", "b", "c", "d", "e", "f"] }),
    });
    const answer = await send(c, "refactor; then test");
    expect(answer).toMatchObject({ content: "merged", model: "local" });
    expect(answer.orchestration).toEqual({ agentsUsed: 3, durationMs: 1234, subtaskDescriptions: ["a", "b", "c", "d", "e"] });
  });

  it("a cloud route without a key or a session falls through to the local branch", async () => {
    shell();
    const c = controller({ route: async () => ({ target: "cloud", model: "gemma4:e4b" }) });
    const answer = await send(c, "hi");
    vi.restoreAllMocks();
    expect(answer).toMatchObject({ content: "Hello!", model: "local" });
  });

  it("the intent frame goes to the model after the user's text", async () => {
    shell();
    const c = controller({ intent: async () => ({ chosen: true, frame: "\n[context]" }) });
    await send(c, "hi");
    vi.restoreAllMocks();
    const messages = (server.requestsTo("/api/chat")[0].body as { messages: { content: string }[] }).messages;
    expect(messages.at(-1)!.content).toBe("hi\n[context]");
  });

  it("an HTML block in the reply opens the Canvas", async () => {
    shell();
    server.chatTokens = ["Here:\n```html\n<b>x</b>\n```"];
    const c = controller();
    await send(c, "make a page");
    vi.restoreAllMocks();
    server.chatTokens = ["Hel", "lo", "!"];
    expect(c.snapshot()).toMatchObject({ canvas: "<b>x</b>\n", canvasOpen: true });
  });

  it("two sends 60 s apart keep the monitor fast until 120 s after the second", async () => {
    const { bridge } = shell();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const c = controller({ nativeToolLoop: async () => ({ text: "ok", usedTools: false }) });
    await send(c, "one");
    vi.advanceTimersByTime(60_000);
    await send(c, "two");
    vi.advanceTimersByTime(119_000);
    await Promise.resolve();
    expect(bridge.callsOf("imessage_set_active").filter((x) => x.args.active === false)).toHaveLength(0);
    vi.advanceTimersByTime(1_000);
    await Promise.resolve();
    expect(bridge.callsOf("imessage_set_active").filter((x) => x.args.active === false)).toHaveLength(1);
    vi.useRealTimers();
  });
});

// The servers' addresses come from one settings record: the chat's port choice, the page state's
// first guess and the model client's default address agree on it.
describe("saving while an answer streams", () => {
  it("saves the user's message at once and the answer at most a save interval behind", async () => {
    shell();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const rest = gate();
    server.script("/api/chat", { lines: [{ message: { content: "Part one" } }, { message: { content: ", part two" } }, { done: true }], waits: { 1: rest.promise } });
    const saved: Conversation[] = [];
    const c = controller({}, saved);
    c.update({ input: "tell me" });
    const sending = c.sendMessage();
    const contents = () => saved.map((conv) => conv.messages.map((m) => m.content));
    // The user's message is stored before anything of the answer came.
    expect(contents()).toEqual([["tell me", ""]]);
    const shown = () => c.selected()?.messages.at(-1)?.content;
    while (shown() !== "Part one") await vi.advanceTimersByTimeAsync(10);
    await vi.advanceTimersByTimeAsync(STREAM_SAVE_MS);
    expect(contents().at(-1)).toEqual(["tell me", "Part one"]);
    expect(saved.at(-1)!.messages.at(-1)!.streaming).toBe(true);
    rest.open();
    while (c.snapshot().sending) await vi.advanceTimersByTimeAsync(10);
    await sending;
    expect(contents().at(-1)).toEqual(["tell me", "Part one, part two"]);
    expect(saved.at(-1)!.messages.at(-1)!.streaming).toBeUndefined();
    // Nothing is saved after the end: a late save of the streaming copy would undo it.
    const count = saved.length;
    await vi.advanceTimersByTimeAsync(STREAM_SAVE_MS * 3);
    expect(saved).toHaveLength(count);
  });

  it("a refused save shows the lasting notice with its reason until a save gets through", async () => {
    shell();
    const outcomes = [{ ok: false as const, reason: "attempt to write a readonly database" }];
    const c = new ChatController({
      buildSystemPrompt: async () => "SYSTEM",
      save: async () => outcomes[0],
      models: modelsAt(server.url),
      pageState: state,
      secrets,
      seams: bareSeams(secrets),
      ...chatHanded(page),
    });
    await send(c, "hi");
    expect(c.snapshot().storeProblem).toBe("attempt to write a readonly database");
    outcomes[0] = { ok: false, reason: "attempt to write a readonly database" };
    await c.save(c.selected()!);
    expect(c.snapshot().storeProblem).toBe("attempt to write a readonly database");
    outcomes[0] = { ok: true } as never;
    await c.save(c.selected()!);
    expect(c.snapshot().storeProblem).toBeNull();
  });
});

describe("the route switch", () => {
  it.each([
    ["a first start", null, "auto"],
    ["a stored Local", "local", "local"],
    ["a stored Cloud", "cloud", "cloud"],
    ["a value this version does not know", "everywhere", "auto"],
  ])("after %s it is %s", (_, stored, expected) => {
    const { memory: storage } = open(outsideShell());
    if (stored !== null) storage.setItem("quor_route_preference", stored);
    expect(controller().snapshot().preference).toBe(expected);
  });

  it("keeps the user's choice for the next page", () => {
    const { memory: storage } = open(outsideShell());
    controller().update({ preference: "local" });
    expect(storage.getItem("quor_route_preference")).toBe("local");
    expect(controller().snapshot().preference).toBe("local");
  });
});

describe("inference server address", () => {
  it.each([
    ["the tier's own server when it is reachable", "balanced", [11434, 11435], 11435],
    ["the main server for no tier", null, [11434, 11435, 11436], 11434],
    ["the balanced server first when the tier's own is down", "nano", [11434, 11435], 11435],
    ["then the main server", "balanced", [11434, 11436], 11434],
    ["then the small one", null, [11436], 11436],
    ["the tier's own when none is reachable", "fast", [], 11436],
  ])("chooses %s", (_, tier, reachable, port) => {
    expect(choosePort(modelsAt(), tier, reachable)).toBe(port);
  });

  it("starts from the main server, which is the client's default address", async () => {
    expect(createPageState(modelsAt().address.mainPort).get().ollamaPorts).toEqual([11434]);
    const urls: string[] = [];
    vi.stubGlobal("fetch", async (url: string) => (urls.push(String(url)), new Response(JSON.stringify({ response: "" }))));
    const models = modelsAt();
    await models.request("/api/tags");
    await models.generate("hi", { port: 11436 });
    vi.unstubAllGlobals();
    // The generate names a tier's model, after reading the list of the server it goes to.
    expect(urls).toEqual(["http://localhost:11434/api/tags", "http://localhost:11436/api/tags", "http://localhost:11436/api/generate"]);
  });
});

describe("conversation store", () => {
  it("falls back to quor_conversations when the backend store fails", async () => {
    const { bridge, memory: storage, ...page } = inShell();
    const store = storeOf(page);
    bridge.fail("conversations_save", "Query error: disk");
    bridge.fail("conversations_delete", "Query error: disk");
    const conv: Conversation = { id: "a", title: "T", messages: [], createdAt: new Date("2026-01-01T00:00:00Z") };
    await store.save(conv);
    expect(JSON.parse(storage.getItem("quor_conversations")!)[0]).toMatchObject({ id: "a", createdAt: "2026-01-01T00:00:00.000Z" });
    await store.remove("a");
    expect(JSON.parse(storage.getItem("quor_conversations")!)).toEqual([]);
  });

  it("loads through list and get; unparsable messages load as none; a failed get keeps the row", async () => {
    const { bridge, ...page } = inShell();
    const store = storeOf(page);
    bridge.answer("conversations_list", [
      { id: "1", title: "One", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" },
      { id: "2", title: "Two", createdAt: "2026-01-02T00:00:00Z", updatedAt: "2026-01-02T00:00:00Z" },
      { id: "3", title: "Three", createdAt: "2026-01-03T00:00:00Z", updatedAt: "2026-01-03T00:00:00Z" },
    ]);
    bridge.handle("conversations_get", (args) => {
      if (args.id === "3") throw "Conversation not found: 3";
      return {
        id: String(args.id),
        title: "x",
        createdAt: "2026-01-01T00:00:00Z",
        messages: args.id === "1" ? JSON.stringify([{ id: "m", role: "user", content: "hi", timestamp: "2026-01-01T00:00:00Z" }]) : "not json",
        updatedAt: "2026-01-01T00:00:00Z",
      };
    });
    const list = await store.load();
    expect(list.map((c) => c.messages.length)).toEqual([1, 0, 0]);
    expect(list[0].messages[0].timestamp).toBeInstanceOf(Date);
    expect(list[2]).toMatchObject({ id: "3", title: "Three" });
  });

  it("an answer stored while it was being written loads as ended", async () => {
    const { memory: storage, ...page } = outsideShell();
    const store = storeOf(page);
    const stored = [{ id: "a", role: "assistant", content: "half", model: "local", streaming: true, timestamp: "2026-01-01T00:00:00Z" }];
    storage.setItem("quor_conversations", JSON.stringify([{ id: "c", title: "t", createdAt: "2026-01-01T00:00:00Z", messages: stored }]));
    const [conversation] = await store.load();
    expect(conversation.messages[0]).toMatchObject({ id: "a", content: "half", model: "local" });
    expect(conversation.messages[0]).not.toHaveProperty("streaming");
    // Cut off by the close, and not an answer: it is marked and stays out of a model's history.
    expect(conversation.messages[0]).toMatchObject({ cut: { reason: "closed" }, failed: true });
  });

  it.each([
    ["a stop stored by an earlier version", { stopped: true }, { reason: "stopped" }],
    ["a cut with the server's words", { cut: { reason: "error", error: "boom" }, failed: true }, { reason: "error", error: "boom" }],
    ["a cut of a reason this version does not know", { cut: { reason: "later", error: 7 } }, { reason: "error" }],
    ["a stopped answer saved while its send still ended", { cut: { reason: "stopped" }, streaming: true }, { reason: "stopped" }],
  ])("reads %s as one cut", async (_, fields, cut) => {
    const { memory: storage, ...page } = outsideShell();
    const store = storeOf(page);
    const stored = [{ id: "a", role: "assistant", content: "x", timestamp: "2026-01-01T00:00:00Z", ...fields }];
    storage.setItem("quor_conversations", JSON.stringify([{ id: "c", title: "t", createdAt: "2026-01-01T00:00:00Z", messages: stored }]));
    const [conversation] = await store.load();
    expect(conversation.messages[0].cut).toEqual(cut);
    expect(conversation.messages[0]).not.toHaveProperty("stopped");
  });

  it("keeps the page's copy while the backend refuses it, and hands it over at the next start", async () => {
    const { bridge, memory: storage, ...page } = inShell();
    const store = storeOf(page);
    bridge.fail("conversations_save", "attempt to write a readonly database");
    const at = new Date("2026-01-01T00:00:00Z");
    const kept: Conversation = { id: "a", title: "T", messages: [{ id: "m", role: "user", content: "mine", timestamp: at }], createdAt: at };
    expect(await store.save(kept)).toEqual({ ok: false, reason: "attempt to write a readonly database" });
    const local = () => (JSON.parse(storage.getItem("quor_conversations") ?? "[]") as { id: string }[]).map((c) => c.id);
    expect(local()).toEqual(["a"]);

    // Next start, still refused: the backend's older record of "a" gives way to the page's copy,
    // and the copy stays.
    bridge.answer("conversations_list", [{ id: "a", title: "T", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" }, { id: "b", title: "B", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" }]);
    bridge.handle("conversations_get", (args) => ({ id: String(args.id), title: "old", createdAt: "2026-01-01T00:00:00Z", messages: "[]", updatedAt: "2026-01-01T00:00:00Z" }));
    const reports: unknown[] = [];
    let list = await store.load((o) => reports.push(o));
    expect(list.map((c) => [c.id, c.messages.map((m) => m.content)])).toEqual([["a", ["mine"]], ["b", []]]);
    expect(reports).toEqual([{ ok: false, reason: "attempt to write a readonly database" }]);
    expect(local()).toEqual(["a"]);

    // The backend takes it: the copy goes, and the list is as before.
    bridge.answer("conversations_save", "saved");
    reports.length = 0;
    list = await store.load((o) => reports.push(o));
    expect(list.map((c) => [c.id, c.messages.map((m) => m.content)])).toEqual([["a", ["mine"]], ["b", []]]);
    expect(reports).toEqual([{ ok: true }]);
    expect(JSON.parse(bridge.callsOf("conversations_save").at(-1)!.args.messages as string)[0].content).toBe("mine");
    expect(local()).toEqual([]);
  });

  it("a conversation deleted in the backend leaves no page copy to bring it back", async () => {
    const { bridge, memory: storage, ...page } = inShell({ answers: { conversations_delete: "deleted" } });
    const store = storeOf(page);
    bridge.fail("conversations_save", "No space left on device (os error 28)");
    await store.save({ id: "a", title: "T", messages: [], createdAt: new Date() });
    await store.remove("a");
    expect(JSON.parse(storage.getItem("quor_conversations")!)).toEqual([]);
  });

  it("saves the messages as JSON text with ISO timestamps", async () => {
    const { bridge, ...page } = inShell({ answers: { conversations_save: "saved" } });
    const store = storeOf(page);
    const at = new Date("2026-02-03T04:05:06Z");
    await store.save({ id: "a", title: "T", createdAt: at, messages: [{ id: "m", role: "user", content: "hi", timestamp: at }] });
    const args = bridge.callsOf("conversations_save")[0].args;
    expect(args).toMatchObject({ id: "a", title: "T", createdAt: "2026-02-03T04:05:06.000Z" });
    expect(JSON.parse(args.messages as string)).toEqual([{ id: "m", role: "user", content: "hi", timestamp: "2026-02-03T04:05:06.000Z" }]);
  });

  it("leaves out damaged message records and reads a content that is not text as empty", async () => {
    const { memory: storage, ...page } = outsideShell();
    const store = storeOf(page);
    const messages = [
      { id: "u", role: "user", content: "hi", timestamp: "2026-01-01T00:00:00Z" },
      { id: "a", role: "assistant", content: { text: "odd" }, model: "local" },
      { role: "assistant", content: "no id" },
      { id: "x", role: "tool", content: "unknown role" },
      null,
      "text",
    ];
    storage.setItem("quor_conversations", JSON.stringify([{ id: "c", title: "T", messages, createdAt: "2026-01-01T00:00:00Z" }]));
    const [c] = await store.load();
    expect(c.messages.map((m) => [m.role, m.content])).toEqual([
      ["user", "hi"],
      ["assistant", ""],
      ["assistant", "no id"],
    ]);
    expect(c.messages[2].id).toMatch(/[0-9a-f-]{36}/);
  });

  it("outside the window uses local storage only", async () => {
    const { memory: storage, ...page } = outsideShell();
    const store = storeOf(page);
    storage.setItem("quor_conversations", "{broken");
    expect(await store.load()).toEqual([]);
  });
});

describe("follow-up chips", () => {
  it("calendar first, then the reminder chips, three at most", () => {
    expect(followUpChips("Reminder created for the calendar").map((c) => c.text)).toEqual([
      "Prep for my next meeting",
      "Show all my reminders",
      "Set another reminder",
    ]);
  });
  it("no test holds: no chips", () => expect(followUpChips("Hello!")).toEqual([]));
});
