import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeOllama, gate } from "../support/fake-ollama";
import { FakeService, sendJson, until } from "../support/fake-service";
import { contextSizeForRam, StreamCutError, type ChatMessage, type ModelClient, type StreamEvent } from "../../src/lib/ollama";
import { inShell, modelsAt, outsideShell } from "../support/page-env";
import type { PageStorage } from "../../src/lib/storage";
import { createSecrets, type Secrets } from "../../src/lib/secrets";
import { createSession } from "../../src/lib/session";
import { errorText } from "../../src/lib/bridge";
import { waits } from "../support/waits";

let server: FakeOllama;
// The client under test, of the fake server; its cloud fallback is allowed where a test says so.
let client: ModelClient;
let cloudOn = false;

beforeAll(async () => {
  server = await new FakeOllama().start();
});
afterAll(() => server.stop());

beforeEach(() => {
  cloudOn = false;
  client = modelsAt(server.url, { cloudFallbackAllowed: () => cloudOn, commands: outsideShell().client });
  server.requests.length = 0;
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// Moves fake time on in 1 s steps, letting real I/O settle between them, until `ready` holds.
async function advanceUntil(ready: () => boolean, limitMs = 60_000): Promise<void> {
  for (let elapsed = 0; !ready(); elapsed += 1000) {
    if (elapsed > limitMs) throw new Error("condition not met in fake time");
    await vi.advanceTimersByTimeAsync(1000);
    const until = performance.now() + 2;
    while (performance.now() < until) await new Promise((resolve) => setImmediate(resolve));
  }
}

async function collect(iterable: AsyncIterable<StreamEvent>): Promise<StreamEvent[]> {
  const out: StreamEvent[] = [];
  for await (const event of iterable) out.push(event);
  return out;
}

const user = (content: string): ChatMessage => ({ role: "user", content });

describe("chatStream", () => {
  it("sends the model, keep_alive -1 and exactly temperature and num_ctx as options", async () => {
    const events = await collect(client.chatStream([user("hi")], { system: "be brief" }));
    const [request] = server.requestsTo("/api/chat");
    expect(request.body).toEqual({
      model: "gemma4:e4b",
      messages: [
        { role: "system", content: "be brief" },
        { role: "user", content: "hi" },
      ],
      stream: true,
      keep_alive: -1,
      options: { temperature: 0.7, num_ctx: 4096 },
    });
    expect(events).toEqual([
      { type: "text", content: "Hel" },
      { type: "text", content: "lo" },
      { type: "text", content: "!" },
      { type: "done" },
    ]);
  });

  it("adds top_p, tools and the background limits only when asked", async () => {
    client.setContextSizeFromRam(32);
    await collect(client.chatStream([user("x")], { background: true, top_p: 0.9, tools: [{ type: "function" }], port: server.port }));
    await collect(client.chatStream([user("x")], { tools: [] }));
    const [background, plain] = server.requestsTo("/api/chat").map((r) => r.body as Record<string, unknown>);
    expect(background.options).toEqual({ temperature: 0.7, top_p: 0.9, num_ctx: 2048, num_batch: 256, num_predict: 1024 });
    expect(background.tools).toEqual([{ type: "function" }]);
    expect(plain.options).toEqual({ temperature: 0.7, num_ctx: 16384 });
    expect("tools" in plain).toBe(false);
  });

  it("yields tokens as they stream, before the answer is complete", async () => {
    const held = gate();
    server.script("/api/chat", {
      lines: [{ message: { content: "first" } }, { message: { content: "second" } }, { done: true }],
      gate: held.promise,
      gateAfter: 1,
    });
    const stream = client.chatStream([user("hi")]);
    const first = await stream.next();
    expect(first.value).toEqual({ type: "text", content: "first" });
    held.open();
    expect(await collect(stream)).toEqual([{ type: "text", content: "second" }, { type: "done" }]);
  });

  it("parses tool calls, skips lines that are not JSON and joins split lines", async () => {
    server.script("/api/chat", {
      lines: [
        "not json\n",
        JSON.stringify({ message: { content: "", tool_calls: [
          { id: "c1", function: { name: "read_file", arguments: { path: "a" } } },
          { function: { name: "list", arguments: '{"dir":"b"}' } },
          { id: 7, function: { arguments: "not json" } },
        ] } }).slice(0, 25),
        JSON.stringify({ message: { content: "", tool_calls: [
          { id: "c1", function: { name: "read_file", arguments: { path: "a" } } },
          { function: { name: "list", arguments: '{"dir":"b"}' } },
          { id: 7, function: { arguments: "not json" } },
        ] } }).slice(25) + "\n",
        '{"message":{"content":"ok"},"done":true}\n',
        '{"message":{"content":"after"}}\n',
      ],
    });
    expect(await collect(client.chatStream([user("x")]))).toEqual([
      { type: "tool_call", id: "c1", function: { name: "read_file", arguments: { path: "a" } } },
      { type: "tool_call", function: { name: "list", arguments: { dir: "b" } } },
      { type: "tool_call", function: { name: "", arguments: {} } },
      { type: "text", content: "ok" },
      { type: "done" },
    ]);
  });

  it("retries an HTTP 500 after 8 s and 16 s, then fails with the server's text", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    server.script("/api/chat", { status: 500, body: "boom" }, { status: 500, body: "boom" }, { status: 500, body: "still boom" });
    const outcome = collect(client.chatStream([user("x")])).then(
      () => "resolved",
      (e: Error) => e.message,
    );
    await until(() => server.requestsTo("/api/chat").length === 1 && warn.mock.calls.length === 1);
    expect(warn.mock.calls[0]).toEqual(["[Quor Ollama] /api/chat 500 — retrying (1/2, waiting 8s)..."]);
    await vi.advanceTimersByTimeAsync(7999);
    expect(server.requestsTo("/api/chat")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await until(() => warn.mock.calls.length === 2);
    expect(server.requestsTo("/api/chat")).toHaveLength(2);
    expect(warn.mock.calls[1]).toEqual(["[Quor Ollama] /api/chat 500 — retrying (2/2, waiting 16s)..."]);
    await vi.advanceTimersByTimeAsync(15999);
    expect(server.requestsTo("/api/chat")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe("Ollama error (500): still boom");
    expect(server.requestsTo("/api/chat")).toHaveLength(3);
  });

  it("succeeds when the third attempt streams", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    server.script("/api/chat", { status: 500 }, { status: 500 });
    const text = (async () => {
      let out = "";
      for await (const piece of client.chatText([user("x")])) out += piece;
      return out;
    })();
    await until(() => server.requestsTo("/api/chat").length === 1);
    await vi.advanceTimersByTimeAsync(8000);
    await until(() => server.requestsTo("/api/chat").length === 2);
    await vi.advanceTimersByTimeAsync(16000);
    expect(await text).toBe("Hello!");
  });

  it("fails a 404 at once, without retrying, with the server's words rather than its JSON", async () => {
    server.script("/api/chat", { status: 404, body: '{"error":"model not found"}' });
    await expect(collect(client.chatStream([user("x")]))).rejects.toThrow(/^Ollama error \(404\): model not found$/);
    expect(server.requestsTo("/api/chat")).toHaveLength(1);
  });

  it("fails at once on a dropped connection and on the caller's cancel", async () => {
    server.script("/api/chat", { drop: true });
    await expect(collect(client.chatStream([user("x")]))).rejects.toThrow();
    expect(server.requestsTo("/api/chat")).toHaveLength(1);

    const held = gate();
    server.script("/api/chat", { lines: [{ message: { content: "a" } }, { done: true }], gate: held.promise });
    const controller = new AbortController();
    const stream = client.chatStream([user("x")], { signal: controller.signal });
    await stream.next();
    controller.abort();
    await expect(stream.next()).rejects.toThrow(/aborted/);
    held.open();
  });

  it("a reader that stops after the first event ends the request", async () => {
    server.abandoned.length = 0;
    server.script("/api/chat", { lines: [{ message: { content: "a" } }], hold: true });
    for await (const event of client.chatStream([user("x")])) {
      expect(event).toEqual({ type: "text", content: "a" });
      break;
    }
    await until(() => server.abandoned.includes("/api/chat"));
  });

  // What the stream gave before it ended, and how it ended.
  async function outcome(iterable: AsyncIterable<StreamEvent>): Promise<{ events: StreamEvent[]; error: unknown }> {
    const events: StreamEvent[] = [];
    try {
      for await (const event of iterable) events.push(event);
      return { events, error: null };
    } catch (error) {
      return { events, error };
    }
  }

  const two = [{ message: { content: "Yes." } }, { message: { content: " I can" } }];
  it.each([
    ["an error line mid-answer", { lines: two, thenError: "an error was encountered while running the model: unexpected EOF" }, "error", /^an error was encountered while running the model: unexpected EOF$/],
    ["an error line before any text", { lines: [], thenError: "model runner has unexpectedly stopped" }, "error", /^model runner has unexpectedly stopped$/],
    ["a body that ends without its done line", { lines: two }, "ended", /^The model server ended the answer before it was finished$/],
    ["a server that goes away mid-answer", { lines: two, thenGone: true }, "ended", /^The model server ended the answer before it was finished/],
  ] as const)("%s fails the answer as cut, after the text that came", async (_, script, kind, text) => {
    server.script("/api/chat", { ...script, lines: [...script.lines] });
    const { events, error } = await outcome(client.chatStream([user("x")]));
    const expected = script.lines.map((l) => ({ type: "text", content: l.message.content }));
    expect(events).toEqual(expected);
    expect(error).toBeInstanceOf(StreamCutError);
    expect((error as StreamCutError).kind).toBe(kind);
    expect(errorText(error)).toMatch(text);
    // chatText, which the tool loops read, fails the same way instead of ending as if finished.
    server.script("/api/chat", { ...script, lines: [...script.lines] });
    const pieces: string[] = [];
    await expect(
      (async () => {
        for await (const piece of client.chatText([user("x")])) pieces.push(piece);
      })(),
    ).rejects.toBeInstanceOf(StreamCutError);
    expect(pieces.join("")).toBe(expected.map((e) => e.content).join(""));
  });

  it("bounds the time without a new line, not the whole answer", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    // An answer that streams for 500 s in all, never 300 s without a line, comes whole.
    const second = gate();
    const third = gate();
    server.script("/api/chat", {
      lines: [{ message: { content: "one" } }, { message: { content: " two" } }, { message: { content: " three" } }, { done: true }],
      waits: { 1: second.promise, 2: third.promise },
    });
    const events: StreamEvent[] = [];
    const whole = (async () => {
      for await (const event of client.chatStream([user("x")])) events.push(event);
    })();
    await advanceUntil(() => events.length === 1);
    await vi.advanceTimersByTimeAsync(250_000);
    second.open();
    await advanceUntil(() => events.length === 2);
    await vi.advanceTimersByTimeAsync(250_000);
    third.open();
    await whole;
    expect(events.map((e) => (e.type === "text" ? e.content : e.type))).toEqual(["one", " two", " three", "done"]);
    expect(server.requestsTo("/api/chat")).toHaveLength(1);

    // 300 s without a line after the answer began cuts it, keeping what came.
    const never = gate();
    server.script("/api/chat", { lines: [{ message: { content: "partial" } }, { done: true }], waits: { 1: never.promise } });
    const cut: StreamEvent[] = [];
    let failure: unknown = null;
    const waiting = (async () => {
      for await (const event of client.chatStream([user("x")])) cut.push(event);
    })().catch((error) => (failure = error));
    await advanceUntil(() => cut.length === 1);
    // The line may have come a fake second before the wait above saw it: a margin of a few.
    await vi.advanceTimersByTimeAsync(295_000);
    expect(failure).toBeNull();
    await advanceUntil(() => failure !== null, 10_000);
    await waiting;
    expect(failure).toBeInstanceOf(StreamCutError);
    expect((failure as StreamCutError).kind).toBe("idle");
    expect(cut).toEqual([{ type: "text", content: "partial" }]);
    never.open();
  });

  it("writes a tool call into chatText's stream as a marker", async () => {
    server.script("/api/chat", {
      lines: [{ message: { content: "a", tool_calls: [{ function: { name: "web_search", arguments: {} } }] } }, { done: true }],
    });
    const pieces: string[] = [];
    for await (const piece of client.chatText([user("x")])) pieces.push(piece);
    expect(pieces).toEqual(["\n__TOOL_CALL__web_search__\n", "a"]);
  });
});

describe("history trimming", () => {
  it("keeps the system message, the first two and the last four under a 4096 context", async () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const stored = [1, 2, 3, 4, 5, 6].map((n): ChatMessage => ({
      role: n % 2 ? "user" : "assistant",
      content: String(n).repeat(3000),
    }));
    await collect(client.chatStream([...stored, user("x")], { system: "sys" }));
    const sent = (server.requestsTo("/api/chat")[0].body as { messages: ChatMessage[] }).messages;
    expect(sent.map((m) => m.content[0])).toEqual(["s", "1", "2", "4", "5", "6", "x"]);
    expect(log).toHaveBeenCalledWith("[Quor] Token budget: est. 4501 tokens > 3481 cap. Trimming history.");
  });

  it("sends six messages whole however long they are", async () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const six = [1, 2, 3, 4, 5, 6].map((n) => user(String(n).repeat(5000)));
    await collect(client.chatStream(six, { system: "sys" }));
    expect((server.requestsTo("/api/chat")[0].body as { messages: unknown[] }).messages).toHaveLength(7);
    expect(log).not.toHaveBeenCalled();
  });
});

describe("context size", () => {
  it.each([
    [24, 16384],
    [64, 16384],
    [16, 8192],
    [12, 4096],
    [11, 2048],
    [8, 2048],
  ])("%i GB gives %i", (ram, size) => {
    expect(contextSizeForRam(ram)).toBe(size);
    expect(client.setContextSizeFromRam(ram)).toBe(size);
    expect(client.contextSize()).toBe(size);
  });

  it("is 4096 until the system information arrives, and a RAM of 0 leaves it", () => {
    expect(client.contextSize()).toBe(4096);
    expect(client.setContextSizeFromRam(0)).toBeNull();
    expect(client.contextSize()).toBe(4096);
  });

  it("maps tiers to ports", () => {
    expect(["power", "balanced", "nano", "fast", "other"].map(modelsAt().portForTier)).toEqual([11434, 11435, 11436, 11436, 11434]);
  });
});

describe("generate", () => {
  let service: FakeService;
  beforeAll(async () => {
    service = await new FakeService().start();
  });
  afterAll(() => service.stop());
  beforeEach(() => {
    service.requests.length = 0;
  });
  // The fallback's way to the fake service: its proxy with a session of the same secrets.
  const cloudOf = (secrets: Secrets, storage: PageStorage) => ({ proxy: { serviceBase: service.url, session: createSession(service.url, secrets, storage) }, secrets });

  it("posts a non-streamed request and resolves to the response", async () => {
    expect(await client.generate("p", { system: "s", temperature: 0.2 })).toBe("generated");
    expect(server.requestsTo("/api/generate")[0].body).toEqual({
      model: "gemma4:e4b",
      prompt: "p",
      system: "s",
      stream: false,
      options: { temperature: 0.2 },
    });
  });

  async function exhaust(run: Promise<unknown>) {
    await until(() => server.requestsTo("/api/generate").length === 1);
    await vi.advanceTimersByTimeAsync(8000);
    await until(() => server.requestsTo("/api/generate").length === 2);
    await vi.advanceTimersByTimeAsync(16000);
    return run;
  }

  it("falls back to the cloud after three failures, flagging the crash once", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const { bridge, client: commands, storage } = inShell({ answers: { flag_ollama_crash: "unknown|unknown|crash:" } });
    const secrets = createSecrets(commands, storage);
    client = modelsAt(server.url, { cloudFallbackAllowed: () => cloudOn, ...cloudOf(secrets, storage), commands });
    await secrets.setAuthTokens({ accessToken: "tok", refreshToken: "r" });
    cloudOn = true;
    server.script("/api/generate", { status: 500 }, { status: 503 }, { status: 500 });

    const text = await exhaust(client.generate("prompt", { system: "sys" }));
    expect(text).toBe("Hello from the cloud");
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      "[Quor Ollama] generate() 500 — retrying (1/2, waiting 8s)...",
      "[Quor Ollama] generate() 500 — retrying (2/2, waiting 16s)...",
      "[Quor Ollama] generate() local exhausted, trying cloud fallback...",
    ]);
    expect(log).toHaveBeenCalledWith("[Quor Ollama] Cloud fallback succeeded (20 chars)");
    expect(bridge.callsOf("flag_ollama_crash")).toEqual([{ name: "flag_ollama_crash", args: { errorHint: "generate:Ollama error: 500" } }]);
    const [cloud] = service.requests;
    expect(cloud.path).toBe("/api/chat/stream");
    expect(cloud.headers.authorization).toBe("Bearer tok");
    expect(cloud.body).toEqual({
      model: "claude-haiku-4-5-20251001",
      max_tokens: 512,
      system: "sys",
      messages: [{ role: "user", content: "prompt" }],
    });
  });

  it("a 401 of the cloud fallback refreshes the session once and repeats with the new token", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "log").mockImplementation(() => {});
    const { client: commands, storage } = inShell({ answers: { flag_ollama_crash: "unknown|unknown|crash:" } });
    const secrets = createSecrets(commands, storage);
    client = modelsAt(server.url, { cloudFallbackAllowed: () => cloudOn, ...cloudOf(secrets, storage), commands });
    await secrets.setAuthTokens({ accessToken: "old", refreshToken: "r1" });
    cloudOn = true;
    server.script("/api/generate", { status: 500 }, { status: 500 }, { status: 500 });
    const stream = service.routes.get("/api/chat/stream")!;
    let refused = false;
    service.routes.set("/api/chat/stream", (request, res) => {
      if (refused) return stream(request, res);
      refused = true;
      sendJson(res, 401, { error: "expired" });
    });
    service.routes.set("/api/auth/refresh", (_r, res) => sendJson(res, 200, { accessToken: "new", refreshToken: "r2" }));
    try {
      expect(await exhaust(client.generate("prompt"))).toBe("Hello from the cloud");
      expect(service.requests.map((r) => `${r.path} ${r.headers.authorization ?? ""}`)).toEqual([
        "/api/chat/stream Bearer old",
        "/api/auth/refresh ",
        "/api/chat/stream Bearer new",
      ]);
      expect(service.requests[1].body).toEqual({ refreshToken: "r1" });
      expect(secrets.peekAuthTokens()).toEqual({ accessToken: "new", refreshToken: "r2" });
    } finally {
      service.routes.set("/api/chat/stream", stream);
      service.routes.delete("/api/auth/refresh");
    }
  });

  // Data leaves the machine only where the user switched the cloud on: a session alone is not enough.
  it.each([
    ["the cloud switched off (the default), with a session", false, true],
    ["the cloud switched on, without a session", true, false],
  ])("with %s, the local failure is not sent to the cloud", async (_, switchedOn, session) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { client: commands, storage } = inShell({ answers: { flag_ollama_crash: "unknown|unknown|crash:" } });
    const secrets = createSecrets(commands, storage);
    client = modelsAt(server.url, { cloudFallbackAllowed: () => cloudOn, ...cloudOf(secrets, storage), commands });
    if (session) await secrets.setAuthTokens({ accessToken: "tok", refreshToken: "r" });
    if (switchedOn) cloudOn = true;
    server.script("/api/generate", { status: 500 }, { status: 500 }, { status: 500 });

    const run = client.generate("prompt").catch((e: Error) => e.message);
    expect(await exhaust(run)).toBe("Local Ollama and cloud fallback both failed");
    expect(errorText(error.mock.calls[0][1])).toBe(switchedOn ? "Not signed in" : "Cloud is not enabled");
    expect(service.requests).toHaveLength(0);
  });

  it("with the server down and no session fails with the both-failed text", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { bridge, client: commands, storage } = inShell({ answers: { flag_ollama_crash: "unknown|unknown|crash:" } });
    client = modelsAt("http://127.0.0.1:1", { ...cloudOf(createSecrets(commands, storage), storage), commands }); // nothing listens there
    const warn = vi.mocked(console.warn);
    const run = client.generate("p").catch((e: Error) => e.message);
    await until(() => warn.mock.calls.length === 1);
    await vi.advanceTimersByTimeAsync(8000);
    await until(() => warn.mock.calls.length === 2);
    await vi.advanceTimersByTimeAsync(16000);
    expect(await run).toBe("Local Ollama and cloud fallback both failed");
    expect(bridge.callsOf("flag_ollama_crash")).toHaveLength(1);
    expect(error.mock.calls[0][0]).toBe("[Quor Ollama] Cloud fallback also failed:");
    expect(service.requests).toHaveLength(0);
  });

  it("stops at once when the caller cancels", async () => {
    server.script("/api/generate", { status: 500 });
    const controller = new AbortController();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const run = client.generate("p", { signal: controller.signal }).catch((e: Error) => e.name);
    await until(() => server.requestsTo("/api/generate").length === 1);
    controller.abort();
    expect(await run).toBe("AbortError");
  });
});

describe("listing, status, pull and model test", () => {
  it("lists models and reports the server status", async () => {
    expect((await client.listModels()).map((m) => m.name)).toEqual(["gemma4:e4b"]);
    expect(await client.serverStatus()).toEqual({ serverOnline: true, modelReady: true });
    server.models = [];
    try {
      expect(await client.serverStatus()).toEqual({ serverOnline: true, modelReady: false, error: "No models installed" });
      expect(await client.testModel()).toEqual({ ok: false, error: "No models installed" });
    } finally {
      server.models = [{ name: "gemma4:e4b" }];
    }
    server.script("/api/tags", { status: 500 }, { status: 500 });
    expect(await client.serverStatus()).toEqual({ serverOnline: false, modelReady: false });
    expect(await client.listModels()).toEqual([]);
  });

  it("pulls a model, reporting each progress line", async () => {
    const progress: unknown[] = [];
    expect(await client.pullModel("m", (...args) => progress.push(args))).toBe(true);
    expect(server.requestsTo("/api/pull")[0].body).toEqual({ name: "m", stream: true });
    expect(progress).toEqual([
      ["pulling manifest", undefined, undefined],
      ["downloading", 50, 100],
      ["success", undefined, undefined],
    ]);
    server.script("/api/pull", { status: 500 });
    expect(await client.pullModel("m", () => {})).toBe(false);
  });

  it("tests the first installed model with a one-token chat", async () => {
    expect(await client.testModel()).toEqual({ ok: true, workingModel: "gemma4:e4b" });
    expect(server.requestsTo("/api/chat")[0].body).toEqual({
      model: "gemma4:e4b",
      messages: [{ role: "user", content: "hi" }],
      stream: false,
      options: { num_ctx: 2048, num_predict: 1 },
    });
  });

  it("skips the test while the version warning stands", async () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    client = modelsAt(server.url, { cloudFallbackAllowed: () => cloudOn, commands: inShell({ answers: { check_ollama_warning: "Ollama 0.9 crashes on M5" } }).client });
    expect(await client.testModel("m")).toEqual({ ok: false, error: "metal_compat" });
    expect(log).toHaveBeenCalledWith("[Quor] Model test skipped — M5 Metal bug detected, using cloud fallback");
    expect(server.requestsTo("/api/chat")).toHaveLength(0);
  });

  it("reports a failed load after three attempts, 5 s and 10 s apart", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const body = '{"error":"model failed to load"}';
    server.script("/api/chat", { status: 500, body }, { status: 500, body }, { status: 500, body });
    const run = client.testModel("m");
    await until(() => server.requestsTo("/api/chat").length === 1);
    await advanceUntil(() => server.requestsTo("/api/chat").length === 2);
    await advanceUntil(() => server.requestsTo("/api/chat").length === 3);
    const result = await run;
    expect(result.ok).toBe(false);
    expect(result.error).toMatch(/^Model failed to load — Ollama has a known Metal compatibility issue on some GPUs\. Switch to Cloud mode or check https?:\/\/\S+ for updates\.$/);
  });

  it("reports a time-out as the loading text", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    for (let i = 0; i < 3; i++) server.script("/api/chat", { hang: true });
    let settled = false;
    const run = client.testModel("m").finally(() => (settled = true));
    await until(() => server.requestsTo("/api/chat").length === 1);
    await advanceUntil(() => server.requestsTo("/api/chat").length === 2, 130_000);
    await advanceUntil(() => server.requestsTo("/api/chat").length === 3, 140_000);
    await advanceUntil(() => settled, 130_000);
    expect(await run).toEqual({ ok: false, error: "Model loading timed out — Ollama may still be starting. Will retry automatically." });
    // Four hundred seconds of fake time are stepped one second at a time with real I/O between the
    // steps: on a busy machine that takes longer than the runner's default bound.
  }, waits(30_000));
});

describe("the version warning", () => {
  it("is asked once per client", async () => {
    const { bridge, client: commands } = inShell({ answers: { check_ollama_warning: "Metal bug" } });
    client = modelsAt(server.url, { cloudFallbackAllowed: () => cloudOn, commands });
    expect(await client.metalWarning()).toBe(true);
    expect(await client.metalWarning()).toBe(true);
    expect(bridge.callsOf("check_ollama_warning")).toHaveLength(1);
  });
});
