// The intent fast path as a send uses it: the frame the model reads, the tool policy in front of
// every command, the permissions screen for permission failures, the reuse per message id, and the
// dating rules' access token.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createIntent, frameFailure, frameResult, type IntentDeps } from "../../../src/features/intent";
import { testServiceClient } from "../../support/service-client";
import { toolsFixture, toolsHanded, type ToolsFixture } from "../../support/tools";
import { inShell, type Handed } from "../../support/page-env";
import type { FakeBridge } from "../../support/fake-bridge.js";
import type { ServiceClient } from "../../../src/lib/serviceClient";
import { createDating } from "../../../src/features/dating";
import { createCommands } from "../../../src/lib/commands";
import { createIMessage } from "../../../src/lib/imessage";
import { createStorage } from "../../../src/lib/storage";
import { MemoryStorage } from "../../support/memory-storage";

// The page's dating object over a service client (its wizard record kept in memory).
const datingOver = (service: ServiceClient) => createDating(service, createStorage(new MemoryStorage()));

const SUCCESS_END =
  "[End of tool results. Present these results naturally to the user. You DID just access their system — do not claim otherwise.]";
const PERMISSION_RESULT_FRAME =
  '\n\n[Tool "weather" failed because a macOS permission is missing. I\'ve opened the permissions panel for the user. Tell them: ' +
  '"I\'ve opened the permissions setup — please grant the required permissions and try again." Keep it brief.]';
const PERMISSION_FAILURE_FRAME =
  "\n\n[Permission error. I've opened the permissions panel. Tell the user: " +
  '"I need a macOS permission to do this — I\'ve opened the setup panel so you can grant it." Keep it brief.]';

let bridge: FakeBridge;
let storage: MemoryStorage;
// The page the rules run in: its client over a fake shell and its storage.
let page: Handed;
let session: Map<string, string>;
let reasons: string[];
// The permissions screen's requests, as the screen hears them.
const ask = (reason: string) => void reasons.push(reason);
// The page's tool policy, one for each test.
let fixture: ToolsFixture;
const loadToolPolicy = () => fixture.tools.policy.load();
const mayRun = (name: string, args: Record<string, string>) => fixture.tools.policy.mayRun(name, args);

function intentWith(deps: Partial<IntentDeps> = {}) {
  return createIntent({
    allowTool: (tool, args) => mayRun(tool, args),
    dating: datingOver(testServiceClient("http://127.0.0.1:9")),
    wrappers: createCommands(page.client),
    imessage: createIMessage(page.client, page.storage),
    inWindow: () => page.client.inShell,
    askPermissions: ask,
    session: () => ({ getItem: (k) => session.get(k) ?? null, setItem: (k, v) => void session.set(k, v) }),
    ...deps,
  });
}

beforeEach(() => {
  page = inShell({ answers: { weather: "Paris: +20°C", system_volume_set: "ok" } });
  ({ bridge, memory: storage } = page);
  session = new Map();
  fixture = toolsFixture(undefined, undefined, toolsHanded(page));
  reasons = [];
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("the frame", () => {
  it("a result is framed as executed, shown meanwhile with the rule's status, and stored per message id", async () => {
    const shown: string[] = [];
    const outcome = await intentWith()("m1", "what's the weather in Paris?", (s) => shown.push(s));
    const frame = `\n\n[Tool "weather" executed successfully. Results below]\nParis: +20°C\n${SUCCESS_END}`;
    expect(outcome).toEqual({ chosen: true, frame });
    expect(shown).toEqual(["_Checking the weather..._"]);
    expect(session.get("intent_m1")).toBe("1");
    expect(session.get("intent_m1_result")).toBe(frame);
    expect(reasons).toEqual([]);
  });

  it("a message sent again with the same id reuses the frame and runs no command", async () => {
    const intent = intentWith();
    const first = await intent("m1", "what's the weather in Paris?");
    const again = await intent("m1", "what's the weather in Paris?");
    expect(again).toEqual({ chosen: false, frame: first.frame });
    expect(bridge.callsOf("weather")).toHaveLength(1);
  });

  it("no rule: nothing chosen, nothing stored", async () => {
    expect(await intentWith()("m2", "tell me a joke about cats")).toEqual({ chosen: false });
    expect(session.size).toBe(0);
  });

  it("a request for help hands the question back to the model", () => {
    expect(frameResult("send_imessage", "NEEDS_MODEL_HELP: Ask for the number.", ask)).toBe("\n\n[Ask for the number.]");
  });

  it("an ordinary failure asks the model to explain it", () => {
    expect(frameFailure("weather", "Service unavailable", ask)).toBe(
      '\n\n[Tool "weather" failed: Service unavailable. Explain the error briefly and suggest alternatives.]',
    );
    expect(reasons).toEqual([]);
  });

  // Programs word permission trouble in their own case; each spelling opens the screen.
  it.each(["Full Disk Access is required", "permission denied", "Operation not permitted", "Permission Denied", "OPERATION NOT PERMITTED", "grant quor access"])(
    "a result %j opens the permissions screen",
    (text) => {
      expect(frameResult("weather", text, ask)).toBe(PERMISSION_RESULT_FRAME);
      expect(reasons).toEqual(['"weather" failed — a macOS permission is missing.']);
    },
  );

  it.each(["Operation not permitted", "Permission Denied", "ACCESS refused", "Request DENIED by system", "Not Permitted"])(
    "a failure %j opens the permissions screen with the first 100 characters",
    async (text) => {
      bridge.fail("weather", text + " " + "x".repeat(120));
      const outcome = await intentWith()("m3", "what's the weather in Paris?");
      expect(outcome.frame).toBe(PERMISSION_FAILURE_FRAME);
      expect(reasons).toEqual([`"weather" failed: ${(text + " " + "x".repeat(120)).slice(0, 100)}`]);
    },
  );
});

describe("the tool policy", () => {
  it("a denied tool runs nothing, opens no permissions screen, and the model hears why", async () => {
    fixture.tools.policy.setPermission("weather", "deny");
    const outcome = await intentWith()("m4", "what's the weather in Paris?");
    expect(bridge.callsOf("weather")).toEqual([]);
    expect(outcome.chosen).toBe(true);
    expect(outcome.frame).toBe(
      '\n\n[Tool "weather" failed: the user\'s tool policy did not allow "weather", so nothing ran. Explain the error briefly and suggest alternatives.]',
    );
    expect(reasons).toEqual([]);
  });

  it("a stored deny is read from the policy", async () => {
    storage.setItem("quor_tool_policy", JSON.stringify({ set_volume: "deny" }));
    loadToolPolicy();
    await intentWith()("m5", "mute");
    expect(bridge.callsOf("system_volume_set")).toEqual([]);
  });

  it("an asking tool waits for the approval with the command's arguments; declined, nothing runs", async () => {
    const asked: [string, Record<string, string>][] = [];
    fixture.setApprover(async (name, args) => {
      asked.push([name, args]);
      expect(bridge.callsOf("tool_run_command")).toEqual([]);
      return false;
    });
    const outcome = await intentWith()("m6", "let my mac sleep");
    expect(asked).toEqual([["shell", { command: "pkill caffeinate" }]]);
    expect(bridge.callsOf("tool_run_command")).toEqual([]);
    // The refusal is not taken for "nothing to stop".
    expect(outcome.frame).toContain("did not allow \"shell\"");
  });

  it("approved, the asking tool runs", async () => {
    fixture.setApprover(async () => true);
    bridge.answer("tool_run_command", "");
    const outcome = await intentWith()("m7", "let my mac sleep");
    expect(bridge.callsOf("tool_run_command").map((c) => c.args)).toEqual([{ command: "pkill caffeinate" }]);
    expect(outcome.frame).toContain("Caffeinate stopped. Your Mac can sleep again.");
  });

  it("a policy check that fails refuses", async () => {
    const outcome = await intentWith({ allowTool: async () => Promise.reject(new Error("broken")) })("m8", "what's the weather in Paris?");
    expect(bridge.callsOf("weather")).toEqual([]);
    expect(outcome.frame).toContain("did not allow");
  });

  it("a denied part of the system check is left out, the others report", async () => {
    bridge.answer("system_battery", { raw: "80%" });
    bridge.answer("wifi_status", { network: "Home" });
    bridge.answer("disk_space", "50 GB");
    fixture.tools.policy.setPermission("wifi", "deny");
    const outcome = await intentWith()("m9", "battery status");
    expect(bridge.callsOf("wifi_status")).toEqual([]);
    expect(outcome.frame).toContain("Battery: 80%\n\nDisk: 50 GB");
  });
});

describe("the dating rules", () => {
  it("use the session's token, never the one in local storage", async () => {
    storage.setItem("quor_auth_tokens", JSON.stringify({ accessToken: "stale-local", refreshToken: "r" }));
    const seen: { url: string; auth: string | null; credentials?: string }[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      seen.push({ url, auth: new Headers(init.headers).get("Authorization"), credentials: init.credentials });
      return new Response(
        JSON.stringify({
          matches: [
            { id: "m1", other_alias: "Sky", my_status: "pending", other_status: "pending", compatibility_score: 0.87 },
            { id: "m2", other_alias: "Rae", my_status: "accepted", other_status: "accepted", compatibility_score: 0.5 },
            { id: "m3", other_alias: "Lu", my_status: "accepted", other_status: "pending" },
          ],
        }),
        { status: 200 },
      );
    });
    const outcome = await intentWith({ dating: datingOver(testServiceClient("http://127.0.0.1:9", { access: async () => "session-token" })) })("d1", "show my matches");
    expect(seen).toEqual([{ url: "http://127.0.0.1:9/api/dating/matches", auth: "Bearer session-token", credentials: "include" }]);
    expect(outcome.frame).toContain(
      [
        "DATING STATUS: 3 total matches\n",
        "🆕 PENDING (1) — waiting for your response:",
        "  • Sky — 87% compatible",
        "\n💬 ACTIVE (1) — you can chat:",
        "  • Rae 50%",
        "\n⏳ WAITING (1):",
        "  • Lu — waiting for their response",
      ].join("\n"),
    );
  });

  // The service's match records name the other side's answer their_status; the rules read it as
  // well as other_status, so an accepted match is never reported as waiting.
  it.each(["their_status", "other_status"])("with Kim accepted on both sides (%s), show my matches lists her as active", async (key) => {
    vi.stubGlobal(
      "fetch",
      async () => new Response(JSON.stringify({ matches: [{ id: "k1", other_alias: "Kim", my_status: "accepted", [key]: "accepted", compatibility_score: 0.8 }] }), { status: 200 }),
    );
    const outcome = await intentWith({ dating: datingOver(testServiceClient("http://127.0.0.1:9", { access: async () => "t" })) })("d5", "show my matches");
    expect(outcome.frame).toContain("DATING STATUS: 1 total matches\n\n\n💬 ACTIVE (1) — you can chat:\n  • Kim 80%");
    expect(outcome.frame).not.toContain("WAITING");
    expect(outcome.frame).not.toContain("waiting for their response");
  });

  it.each(["their_status", "other_status"])("the coach takes Kim, accepted on both sides (%s), as an active match", async (key) => {
    const answers: Record<string, unknown> = {
      "/api/dating/matches": { matches: [{ id: "k1", other_alias: "Kim", my_status: "accepted", [key]: "accepted" }] },
      "/api/dating/matches/k1/tips": { tips: { insights: ["Plays chess"] } },
      "/api/dating/matches/k1/chat": { messages: [] },
    };
    vi.stubGlobal("fetch", async (url: string) => new Response(JSON.stringify(answers[new URL(url).pathname] ?? {}), { status: 200 }));
    const outcome = await intentWith({ dating: datingOver(testServiceClient("http://127.0.0.1:9", { access: async () => "t" })) })("d6", "give me dating advice");
    expect(outcome.frame).toContain("DATING CONTEXT for Kim:\n\nKEY INSIGHTS about Kim:\n• Plays chess");
  });

  it("a token the service refuses is renewed once, and the rule's later requests use the renewed one", async () => {
    const seen: string[] = [];
    const answers: Record<string, unknown> = {
      "/api/dating/matches": { matches: [{ id: "b", other_alias: "Robin", my_status: "accepted", other_status: "accepted" }] },
      "/api/dating/matches/b/tips": { tips: { insights: ["Likes hiking"] } },
      "/api/dating/matches/b/chat": { messages: [] },
    };
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      const auth = new Headers(init.headers).get("Authorization") ?? "";
      seen.push(`${new URL(url).pathname} ${auth}`);
      if (auth !== "Bearer fresh") return new Response("", { status: 401 });
      return new Response(JSON.stringify(answers[new URL(url).pathname] ?? {}), { status: 200 });
    });
    // The session store as the refresh leaves it: the renewed token is the one read next.
    let token = "stale";
    let refreshes = 0;
    const service = testServiceClient("http://127.0.0.1:9", { access: async () => token, refresh: async () => (refreshes++, (token = "fresh")) });
    const outcome = await intentWith({ dating: datingOver(service) })("d4", "what should i say to robin");
    expect(seen).toEqual([
      "/api/dating/matches Bearer stale",
      "/api/dating/matches Bearer fresh",
      "/api/dating/matches/b/tips Bearer fresh",
      "/api/dating/matches/b/chat Bearer fresh",
    ]);
    expect(refreshes).toBe(1);
    expect(outcome.frame).toContain("DATING CONTEXT for Robin:\n\nKEY INSIGHTS about Robin:\n• Likes hiking");
  });

  it("signed out, no request goes out", async () => {
    const fetch = vi.fn();
    vi.stubGlobal("fetch", fetch);
    const outcome = await intentWith()("d2", "give me dating advice");
    expect(fetch).not.toHaveBeenCalled();
    expect(outcome.frame).toBe("\n\n[The user wants dating help but isn't signed in. Suggest they open the Dating panel.]");
  });

  it("the coach builds its context from the named match's tips and chat", async () => {
    const answers: Record<string, unknown> = {
      "/api/dating/matches": {
        matches: [
          { id: "a", other_alias: "Kim", my_status: "accepted", other_status: "accepted" },
          { id: "b", other_alias: "Robin", my_status: "accepted", other_status: "accepted", compatibility_score: 0.9 },
        ],
      },
      "/api/dating/matches/b/tips": { tips: { insights: ["Likes hiking"], good_topics: ["trails", "maps"], suggested_replies: ["Hi!"] } },
      "/api/dating/matches/b/chat": { messages: [{ is_mine: true, body: "hey" }, { is_mine: false, body: "hello" }] },
    };
    vi.stubGlobal("fetch", async (url: string) => new Response(JSON.stringify(answers[new URL(url).pathname] ?? {}), { status: 200 }));
    const outcome = await intentWith({ dating: datingOver(testServiceClient("http://127.0.0.1:9", { access: async () => "t" })) })("d3", "what should i say to robin");
    expect(outcome.frame).toContain(
      "DATING CONTEXT for Robin (90% compatible):\n\nKEY INSIGHTS about Robin:\n• Likes hiking\n\nGOOD TOPICS: trails, maps\n\n" +
        'SUGGESTED OPENERS:\n1. "Hi!"\nRECENT CONVERSATION:\nUser: hey\nRobin: hello\n\nUse this context',
    );
  });
});

describe("auto-reply switches", () => {
  it.each([
    ["enable auto reply", "true", "imessage_monitor_start"],
    ["turn on auto-reply", "true", "imessage_monitor_start"],
    ["disable auto reply", "false", "imessage_monitor_stop"],
  ] as const)("%j sets the switch to %s through %s", async (message, flag, command) => {
    bridge.answer(command, flag === "true" ? "Monitor started" : "Monitor stopped");
    const outcome = await intentWith()("s1", message);
    expect(storage.getItem("quor_imessage_enabled")).toBe(flag);
    expect(bridge.calls.filter((c) => c.name.startsWith("imessage_monitor")).map((c) => c.name)).toEqual([command]);
    expect(outcome.frame).toContain(flag === "true" ? "Auto-reply enabled." : "Auto-reply disabled.");
  });

  it("start and stop the monitor and keep the switch", async () => {
    bridge.answer("imessage_monitor_start", "Monitor started");
    bridge.answer("imessage_monitor_stop", "Monitor stopped");
    await intentWith()("a1", "activate messaging");
    expect(storage.getItem("quor_imessage_enabled")).toBe("true");
    await intentWith()("a2", "deactivate messaging");
    expect(storage.getItem("quor_imessage_enabled")).toBe("false");
    expect(bridge.calls.filter((c) => c.name.startsWith("imessage_monitor")).map((c) => c.name)).toEqual([
      "imessage_monitor_start",
      "imessage_monitor_stop",
    ]);
  });
});
