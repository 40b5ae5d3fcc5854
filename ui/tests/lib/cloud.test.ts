import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ServerResponse } from "node:http";
import { FakeService, until, sendJson as json } from "../support/fake-service";
import { createSecrets, SECRET_NAMES } from "../../src/lib/secrets";
import { CloudError, decideRoute, isOnline, proxyStream, routeScore, vendorStream, type RoutePreference } from "../../src/lib/cloud";
import { StreamCutError } from "../../src/lib/ollama";
import { FakeVendor, VENDOR_KEY } from "../support/fake-vendor";
import { gate } from "../support/fake-ollama";
import { cloudSeams, createSessionCheck } from "../../src/app/cloudSeams";
import { createRunNote, createSession } from "../../src/lib/session";
import type { ChatMessage } from "../../src/lib/ollama";
import { inShell, modelsAt, outsideShell, type Handed } from "../support/page-env";

const LONG = (words: string) => (words + " ").padEnd(600, "x");
const keyConfig = { apiKey: "sk-key", model: "claude-sonnet-4-6" };
const noAccess = { apiKey: "", model: "claude-sonnet-4-6" };

describe("route decision", () => {
  const cases: {
    name: string;
    text: string;
    mode: string;
    preference: RoutePreference;
    config: { apiKey: string; model: string };
    signedIn?: boolean;
    online?: boolean;
    metal?: boolean;
    route: string;
    asksOnline: boolean;
  }[] = [
    { name: "long text, two phrases, key: cloud", text: LONG("analyze and compare"), mode: "ask", preference: "auto", config: keyConfig, route: "cloud:claude-sonnet-4-6", asksOnline: true },
    { name: "same signed in without key: cloud", text: LONG("analyze and compare"), mode: "ask", preference: "auto", config: noAccess, signedIn: true, route: "cloud:claude-sonnet-4-6", asksOnline: true },
    { name: "same, preference local", text: LONG("analyze and compare"), mode: "ask", preference: "local", config: keyConfig, route: "local:gemma4:e4b", asksOnline: false },
    { name: "same, service down", text: LONG("analyze and compare"), mode: "ask", preference: "auto", config: keyConfig, online: false, route: "local:gemma4:e4b", asksOnline: true },
    { name: "same, no cloud access: reachability never asked", text: LONG("analyze and compare"), mode: "ask", preference: "auto", config: noAccess, route: "local:gemma4:e4b", asksOnline: false },
    { name: "configured cloud model", text: LONG("analyze and compare"), mode: "ask", preference: "auto", config: { apiKey: "k", model: "claude-haiku" }, route: "cloud:claude-haiku", asksOnline: true },
    { name: "300 chars, one phrase, autopilot: power", text: "research ".padEnd(300, "y"), mode: "autopilot", preference: "auto", config: keyConfig, route: "local:gemma4:26b", asksOnline: false },
    { name: "300 chars, one phrase, ask: balanced", text: "research ".padEnd(300, "y"), mode: "ask", preference: "auto", config: keyConfig, route: "local:gemma4:e4b", asksOnline: false },
    { name: "short, autopilot: mode tier", text: "hi", mode: "autopilot", preference: "auto", config: keyConfig, route: "local:gemma4:e4b", asksOnline: false },
    { name: "plan: power", text: "hi", mode: "plan", preference: "auto", config: keyConfig, route: "local:gemma4:26b", asksOnline: false },
    { name: "loop uses ask's tier", text: "hi", mode: "loop", preference: "auto", config: keyConfig, route: "local:gemma4:e4b", asksOnline: false },
    { name: "metal warning, key, reachable: cloud for anything", text: "hi", mode: "plan", preference: "auto", config: keyConfig, metal: true, route: "cloud:claude-sonnet-4-6", asksOnline: true },
    { name: "metal warning, preference local", text: "hi", mode: "plan", preference: "local", config: keyConfig, metal: true, route: "local:gemma4:26b", asksOnline: false },
    { name: "metal warning without access changes nothing", text: "hi", mode: "plan", preference: "auto", config: noAccess, metal: true, route: "local:gemma4:26b", asksOnline: false },
    { name: "preference cloud, reachable", text: "hi", mode: "ask", preference: "cloud", config: keyConfig, route: "cloud:claude-sonnet-4-6", asksOnline: true },
    { name: "preference cloud, unreachable", text: "hi", mode: "plan", preference: "cloud", config: keyConfig, online: false, route: "local:gemma4:e4b".replace("e4b", "26b"), asksOnline: true },
    { name: "preference cloud without any access stays local", text: "hi", mode: "ask", preference: "cloud", config: noAccess, route: "local:gemma4:e4b", asksOnline: false },
    { name: "score 3 is not enough", text: LONG("analyze"), mode: "ask", preference: "auto", config: keyConfig, route: "local:gemma4:e4b", asksOnline: false },
  ];
  it.each(cases)("$name", async (c) => {
    const online = vi.fn(async () => c.online ?? true);
    const metal = vi.fn(async () => c.metal ?? false);
    const route = await decideRoute(c.text, c.mode, c.config, c.signedIn ?? false, c.preference, { online, metalWarning: metal });
    expect(`${route.target}:${route.model}`).toBe(c.route);
    expect(online.mock.calls.length).toBe(c.asksOnline ? 1 : 0);
  });

  it("a failing check only removes the cloud rules", async () => {
    const fail = async () => Promise.reject(new Error("down"));
    const route = await decideRoute(LONG("analyze compare"), "ask", keyConfig, true, "auto", { online: fail, metalWarning: fail });
    expect(route).toEqual({ target: "local", model: "gemma4:e4b" });
  });

  it.each([
    ["", 0],
    ["x".repeat(201), 1],
    ["x".repeat(501), 2],
    ["ANALYZE analyze Compare", 2],
    ["How should I architect a deep dive? " + "x".repeat(480), 4],
  ])("score of %#", (text, score) => expect(routeScore(text)).toBe(score));
});

const sse = (res: ServerResponse, texts: string[]) => {
  res.writeHead(200, { "Content-Type": "text/event-stream" });
  for (const text of texts) res.write(`data: ${JSON.stringify({ type: "content_block_delta", delta: { text } })}\n\n`);
  res.end("data: [DONE]\n\n");
};

async function collect(stream: AsyncIterable<string>): Promise<string> {
  let text = "";
  for await (const piece of stream) text += piece;
  return text;
}

describe("reachability and the warning", () => {
  let service: FakeService;
  beforeEach(async () => {
    service = await new FakeService().start();
  });
  afterEach(() => service.stop());

  it("any answer of /health is up; a service that is down is down", async () => {
    service.routes.set("/health", (_r, res) => res.writeHead(503).end());
    expect(await isOnline(service.url)).toBe(true);
    expect(await isOnline("http://127.0.0.1:9")).toBe(false);
  });
});

describe("proxy stream", () => {
  let service: FakeService;
  beforeEach(async () => {
    service = await new FakeService().start();
  });
  afterEach(async () => {
    vi.useRealTimers();
    await service.stop();
  });

  function scripted(statuses: (number | [number, Record<string, string>])[]) {
    let call = 0;
    service.routes.set("/api/chat/stream", (_r, res) => {
      const step = statuses[call++];
      if (step === undefined || step === 200) return sse(res, ["ok ", "done"]);
      const [status, headers] = Array.isArray(step) ? step : [step, {}];
      json(res, status, { error: `status ${status}` }, headers);
    });
  }
  const chats = () => service.requests.filter((r) => r.path === "/api/chat/stream");
  // The fake service as the proxy, with a session of its own.
  const proxy = ({ client, storage }: Pick<Handed, "client" | "storage">) => ({ serviceBase: service.url, session: createSession(service.url, createSecrets(client, storage), storage) });

  it("sends the configured model, max tokens and system with the bearer token", async () => {
    const page = outsideShell();
    scripted([200]);
    const text = await collect(proxyStream(proxy(page), [{ role: "user", content: "hi" }], "tok", { model: "m", maxTokens: 10 }, { system: "S" }));
    expect(text).toBe("ok done");
    expect(chats()[0].body).toEqual({ model: "m", max_tokens: 10, system: "S", messages: [{ role: "user", content: "hi" }] });
    expect(chats()[0].headers.authorization).toBe("Bearer tok");
    expect(chats()[0].headers["content-type"]).toBe("application/json");
  });

  it("a 401 refreshes once and repeats at once with the new token", async () => {
    const page = inShell({ secrets: { [SECRET_NAMES.authTokens]: JSON.stringify({ accessToken: "old", refreshToken: "r1" }) } });
    scripted([401, 200]);
    service.routes.set("/api/auth/refresh", (_r, res) => json(res, 200, { accessToken: "new", refreshToken: "r2" }));
    expect(await collect(proxyStream(proxy(page), [{ role: "user", content: "hi" }], "old", {}))).toBe("ok done");
    expect(service.requests.map((r) => `${r.path} ${r.headers.authorization ?? ""}`)).toEqual([
      "/api/chat/stream Bearer old",
      "/api/auth/refresh ",
      "/api/chat/stream Bearer new",
    ]);
    expect(chats()[0].body).toEqual({ model: "claude-sonnet-4-6", max_tokens: 4096, messages: [{ role: "user", content: "hi" }] });
  });

  it("a refusal whose body is a gateway's HTML page shows the status and its reason", async () => {
    service.routes.set("/api/chat/stream", (_r, res) => res.writeHead(400, { "Content-Type": "text/html" }).end("<html><body><h1>400 Bad Request</h1></body></html>"));
    await expect(collect(proxyStream(proxy(outsideShell()), [], "tok", {}))).rejects.toThrow(new CloudError("Cloud proxy error (400): Bad Request"));
  });

  it("a 401 without a session to refresh fails at once", async () => {
    const page = outsideShell();
    scripted([401]);
    await expect(collect(proxyStream(proxy(page), [], "old", {}))).rejects.toThrow(new CloudError("Cloud proxy error (401): status 401"));
    expect(chats()).toHaveLength(1);
  });

  it.each([
    { name: "429 twice waits 2 s then 4 s", statuses: [429, 429, 200] as const, waits: [2000, 4000], result: "ok done" },
    { name: "429 with retry-after waits its seconds", statuses: [[429, { "retry-after": "7" }], 200] as const, waits: [7000], result: "ok done" },
    { name: "5xx twice waits 1 s then 2 s", statuses: [500, 503, 200] as const, waits: [1000, 2000], result: "ok done" },
    { name: "a third 429 fails", statuses: [429, 429, 429] as const, waits: [2000, 4000], result: "Cloud proxy error (429): status 429" },
    { name: "a third 502 fails", statuses: [502, 500, 502] as const, waits: [1000, 2000], result: "Cloud proxy error (502): status 502" },
    { name: "a 400 fails at once", statuses: [400] as const, waits: [], result: "Cloud proxy error (400): status 400" },
  ])("$name", async ({ statuses, waits, result }) => {
    const page = outsideShell();
    scripted(statuses as unknown as (number | [number, Record<string, string>])[]);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    let outcome: string | null = null;
    collect(proxyStream(proxy(page), [], "tok", {})).then(
      (t) => (outcome = t),
      (e: Error) => (outcome = e.message),
    );
    for (const [index, ms] of waits.entries()) {
      await until(() => chats().length === index + 1 && vi.getTimerCount() === 1);
      // Not a moment early.
      await vi.advanceTimersByTimeAsync(ms - 1);
      expect(chats()).toHaveLength(index + 1);
      await vi.advanceTimersByTimeAsync(1);
      await until(() => chats().length === index + 2);
    }
    await until(() => outcome !== null);
    expect(outcome).toBe(result);
    expect(chats()).toHaveLength(statuses.length);
  });

  it("a cancelled signal fails before the next attempt", async () => {
    const page = outsideShell();
    const controller = new AbortController();
    controller.abort();
    await expect(collect(proxyStream(proxy(page), [], "tok", {}, { signal: controller.signal }))).rejects.toThrow("Aborted");
    expect(chats()).toHaveLength(0);
  });
});

describe("vendor stream", () => {
  let vendor: FakeVendor;
  beforeEach(async () => {
    vendor = await new FakeVendor().start();
  });
  afterEach(() => vendor.stop());

  it("posts with the exact headers and a cached system block", async () => {
    vendor.script({ texts: ["A", "B"] });
    const text = await collect(vendorStream(vendor.url, [{ role: "user", content: "hi" }], { apiKey: VENDOR_KEY, model: "", maxTokens: 0 }, { system: "SYS" }));
    expect(text).toBe("AB");
    const [request] = vendor.requests;
    expect(request.method).toBe("POST");
    expect({
      type: request.headers["content-type"],
      key: request.headers["x-api-key"],
      version: request.headers["anthropic-version"],
      beta: request.headers["anthropic-beta"],
      direct: request.headers["anthropic-dangerous-direct-browser-access"],
    }).toEqual({ type: "application/json", key: VENDOR_KEY, version: "2023-06-01", beta: "prompt-caching-2024-07-31", direct: "true" });
    expect(request.body).toEqual({
      model: "claude-sonnet-4-6",
      max_tokens: 4096,
      stream: true,
      system: [{ type: "text", text: "SYS", cache_control: { type: "ephemeral" } }],
      messages: [{ role: "user", content: "hi" }],
    });
  });

  it("a follow-up's screenshot goes through the chat's seam as an image block before its text", async () => {
    vendor.script({ texts: ["seen"] });
    const messages: ChatMessage[] = [
      { role: "user", content: "what is on my screen?" },
      { role: "assistant", content: "Let me look." },
      { role: "user", content: "Tool results: captured", images: ["QUJD"] },
    ];
    const { client, storage } = outsideShell();
    const secrets = createSecrets(client, storage);
    const session = createSession("http://127.0.0.1:9", secrets, storage);
    const cloud = { serviceBase: "http://127.0.0.1:9", vendorBase: vendor.url, session, secrets, storage, runNote: createRunNote(null) };
    const stream = cloudSeams(modelsAt(), cloud, createSessionCheck(session)).vendorStream!(messages, {
      system: "S",
      model: "claude-sonnet-4-6",
      signal: new AbortController().signal,
      apiKey: VENDOR_KEY,
      config: { apiKey: VENDOR_KEY, model: "claude-sonnet-4-6", maxTokens: 100 },
    });
    expect(await collect(stream)).toBe("seen");
    expect((vendor.requests[0].body as { messages: unknown }).messages).toEqual([
      { role: "user", content: "what is on my screen?" },
      { role: "assistant", content: "Let me look." },
      {
        role: "user",
        content: [
          { type: "image", source: { type: "base64", media_type: "image/jpeg", data: "QUJD" } },
          { type: "text", text: "Tool results: captured" },
        ],
      },
    ]);
  });

  const read = gate();
  // How an answer ends decides whether it is one: only `message_stop` finishes it. The pieces that
  // came before a cut are still given, and the cut carries the service's words.
  it.each([
    { name: "a whole stream, pings and a tool block included", script: { texts: ["Hel", "lo"], toolJson: ['{"city":', '"Paris"}'] }, pieces: ["Hel", "lo"], cut: null },
    { name: "an error event after two text deltas", script: { texts: ["Partial answer", " that stops", " never"], errorAfter: 2 }, pieces: ["Partial answer", " that stops"], cut: ["error", "Overloaded"] },
    { name: "a body that ends before message_stop", script: { texts: ["Cut off", " mid sentence"], endsEarly: true }, pieces: ["Cut off", " mid sentence"], cut: ["ended", "The cloud service ended the answer before it was finished"] },
    { name: "a connection torn down mid-answer", script: { texts: ["Half"], breaks: read.promise }, pieces: ["Half"], cut: ["ended", "The cloud service ended the answer before it was finished: "] },
  ])("$name", async ({ script, pieces, cut }) => {
    vendor.script(script);
    const got: string[] = [];
    let failure: unknown = null;
    try {
      for await (const piece of vendorStream(vendor.url, [{ role: "user", content: "hi" }], { apiKey: VENDOR_KEY })) {
        got.push(piece);
        read.open();
      }
    } catch (error) {
      failure = error;
    }
    expect(got).toEqual(pieces);
    if (cut === null) return expect(failure).toBeNull();
    expect(failure).toBeInstanceOf(StreamCutError);
    expect((failure as StreamCutError).kind).toBe(cut[0]);
    expect((failure as StreamCutError).message.startsWith(cut[1])).toBe(true);
    expect((failure as Error).message).not.toContain("{");
  });

  // One attempt; the refusal is the service's own message, never its record.
  it.each([
    { status: 401 as const, key: "sk-ant-wrong", text: "Claude API error (401): invalid x-api-key" },
    { status: 429 as const, key: VENDOR_KEY, text: "Claude API error (429): Number of request tokens has exceeded your per-minute rate limit" },
    { status: 529 as const, key: VENDOR_KEY, text: "Claude API error (529): Overloaded" },
  ])("a $status refusal fails with the service's message", async ({ status, key, text }) => {
    if (key === VENDOR_KEY) vendor.script({ status });
    const failure = await collect(vendorStream(vendor.url, [{ role: "user", content: "hi" }], { apiKey: key })).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CloudError);
    expect((failure as Error).message).toBe(text);
    expect(vendor.calls("/v1/messages")).toHaveLength(1);
  });

  it("an unknown model is refused with the service's words, and a JSON body that is no error record is given as it is", async () => {
    await expect(collect(vendorStream(vendor.url, [], { apiKey: VENDOR_KEY, model: "claude-nonesuch" }))).rejects.toThrow(new CloudError("Claude API error (404): model: claude-nonesuch"));
    vendor.routes.set("/v1/messages", (_r, res) => res.writeHead(400, { "Content-Type": "application/json" }).end('{"detail":"no"}'));
    await expect(collect(vendorStream(vendor.url, [], { apiKey: VENDOR_KEY }))).rejects.toThrow(new CloudError('Claude API error (400): {"detail":"no"}'));
  });

  // What stands in front of a service answers with a page of its own: the user reads the status's reason.
  const GATEWAY_PAGE = "<html><head><title>502 Bad Gateway</title></head><body><center><h1>502 Bad Gateway</h1></center></body></html>";
  it.each([
    ["a gateway's HTML page", 502, GATEWAY_PAGE, "Bad Gateway"],
    ["a plain text body", 503, "upstream connect error or disconnect/reset before headers", "Service Unavailable"],
    ["a status of no known reason, with the server's own", 599, "<html></html>", "Network Connect Timeout"],
  ])("a refusal whose body is %s shows the status and its reason, not the body", async (_name, status, body, reason) => {
    vendor.routes.set("/v1/messages", (_r, res) => res.writeHead(status, status === 599 ? "Network Connect Timeout" : undefined, { "Content-Type": "text/html" }).end(body));
    await expect(collect(vendorStream(vendor.url, [], { apiKey: VENDOR_KEY }))).rejects.toThrow(new CloudError(`Claude API error (${status}): ${reason}`));
  });

  it("a service that cannot be reached is said so, not in the engine's words", async () => {
    const failure = await collect(vendorStream("http://127.0.0.1:9", [], { apiKey: VENDOR_KEY })).catch((e: unknown) => e);
    expect(failure).toEqual(new CloudError("Could not reach the Claude API"));
  });
});

describe("proxy stream endings", () => {
  let service: FakeService;
  beforeEach(async () => {
    service = await new FakeService().start();
  });
  afterEach(() => service.stop());
  const proxy = ({ client, storage }: Pick<Handed, "client" | "storage">) => ({ serviceBase: service.url, session: createSession(service.url, createSecrets(client, storage), storage) });
  const delta = (text: string) => `event: content_block_delta\ndata: ${JSON.stringify({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text } })}\n\n`;

  // The proxy speaks the vendor's events and ends with its own "[DONE]"; either end finishes the
  // answer, and an end with neither cuts it.
  it.each([
    { name: "[DONE]", tail: "data: [DONE]\n\n", cut: null },
    { name: "message_stop", tail: 'event: message_stop\ndata: {"type":"message_stop"}\n\n', cut: null },
    { name: "neither", tail: "", cut: "ended" },
    { name: "an error event", tail: 'event: error\ndata: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}}\n\n', cut: "error" },
  ])("a stream that ends with $name", async ({ tail, cut }) => {
    const page = outsideShell();
    service.routes.set("/api/chat/stream", (_r, res) => res.writeHead(200, { "Content-Type": "text/event-stream" }).end(delta("One") + ": a comment\n\n" + delta(" two") + tail));
    const got: string[] = [];
    const failure = await (async () => {
      for await (const piece of proxyStream(proxy(page), [{ role: "user", content: "hi" }], "tok", {})) got.push(piece);
    })().then(
      () => null,
      (e: unknown) => e,
    );
    expect(got).toEqual(["One", " two"]);
    if (cut === null) expect(failure).toBeNull();
    else expect((failure as StreamCutError).kind).toBe(cut);
    if (cut === "error") expect((failure as Error).message).toBe("Overloaded");
  });

  it("data nested past the bound is skipped, not walked", async () => {
    const page = outsideShell();
    const deep = "[".repeat(10_000) + "]".repeat(10_000);
    service.routes.set("/api/chat/stream", (_r, res) => res.writeHead(200, { "Content-Type": "text/event-stream" }).end(`data: ${deep}\n\n` + delta("ok") + "data: [DONE]\n\n"));
    expect(await collect(proxyStream(proxy(page), [], "tok", {}))).toBe("ok");
  });
});
