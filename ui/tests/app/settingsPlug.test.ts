// The key test and the cloud switch of background work: the test sends what the chat's vendor
// stream sends and keeps nothing; background work falls back to the cloud only in Cloud mode.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeService, until } from "../support/fake-service";
import { FakeOllama } from "../support/fake-ollama";
import { testCloudKey } from "../../src/features/settings/cloud";
import { vendorStream, type RoutePreference } from "../../src/lib/cloud";
import { createSecrets } from "../../src/lib/secrets";
import { createSession } from "../../src/lib/session";
import { cloudModeNow } from "../../src/app/settingsPlug";
import { fakeEnv, inShell, modelsAt } from "../support/page-env";

let vendor: FakeService;
let service: FakeService;
let ollama: FakeOllama;
beforeAll(async () => {
  vendor = await new FakeService().start();
  service = await new FakeService().start();
  ollama = await new FakeOllama().start();
});
afterAll(async () => {
  await vendor.stop();
  await service.stop();
  await ollama.stop();
});
beforeEach(() => {
  vendor.requests.length = 0;
  service.requests.length = 0;
  ollama.requests.length = 0;
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the key test", () => {
  it.each([
    [200, true],
    [401, false],
  ])("answers %i: one request with the stream's headers, %s, nothing stored", async (status, ok) => {
    const { bridge, memory: storage } = inShell();
    // The key test and the chat's stream both go where the page env's one vendor base says.
    const env = fakeEnv({ vendorBase: vendor.url });
    vendor.routes.set("/v1/messages", (_r, res) => res.writeHead(status, { "Content-Type": "application/json" }).end("{}"));
    expect(await testCloudKey(env.vendorBase, "sk-ant-edited")).toBe(ok);

    const [request, ...more] = vendor.calls("/v1/messages");
    expect(more).toHaveLength(0);
    expect(request.body).toEqual({ model: "claude-sonnet-4-6", max_tokens: 10, messages: [{ role: "user", content: "Say OK" }] });
    // Nothing reached the secure store or local storage.
    expect(bridge.calls.filter((c) => c.name.startsWith("plugin:secrets"))).toEqual([]);
    expect(storage.entries()).toEqual([]);

    // The chat's stream sends the very same headers.
    vendor.routes.set("/v1/messages", (_r, res) =>
      res.writeHead(200, { "Content-Type": "text/event-stream" }).end('event: message_stop\ndata: {"type":"message_stop"}\n\n'),
    );
    for await (const piece of vendorStream(env.vendorBase, [{ role: "user", content: "hi" }], { apiKey: "sk-ant-edited" })) void piece;
    const stream = vendor.calls("/v1/messages")[1];
    const sent = (r: typeof request) =>
      Object.fromEntries(["content-type", "x-api-key", "anthropic-version", "anthropic-beta", "anthropic-dangerous-direct-browser-access"].map((h) => [h, r.headers[h]]));
    expect(sent(request)).toEqual(sent(stream));
    expect(sent(request)["x-api-key"]).toBe("sk-ant-edited");
  });

  it("a network failure is a failed test", async () => {
    expect(await testCloudKey("http://127.0.0.1:1", "sk-ant-x")).toBe(false);
  });
});

describe("background work and Cloud mode", () => {
  async function fallbackReachesCloud(preference: RoutePreference, access: { key?: boolean; session?: boolean }): Promise<boolean> {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "log").mockImplementation(() => {});
    const { client, storage } = inShell({ answers: { flag_ollama_crash: "unknown|unknown|crash:" } });
    const secrets = createSecrets(client, storage);
    if (access.session) await secrets.setAuthTokens({ accessToken: "tok", refreshToken: "r" });
    if (access.key) await secrets.setCloudApiKey("sk-ant-1");
    let current: RoutePreference = "local";
    // The page's client asks the settings' Cloud mode at each fallback.
    const models = modelsAt(ollama.url, { cloudFallbackAllowed: cloudModeNow(secrets, storage, () => current), proxy: { serviceBase: service.url, session: createSession(service.url, secrets, storage) }, secrets, commands: client });
    ollama.script("/api/generate", { status: 500 }, { status: 500 }, { status: 500 });
    const run = models.generate("summarise").catch(() => "failed");
    await until(() => ollama.requestsTo("/api/generate").length === 1);
    await vi.advanceTimersByTimeAsync(8000);
    await until(() => ollama.requestsTo("/api/generate").length === 2);
    // The switch is asked at the fallback itself, not when it was plugged.
    current = preference;
    await vi.advanceTimersByTimeAsync(16000);
    await run;
    return service.calls("/api/chat/stream").length === 1;
  }

  it.each([
    ["auto", { session: true }, true],
    ["cloud", { session: true }, true],
    ["local", { session: true }, false],
    ["auto", {}, false],
    ["cloud", {}, false],
    // A key alone turns Cloud mode on, but the fallback goes through the maker's service and needs a session.
    ["auto", { key: true }, false],
  ] as const)("route %s with %j: reaches the cloud %s", async (preference, access, reaches) => {
    expect(await fallbackReachesCloud(preference, access)).toBe(reaches);
  });
});
