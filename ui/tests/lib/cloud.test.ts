import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ServerResponse } from "node:http";
import { FakeService, until, sendJson as json } from "../support/fake-service";
import { inShell, modelsAt, outsideShell, type Handed } from "../support/page-env";
import { createSecrets, SECRET_NAMES } from "../../src/lib/secrets";
import { decideRoute, isOnline, proxyStream, routeScore, vendorStream, type RoutePreference } from "../../src/lib/cloud";
import { cloudSeams, createSessionCheck } from "../../src/app/cloudSeams";
import { createRunNote, createSession } from "../../src/lib/session";
import type { ChatMessage } from "../../src/lib/ollama";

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
  // The fake service as the proxy, with a session of its own over the test's page.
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

  it("a 401 without a session to refresh fails at once", async () => {
    const page = outsideShell();
    scripted([401]);
    await expect(collect(proxyStream(proxy(page), [], "old", {}))).rejects.toThrow('Cloud proxy error (401): {"error":"status 401"}');
    expect(chats()).toHaveLength(1);
  });

  it.each([
    { name: "429 twice waits 2 s then 4 s", statuses: [429, 429, 200] as const, waits: [2000, 4000], result: "ok done" },
    { name: "429 with retry-after waits its seconds", statuses: [[429, { "retry-after": "7" }], 200] as const, waits: [7000], result: "ok done" },
    { name: "5xx twice waits 1 s then 2 s", statuses: [500, 503, 200] as const, waits: [1000, 2000], result: "ok done" },
    { name: "a third 429 fails", statuses: [429, 429, 429] as const, waits: [2000, 4000], result: 'Cloud proxy error (429): {"error":"status 429"}' },
    { name: "a third 502 fails", statuses: [502, 500, 502] as const, waits: [1000, 2000], result: 'Cloud proxy error (502): {"error":"status 502"}' },
    { name: "a 400 fails at once", statuses: [400] as const, waits: [], result: 'Cloud proxy error (400): {"error":"status 400"}' },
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
  let vendor: FakeService;
  beforeEach(async () => {
    vendor = await new FakeService().start();
  });
  afterEach(() => vendor.stop());

  it("posts with the exact headers and a cached system block", async () => {
    vendor.routes.set("/v1/messages", (_r, res) => sse(res, ["A", "B"]));
    const text = await collect(vendorStream(vendor.url, [{ role: "user", content: "hi" }], { apiKey: "sk-1", model: "", maxTokens: 0 }, { system: "SYS" }));
    expect(text).toBe("AB");
    const [request] = vendor.requests;
    expect(request.method).toBe("POST");
    expect({
      type: request.headers["content-type"],
      key: request.headers["x-api-key"],
      version: request.headers["anthropic-version"],
      beta: request.headers["anthropic-beta"],
      direct: request.headers["anthropic-dangerous-direct-browser-access"],
    }).toEqual({ type: "application/json", key: "sk-1", version: "2023-06-01", beta: "prompt-caching-2024-07-31", direct: "true" });
    expect(request.body).toEqual({
      model: "claude-sonnet-4-6",
      max_tokens: 4096,
      stream: true,
      system: [{ type: "text", text: "SYS", cache_control: { type: "ephemeral" } }],
      messages: [{ role: "user", content: "hi" }],
    });
  });

  it("a follow-up's screenshot goes through the chat's seam as an image block before its text", async () => {
    vendor.routes.set("/v1/messages", (_r, res) => sse(res, ["seen"]));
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
      apiKey: "sk-1",
      config: { apiKey: "sk-1", model: "claude-sonnet-4-6", maxTokens: 100 },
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

  it("one attempt: a failure status fails with the body text", async () => {
    vendor.routes.set("/v1/messages", (_r, res) => res.writeHead(529).end("overloaded"));
    await expect(collect(vendorStream(vendor.url, [], { apiKey: "k" }))).rejects.toThrow("Claude API error (529): overloaded");
    expect(vendor.requests).toHaveLength(1);
  });
});
