// The observer client: which glances are described, what is stored, the exact request to the
// vision model, the suggestions and their toasts, and the observer's switches.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  createObserverApi,
  createObserverSwitch,
  describeGlance,
  GLANCE_SYSTEM,
  ObserverClient,
  observerStarter,
  type ObserverStart,
  type GlanceEvent,
  type ObserverApi,
  type ObserverSwitch,
} from "../../../src/features/observer";

import { createToasts, type ToastStack } from "../../../src/features/observer/toasts";
import { showSuggestions } from "../../../src/app/runnerPlug";
import { createObservations, type Observations } from "../../../src/lib/observations";
import type { MemoryStorage } from "../../support/memory-storage";
import { createModelRoles, type ModelRoles } from "../../../src/lib/tiers";
import { offShape, type FakeBridge } from "../../support/fake-bridge.js";
import type { Observation } from "../../../src/lib/commandTypes";
import { inShell, modelsAt, outsideShell } from "../../support/page-env";

// The page's observations, new for each test.
let seen: Observations;

const glance = (extra: Partial<GlanceEvent> = {}): GlanceEvent => ({
  image: "/9j/4AAQ",
  app: "Xcode",
  url: "",
  idle_seconds: 2.4,
  resolution: 480,
  timestamp: "2026-12-16T12:00:00Z",
  ...extra,
});

let bridge: FakeBridge;
let now: number;
let describe_: ReturnType<typeof vi.fn>;
let client: ObserverClient;
// The page's toast stack, counting the ended suggestions towards this test's client, and its
// observer starter; one of each for each test.
let toasts: ToastStack;
let initObserver: ObserverStart;
// The observer's commands through a client of a fake shell, its switch and the page's storage it
// writes the user's choice to; new for each test.
let api: ObserverApi;
let observerSwitch: ObserverSwitch;
let storage: MemoryStorage;
// The model roles of the page, which pick the vision model's tier.
let roles: ModelRoles;
const startObserver = () => observerSwitch.start();
const stopObserver = () => observerSwitch.stop();
const observerStatus = () => observerSwitch.status();
const configureObserver = (interval?: number, enabled?: boolean) => observerSwitch.configure(interval, enabled);
const shownToasts = () => toasts.shown();
const closeToast = (id: string) => toasts.close(id);

beforeEach(() => {
  const handed = inShell({ answers: { observer_store: "stored", observer_recent: [] } });
  bridge = handed.bridge;
  storage = handed.memory;
  roles = createModelRoles(handed.storage);
  api = createObserverApi(handed.client);
  observerSwitch = createObserverSwitch(api, handed.storage);
  // The recent observations keep their list in the page's storage.
  seen = createObservations(handed.storage);
  initObserver = observerStarter(api);
  now = 1_000_000;
  describe_ = vi.fn(async () => ({ summary: "Writing Swift code in Xcode" }));
  client = new ObserverClient({ describe: describe_, observations: seen, now: () => now, api });
  toasts = createToasts(() => client.suggestionDismissed());
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("glances", () => {
  it("describes one glance in 20 s; an application switch lets the next one through", async () => {
    await client.onGlance(glance());
    now += 10_000;
    await client.onGlance(glance());
    expect(describe_).toHaveBeenCalledTimes(1);

    describe_.mockResolvedValue({ summary: "Reading mail in Mail" });
    client.onAppSwitch({ from: "Xcode", to: "Mail", timestamp: "" } as never);
    now += 10_000;
    await client.onGlance(glance({ app: "Mail" }));
    expect(describe_).toHaveBeenCalledTimes(2);
    expect(console.log).toHaveBeenCalledWith("[Quor Observer] App switch: Xcode → Mail");
    expect(seen.recent().map((o) => o.summary)).toEqual(["Reading mail in Mail", "Writing Swift code in Xcode"]);
  });

  it("stores each new description with the backend and first in the recent list", async () => {
    const heard: string[] = [];
    seen.subscribe((o) => heard.push(o.summary));
    await client.onGlance(glance({ url: "https://example.com/a" }));
    expect(bridge.callsOf("observer_store")[0].args).toEqual({
      app: "Xcode",
      url: "https://example.com/a",
      summary: "Writing Swift code in Xcode",
      resolution: 480,
      tags: null,
    });
    now += 20_000;
    describe_.mockResolvedValue({ summary: "Testing the build", model: "gemma4:e4b" });
    await client.onGlance(glance());
    expect(bridge.callsOf("observer_store")[1].args.url).toBeNull();
    // The model that wrote it is kept with it in the page (the backend's store has no place for it).
    expect(seen.recent()[0]).toEqual({ timestamp: Date.parse("2026-12-16T12:00:00Z"), app: "Xcode", summary: "Testing the build", resolution: "480", model: "gemma4:e4b" });
    expect(heard).toEqual(["Writing Swift code in Xcode", "Testing the build"]);
    const stored = JSON.parse(storage.getItem("quor_observations")!);
    expect(stored.map((o: { summary: string }) => o.summary)).toEqual(["Testing the build", "Writing Swift code in Xcode"]);
  });

  it.each([["same"], ["idle"], ["Writing Swift code in Xcode"]])("a description %j stores nothing", async (answer) => {
    await client.onGlance(glance());
    now += 20_000;
    describe_.mockResolvedValue({ summary: answer });
    await client.onGlance(glance());
    expect(bridge.callsOf("observer_store")).toHaveLength(1);
    expect(seen.recent()).toHaveLength(1);
  });

  it("keeps the list unchanged when the backend cannot store", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.fail("observer_store", "DB error: disk full");
    await client.onGlance(glance());
    expect(error).toHaveBeenCalledWith("[Quor Observer] Analysis failed:", "DB error: disk full");
    expect(seen.recent()).toEqual([]);
  });

  it("logs the idle events", () => {
    client.onIdle({ seconds: 301.6, app: "Safari" });
    expect(console.log).toHaveBeenCalledWith("[Quor Observer] User idle 302s in Safari");
  });
});

describe("describing a glance", () => {
  // The main model server at the fixed address.
  const models = modelsAt();
  // The server's answer names the model that wrote it, as the real one does.
  const answer = (content: unknown, status = 200, model: string | null = "gemma4:e2b") =>
    vi.fn(async () => new Response(JSON.stringify({ model, message: { role: "assistant", content } }), { status }));

  it("sends the one request the vision model expects to the main server", async () => {
    const fetcher = answer("  Editing a spreadsheet in Numbers  ");
    expect(await describeGlance(models, roles, glance(), fetcher as unknown as typeof fetch)).toEqual({ summary: "Editing a spreadsheet in Numbers", model: "gemma4:e2b" });
    const [url, init] = fetcher.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("http://localhost:11434/api/chat");
    expect(init.method).toBe("POST");
    expect(JSON.parse(init.body as string)).toEqual({
      model: "gemma4:e2b",
      messages: [
        { role: "system", content: GLANCE_SYSTEM },
        { role: "user", content: "App: Xcode, idle: 2s", images: ["/9j/4AAQ"] },
      ],
      stream: false,
      think: false,
      options: { num_predict: 60, temperature: 0.3, num_ctx: 2048 },
    });
    expect(GLANCE_SYSTEM).toBe(
      'Look at this screenshot. In ONE short sentence, describe what the user is doing. Include the app name and specific task if visible. If nothing interesting is happening, say "same". Do not describe UI elements — describe the ACTIVITY.',
    );
  });

  it("stores a 500-character description as its first 200 characters", async () => {
    const long = "a".repeat(300) + "b".repeat(200);
    vi.stubGlobal("fetch", answer(long));
    const real = new ObserverClient({ describe: (g) => describeGlance(models, roles, g), observations: seen, now: () => Date.now(), api });
    await real.onGlance(glance());
    expect(bridge.callsOf("observer_store")[0].args.summary).toBe("a".repeat(200));
  });

  it.each<[string, () => typeof fetch]>([
    ["a status other than OK", () => answer("x", 500) as unknown as typeof fetch],
    ["an empty answer", () => answer("") as unknown as typeof fetch],
    ["a network error", () => (async () => Promise.reject(new TypeError("fetch failed"))) as unknown as typeof fetch],
    ["a body that is not JSON", () => (async () => new Response("<html>")) as unknown as typeof fetch],
  ])("gives \"same\" for %s", async (_name, fetcher) => {
    expect((await describeGlance(models, roles, glance(), fetcher())).summary).toBe("same");
  });

  it("names no model when the answer does not", async () => {
    const fetcher = answer("Reading mail", 200, null) as unknown as typeof fetch;
    expect(await describeGlance(models, roles, glance(), fetcher)).toEqual({ summary: "Reading mail" });
  });

  it("gives \"same\" when the model does not answer within 10 s", async () => {
    vi.useFakeTimers();
    const fetcher = (async (_url: string, init: RequestInit) =>
      new Promise((_resolve, reject) => init.signal!.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))))) as unknown as typeof fetch;
    const run = describeGlance(models, roles, glance(), fetcher);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await run).toEqual({ summary: "same" });
  });
});

describe("no model to describe with", () => {
  const models = modelsAt();
  it("a server without any Gemma 4 model leaves the reason for the indicator, and the next described glance clears it", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    let listed = [{ name: "llama3:8b" }];
    vi.stubGlobal("fetch", async (url: string) =>
      String(url).endsWith("/api/tags") ? new Response(JSON.stringify({ models: listed })) : new Response(JSON.stringify({ model: "gemma4:e4b", message: { content: "Writing notes" } })),
    );
    const real = new ObserverClient({ describe: (g) => describeGlance(models, roles, g), observations: seen, now: () => Date.now(), api });
    await real.onGlance(glance());
    expect(seen.problem()).toBe("No Gemma 4 model is installed on the local inference server: pull gemma4:e4b (ollama pull gemma4:e4b)");
    expect(bridge.callsOf("observer_store")).toEqual([]);
    listed = [{ name: "gemma4:e4b" }];
    vi.setSystemTime(Date.now() + 20_000);
    await real.onGlance(glance());
    expect(seen.problem()).toBeNull();
    expect(bridge.callsOf("observer_store").map((c) => c.args.summary)).toEqual(["Writing notes"]);
    // The stand-in that answered is the one the indicator names.
    expect(seen.recent()[0].model).toBe("gemma4:e4b");
  });
});

describe("suggestions", () => {
  const suggestion = (n: number) => ({ trigger: "idle", suggestion: "Take a break " + n, action: "", context: "", confidence: 0.7, timestamp: "" });

  it("become toasts until three suggestion toasts have ended; the fourth is ignored", async () => {
    vi.useFakeTimers();
    showSuggestions(client, toasts);
    for (let n = 1; n <= 3; n++) client.onSuggestion(suggestion(n));
    expect(shownToasts().map((t) => t.message)).toEqual(["Take a break 1", "Take a break 2", "Take a break 3"]);
    closeToast(shownToasts()[0].id); // closed by the user
    await vi.advanceTimersByTimeAsync(7999);
    // The closed one has left; the other two time out after 8 s.
    expect(shownToasts().map((t) => [t.message, t.leaving])).toEqual([["Take a break 2", false], ["Take a break 3", false]]);
    await vi.advanceTimersByTimeAsync(1);
    expect(shownToasts().map((t) => t.leaving)).toEqual([true, true]);
    await vi.advanceTimersByTimeAsync(300); // and leave after their exit animation
    expect(shownToasts()).toEqual([]);
    vi.mocked(console.log).mockClear();
    client.onSuggestion(suggestion(4));
    expect(console.log).not.toHaveBeenCalled();
    expect(shownToasts()).toEqual([]);
  });

  it("are logged and passed on while fewer than three toasts have ended", () => {
    showSuggestions(client, toasts);
    client.onSuggestion(suggestion(1));
    expect(console.log).toHaveBeenCalledWith("[Quor Observer] Suggestion (idle): Take a break 1");
    expect(shownToasts()[0]).toMatchObject({ message: "Take a break 1", type: "suggestion" });
  });
});

describe("in the page", () => {
  it("subscribes once inside the window, loads the recent observations and logs its start", async () => {
    bridge.answer("observer_recent", [
      { timestamp: "2026-12-16 11:59:00", app: "Mail", url: null, summary: "Reading mail", resolution: 480, tags: null },
      offShape<Observation>({ nonsense: true }),
    ]);
    const made = new ObserverClient({ describe: describe_, observations: seen, now: () => now, api });
    const [a, b] = await Promise.all([initObserver(made), initObserver(made)]);
    expect(a).toBe(made);
    expect(b).toBe(made);
    for (const event of ["observer://glance", "observer://app-switch", "observer://idle", "observer://suggestion"])
      expect(bridge.listenerCount(event)).toBe(1);
    expect(bridge.callsOf("observer_recent")[0].args).toEqual({ limit: 10 });
    expect(seen.recent()).toEqual([{ timestamp: Date.parse("2026-12-16T11:59:00Z"), app: "Mail", summary: "Reading mail", resolution: "480" }]);
    expect(console.log).toHaveBeenCalledWith("[Quor Observer] Initialized, listening for events");

    bridge.emit("observer://glance", glance({ app: "Notes" }));
    await vi.waitFor(() => expect(bridge.callsOf("observer_store")).toHaveLength(1));
    bridge.emit("observer://glance", { image: 5 }); // not a glance: ignored
    expect(describe_).toHaveBeenCalledTimes(1);
  });

  it("does nothing outside the window", async () => {
    const outside = outsideShell();
    const outsideApi = createObserverApi(outside.client);
    const outsideSwitch = createObserverSwitch(outsideApi, outside.storage);
    expect(await observerStarter(outsideApi)(client)).toBeNull();
    expect(await outsideSwitch.status()).toBeNull();
    await outsideSwitch.start();
    expect(outside.memory.getItem("quor_observer_enabled")).toBeNull();
  });

  it("switches the observer and remembers the user's choice", async () => {
    bridge.answer("observer_start", "Observer started");
    bridge.answer("observer_stop", "Observer stopped");
    bridge.answer("observer_configure", "Configured");
    bridge.answer("observer_status", {
      enabled: true,
      last_app: "Xcode",
      glance_interval_secs: 60,
      user_interval_secs: 60,
      consecutive_same_app: 0,
      battery_saver: true,
      observations_this_hour: 0,
      hour_started: 0,
    });
    await startObserver();
    expect(storage.getItem("quor_observer_enabled")).toBe("true");
    await stopObserver();
    expect(storage.getItem("quor_observer_enabled")).toBe("false");
    await configureObserver(15);
    await configureObserver(undefined, false);
    expect(bridge.callsOf("observer_configure").map((c) => c.args)).toEqual([
      { interval: 15, enabled: null },
      { interval: null, enabled: false },
    ]);
    expect(await observerStatus()).toEqual({ enabled: true, battery_saver: true, glance_interval_secs: 60 });
  });
});
