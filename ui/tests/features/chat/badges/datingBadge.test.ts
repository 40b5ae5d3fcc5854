import { describe, expect, it } from "vitest";
import { badgeText, startDatingBadge } from "../../../../src/features/chat/badges/datingBadge";
import { createDating } from "../../../../src/features/dating";
import { testServiceClient } from "../../../support/service-client";
import { createStorage } from "../../../../src/lib/storage";
import { MemoryStorage } from "../../../support/memory-storage";

// A clock that runs nothing on its own: the test fires the one pending timer.
class FakeClock {
  pending: { id: number; run: () => void; ms: number } | null = null;
  waits: number[] = [];
  cleared: number[] = [];
  private next = 1;
  setTimer = (run: () => void, ms: number) => {
    expect(this.pending).toBeNull();
    this.pending = { id: this.next++, run, ms };
    this.waits.push(ms);
    return this.pending.id;
  };
  clearTimer = (handle: unknown) => {
    this.cleared.push(handle as number);
    if (this.pending?.id === handle) this.pending = null;
  };
  async fire() {
    const timer = this.pending;
    expect(timer).not.toBeNull();
    this.pending = null;
    timer!.run();
    await settle();
  }
}

const settle = () => new Promise<void>((resolve) => setImmediate(resolve));

type Answer = number | { status: number; body?: unknown } | Error;

function fakeFetch(answers: Answer[]) {
  const calls: { url: string; method: string; headers: Record<string, string> }[] = [];
  const fetch = async (url: string, init: RequestInit): Promise<Response> => {
    calls.push({ url, method: init.method!, headers: init.headers as Record<string, string> });
    const answer = answers.length > 1 ? answers.shift()! : answers[0]!;
    if (answer instanceof Error) throw answer;
    const { status, body } = typeof answer === "number" ? { status: answer, body: {} } : answer;
    return new Response(body === "not json" ? "not json" : JSON.stringify(body), { status });
  };
  return { fetch, calls };
}

const BASE = "http://127.0.0.1:9/";

function start(answers: Answer[], token: () => Promise<string | null> = async () => "tok-1", refresh?: () => Promise<string | null>) {
  const clock = new FakeClock();
  const net = fakeFetch(answers);
  const unread: number[] = [];
  const stop = startDatingBadge({
    dating: createDating(testServiceClient(BASE, { access: token, refresh, fetch: net.fetch }), createStorage(new MemoryStorage())),
    setUnread: (n) => unread.push(n),
    setTimer: clock.setTimer,
    clearTimer: clock.clearTimer,
  });
  return { clock, net, unread, stop };
}

describe("badgeText", () => {
  it.each([
    [0, ""],
    [1, "1"],
    [9, "9"],
    [10, "9+"],
    [250, "9+"],
  ])("%i shows %j", (n, text) => expect(badgeText(n)).toBe(text));
});

describe("startDatingBadge", () => {
  it("asks at once with the bearer token at the service's notifications path and shows the count", async () => {
    const { clock, net, unread } = start([{ status: 200, body: { unreadCount: 4 } }]);
    await settle();
    expect(net.calls).toEqual([
      { url: "http://127.0.0.1:9/api/dating/notifications", method: "GET", headers: { Authorization: "Bearer tok-1" } },
    ]);
    expect(unread).toEqual([4]);
    expect(clock.waits).toEqual([60_000]);
  });

  it.each([
    [{}, 0],
    [{ unreadCount: "3" }, 0],
    [null, 0],
    [{ unreadCount: 12 }, 12],
  ])("an answer %j shows %i", async (body, count) => {
    const { unread } = start([{ status: 200, body }]);
    await settle();
    expect(unread).toEqual([count]);
  });

  it("doubles the wait after each 401 up to ten minutes", async () => {
    const { clock, net, unread } = start([{ status: 200, body: { unreadCount: 2 } }, 401]);
    await settle();
    for (let i = 0; i < 5; i++) await clock.fire();
    expect(clock.waits).toEqual([60_000, 120_000, 240_000, 480_000, 600_000, 600_000]);
    expect(net.calls).toHaveLength(6);
    expect(unread).toEqual([2]);
  });

  it("a 401 the session's refresh cures shows the count at once and keeps asking every minute", async () => {
    const { clock, net, unread } = start([401, { status: 200, body: { unreadCount: 5 } }], async () => "tok-old", async () => "tok-new");
    await settle();
    expect(net.calls.map((c) => c.headers.Authorization)).toEqual(["Bearer tok-old", "Bearer tok-new"]);
    expect(unread).toEqual([5]);
    expect(clock.waits).toEqual([60_000]);
  });

  it("a success after 401s goes back to every minute", async () => {
    const { clock, unread } = start([401, 401, 401, { status: 200, body: { unreadCount: 1 } }, 401]);
    await settle();
    for (let i = 0; i < 4; i++) await clock.fire();
    expect(clock.waits).toEqual([120_000, 240_000, 480_000, 60_000, 120_000]);
    expect(unread).toEqual([1]);
  });

  it("other failures keep the badge and the current wait", async () => {
    const { clock, unread } = start([
      401,
      500,
      new TypeError("fetch failed"),
      { status: 200, body: "not json" },
      { status: 200, body: { unreadCount: 7 } },
    ]);
    await settle();
    for (let i = 0; i < 4; i++) await clock.fire();
    expect(clock.waits).toEqual([120_000, 120_000, 120_000, 120_000, 60_000]);
    expect(unread).toEqual([7]);
  });

  it("asks nothing without a session, and starts once a token is there", async () => {
    let token: string | null = null;
    const { clock, net, unread } = start([{ status: 200, body: { unreadCount: 3 } }], async () => token);
    await settle();
    await clock.fire();
    expect(net.calls).toHaveLength(0);
    expect(clock.waits).toEqual([60_000, 60_000]);
    token = "tok-2";
    await clock.fire();
    expect(net.calls.map((c) => c.headers.Authorization)).toEqual(["Bearer tok-2"]);
    expect(unread).toEqual([0, 0, 3]);
  });

  it("a failing token lookup counts as no session", async () => {
    const { net, clock } = start([200], async () => {
      throw new Error("keychain locked");
    });
    await settle();
    expect(net.calls).toHaveLength(0);
    expect(clock.pending?.ms).toBe(60_000);
  });

  it("stop cancels the pending timer", async () => {
    const { clock, net, stop } = start([{ status: 200, body: { unreadCount: 1 } }]);
    await settle();
    const id = clock.pending!.id;
    stop();
    expect(clock.cleared).toEqual([id]);
    expect(clock.pending).toBeNull();
    expect(net.calls).toHaveLength(1);
  });

  it("an answer that arrives after stop is ignored and schedules nothing", async () => {
    let release: (token: string) => void = () => {};
    const tokenGate = new Promise<string>((resolve) => (release = resolve));
    const { clock, net, unread, stop } = start([{ status: 200, body: { unreadCount: 5 } }], () => tokenGate);
    await settle();
    stop();
    release("tok-late");
    await settle();
    expect(net.calls).toHaveLength(0);
    expect(unread).toEqual([]);
    expect(clock.pending).toBeNull();
  });

  it("a response that arrives after stop is ignored", async () => {
    let answer: (r: Response) => void = () => {};
    const clock = new FakeClock();
    const unread: number[] = [];
    const stop = startDatingBadge({
      dating: createDating(testServiceClient(BASE, { access: async () => "tok", fetch: () => new Promise<Response>((resolve) => (answer = resolve)) }), createStorage(new MemoryStorage())),
      setUnread: (n) => unread.push(n),
      setTimer: clock.setTimer,
      clearTimer: clock.clearTimer,
    });
    await settle();
    stop();
    answer(new Response(JSON.stringify({ unreadCount: 9 }), { status: 200 }));
    await settle();
    expect(unread).toEqual([]);
    expect(clock.pending).toBeNull();
  });
});
