// @vitest-environment happy-dom
// A match page's operations against the fake service: what entering the chat loads, accepting
// and declining with the SMS prompt, the suggestions, sending (and a send that fails), the coach
// and revealing.
import type { ServerResponse } from "node:http";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { datingState, FakeService, installDating, sendJson, until, type FakeDatingState } from "../../support/fake-service";
import { probeHook, type HookProbe } from "../../support/hook";
import { createDating, type Dating } from "../../../src/features/dating/service";
import { testServiceClient } from "../../support/service-client";
import { toMatch } from "../../../src/features/dating/types";
import { useMatchPage } from "../../../src/features/dating/page/useMatchPage";
import { createStorage } from "../../../src/lib/storage";
import { MemoryStorage } from "../../support/memory-storage";

let service: FakeService;
let state: FakeDatingState;
beforeAll(async () => {
  service = await new FakeService().start();
});
afterAll(() => service.stop());

describe("useMatchPage", () => {
  let page: HookProbe<ReturnType<typeof useMatchPage>>;
  let onDashboard: ReturnType<typeof vi.fn>;
  let reload: ReturnType<typeof vi.fn>;
  let dating: Dating;
  beforeEach(() => {
    service.requests.length = 0;
    state = datingState();
    installDating(service, state);
    dating = createDating(testServiceClient(service.url, { access: async () => "token-1" }), createStorage(new MemoryStorage()));
    onDashboard = vi.fn();
    reload = vi.fn();
  });
  afterEach(() => {
    page?.unmount();
  });

  const match = (mine: string, theirs: string) => toMatch({ id: "m1", other_alias: "Robin", my_status: mine, their_status: theirs })!;
  const open = (chat: boolean, m = match("accepted", "accepted")) => {
    page = probeHook(() => useMatchPage({ dating, match: m, chat, onDashboard, reload }), { act: false });
    return page;
  };
  const posts = (path: string) => service.calls(path).filter((r) => r.method === "POST");

  it("entering the chat loads the messages and the tips; the match page alone loads neither", async () => {
    state.messages.m1 = [{ id: "1", body: "Hej!", is_mine: false, alias: "Robin" }];
    state.tips = { insights: ["Likes boats"], style_tips: [], good_topics: [], avoid_topics: [] };
    open(false);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(service.requests).toHaveLength(0);
    page.unmount();
    open(true);
    await until(() => page.current.messages.length === 1 && page.current.tips !== null);
    expect(page.current.messages[0]).toMatchObject({ body: "Hej!", alias: "Robin", is_mine: false });
    expect(page.current.tips?.insights).toEqual(["Likes boats"]);
    expect(service.calls("/api/dating/matches/m1/messages")).toHaveLength(1);
  });

  it.each([
    ["accepting with SMS off asks for a number and stays", "accepted", false, true, 1],
    ["accepting with SMS on goes to the dashboard", "accepted", true, false, 1],
    ["declining goes to the dashboard without asking", "declined", false, false, 0],
  ] as const)("%s", async (_, response, smsEnabled, prompt, statusAsks) => {
    state.smsEnabled = smsEnabled;
    open(false, match("pending", "pending"));
    await page.current.respond(response);
    await until(() => page.current.smsPrompt === prompt);
    expect(posts("/api/dating/matches/m1/respond").map((r) => r.body)).toEqual([{ response }]);
    expect(reload).toHaveBeenCalledOnce();
    expect(service.calls("/api/dating/sms/status")).toHaveLength(statusAsks);
    expect(onDashboard.mock.calls).toEqual(prompt ? [] : [[true]]);
  });

  it("Enable sends the trimmed number and closes the prompt; Skip closes it without one", async () => {
    open(false, match("pending", "pending"));
    await page.current.respond("accepted");
    await until(() => page.current.smsPrompt);
    page.current.setPhone("  +46 70 000 00 00 ");
    await until(() => page.current.phone.startsWith("  +46"));
    await page.current.enableSms();
    await until(() => !page.current.smsPrompt && !page.current.smsSaving);
    expect(posts("/api/dating/sms/enable").map((r) => r.body)).toEqual([{ phone: "+46 70 000 00 00" }]);
    expect(onDashboard.mock.calls).toEqual([[true]]);

    await page.current.respond("accepted");
    await until(() => page.current.smsPrompt);
    page.current.skipSms();
    await until(() => !page.current.smsPrompt);
    expect(posts("/api/dating/sms/enable")).toHaveLength(1);
    expect(onDashboard.mock.calls).toEqual([[true], [true]]);
  });

  it("asks for suggestions with the last five messages and keeps only texts", async () => {
    state.messages.m1 = Array.from({ length: 7 }, (_, i) => ({ id: String(i), body: `b${i}`, is_mine: i % 2 === 0, alias: "Robin", created_at: "" }));
    service.patterns.unshift([/^\/api\/dating\/matches\/m1\/suggest$/, (_r, res) => sendJson(res, 200, { suggestions: ["Ask about the trip", 7, null, "Say hi"] })]);
    open(true);
    await until(() => page.current.messages.length === 7);
    await page.current.suggest();
    await until(() => page.current.suggestions.length > 0 && !page.current.suggesting);
    service.patterns.shift();
    expect(page.current.suggestions).toEqual(["Ask about the trip", "Say hi"]);
    const [asked] = posts("/api/dating/matches/m1/suggest");
    expect((asked.body as { recent_messages: { body: string }[] }).recent_messages.map((m) => m.body)).toEqual(["b2", "b3", "b4", "b5", "b6"]);
  });

  it("sends the trimmed text, empties the field and shows the new list; blanks send nothing", async () => {
    open(true);
    await until(() => service.calls("/api/dating/matches/m1/messages").length === 1);
    page.current.setTyped("   ");
    await until(() => page.current.typed === "   ");
    await page.current.send();
    expect(posts("/api/dating/matches/m1/messages")).toHaveLength(0);
    page.current.setTyped("  Hej Robin ");
    await until(() => page.current.typed === "  Hej Robin ");
    await page.current.send();
    await until(() => page.current.messages.length === 1);
    expect(posts("/api/dating/matches/m1/messages").map((r) => r.body)).toEqual([{ body: "Hej Robin" }]);
    expect(page.current.typed).toBe("");
    expect(page.current.messages[0]).toMatchObject({ body: "Hej Robin", is_mine: true });
  });

  it.each([
    ["refuses it", (res: ServerResponse) => sendJson(res, 500, { error: "down" })],
    ["cannot be reached", (res: ServerResponse) => res.destroy()],
  ])("a message the service %s stays in the field with a failure line, cleared by the next send", async (_, refuse) => {
    open(true);
    await until(() => service.calls("/api/dating/matches/m1/messages").length === 1);
    service.patterns.unshift([
      /^\/api\/dating\/matches\/m1\/messages$/,
      (r, res) => (r.method === "POST" ? refuse(res) : sendJson(res, 200, { messages: [] })),
    ]);
    page.current.setTyped("Hej Robin");
    await until(() => page.current.typed === "Hej Robin");
    await page.current.send();
    await until(() => page.current.sendFailure !== "");
    expect(page.current).toMatchObject({ sendFailure: "Failed to send message", typed: "Hej Robin", messages: [] });
    service.patterns.shift();
    await page.current.send();
    await until(() => page.current.messages.length === 1);
    expect(page.current).toMatchObject({ sendFailure: "", typed: "" });
  });

  it("the coach loads its tips when opened without them, and not when closed", async () => {
    open(false);
    expect(page.current.coachOpen).toBe(true);
    page.current.toggleCoach();
    await until(() => !page.current.coachOpen);
    expect(service.calls("/api/dating/matches/m1/tips")).toHaveLength(0);
    page.current.toggleCoach();
    await until(() => page.current.coachOpen && page.current.tips !== null && !page.current.tipsLoading);
    expect(service.calls("/api/dating/matches/m1/tips")).toHaveLength(1);
  });

  it("revealing posts to the match and reloads the matches", async () => {
    open(false);
    await page.current.reveal();
    expect(posts("/api/dating/matches/m1/reveal").map((r) => r.body)).toEqual([{}]);
    expect(reload).toHaveBeenCalledOnce();
  });
});
