// @vitest-environment happy-dom
// The dating page's operations against the fake service, its history in memory: the start for
// a signed-out user, a user with a profile and one with a stored record; the wizard's record and
// finish; the dashboard's data; a mutual swipe; moving between views.
import type { ServerResponse } from "node:http";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { datingState, FakeService, installDating, sendJson, until, type FakeDatingState } from "../../support/fake-service";
import { probeHook, type HookProbe } from "../../support/hook";
import { MemoryHistory } from "../../support/memory-history";
import { MemoryStorage } from "../../support/memory-storage";
import { createDating, type Dating } from "../../../src/features/dating/service";
import { useDatingPage } from "../../../src/features/dating/page/useDatingPage";
import { testServiceClient } from "../../support/service-client";
import { createStorage } from "../../../src/lib/storage";

const RECORD_KEY = "quor_dating_onboarding";

let service: FakeService;
let state: FakeDatingState;
beforeAll(async () => {
  service = await new FakeService().start();
});
afterAll(() => service.stop());

describe("useDatingPage", () => {
  let page: HookProbe<ReturnType<typeof useDatingPage>>;
  let history: MemoryHistory;
  let token: string | null;
  let dating: Dating;
  // The storage the page keeps the wizard's record in, new for each test.
  let stored: MemoryStorage;
  beforeEach(() => {
    service.requests.length = 0;
    state = datingState();
    installDating(service, state);
    token = "token-1";
    stored = new MemoryStorage();
    dating = createDating(testServiceClient(service.url, { access: async () => token }), createStorage(stored));
  });
  afterEach(() => {
    page?.unmount();
  });

  const open = (query: string) => {
    history = new MemoryHistory(query);
    page = probeHook(() => useDatingPage(history, dating), { act: false });
    return page;
  };
  const loaded = () => until(() => !page.current.loading);
  const posts = (path: string) => service.calls(path).filter((r) => r.method === "POST");

  it("signed out, it asks nothing and shows the address's view", async () => {
    token = null;
    open("?view=setup&step=2");
    await loaded();
    expect(page.current).toMatchObject({ signedIn: false, profile: null, view: "setup", address: { view: "setup", step: 2 } });
    expect(service.requests).toHaveLength(0);
  });

  it("with a profile, it moves the setup address to the dashboard and loads the dashboard's data", async () => {
    state.profile = { id: "p1", status: "active" };
    state.matches = [{ id: "m1", other_alias: "Robin", my_status: "pending", their_status: "pending" }];
    state.conversations = [{ id: "c1", other_alias: "Kim", status: "exploring", current_round: 2, max_rounds: 5 }, { other_alias: "no id" }];
    state.stats = { total_conversations: 4, total_matches: 2, accepted_matches: 1 };
    open("?view=setup&step=3");
    await until(() => page.current.view === "dashboard" && page.current.matches.length === 1 && page.current.stats !== null);
    expect(history.writes).toEqual([{ query: "", replace: true }]);
    expect(page.current.signedIn).toBe(true);
    expect(page.current.conversations).toEqual([{ id: "c1", other_alias: "Kim", status: "exploring", current_round: 2, max_rounds: 5 }]);
    await until(() => service.calls("/api/dating/discover").length === 1);
  });

  it("a stored record of a user without a profile is sent once per page load and then forgotten", async () => {
    stored.setItem(RECORD_KEY, JSON.stringify({ quor_bio: "Stored" }));
    open("");
    await until(() => page.current.profile !== null);
    expect(posts("/api/dating/profile").map((r) => r.body)).toEqual([expect.objectContaining({ quor_bio: "Stored", onboarding_completed: true })]);
    expect(stored.getItem(RECORD_KEY)).toBeNull();
    expect(history.writes.at(-1)).toEqual({ query: "", replace: true });

    // The same page load mounting again sends nothing, even with a record stored anew.
    state.profile = null;
    stored.setItem(RECORD_KEY, JSON.stringify({ quor_bio: "Again" }));
    page.unmount();
    open("");
    await loaded();
    await until(() => service.calls("/api/dating/profile").length === 3);
    expect(posts("/api/dating/profile")).toHaveLength(1);
  });

  it("each change of the wizard's record is stored at once", async () => {
    token = null;
    open("?view=setup&step=0");
    await loaded();
    page.current.changeRecord({ ...page.current.record, location_city: "Lund" });
    await until(() => page.current.record.location_city === "Lund");
    expect(JSON.parse(stored.getItem(RECORD_KEY)!)).toMatchObject({ location_city: "Lund" });
  });

  it("finishing signed out stores the record and leaves for the sign-in address", async () => {
    token = null;
    open("?view=setup&step=7");
    await loaded();
    await page.current.finish();
    expect(history.left).toEqual(["/login?redirect=/dating&reason=dating"]);
    expect(JSON.parse(stored.getItem(RECORD_KEY)!)).toMatchObject({ age_range: "25-30" });
    expect(posts("/api/dating/profile")).toHaveLength(0);
  });

  it("finishing signed in creates the profile and goes to the dashboard", async () => {
    open("?view=setup&step=7");
    await loaded();
    await page.current.finish();
    await until(() => page.current.view === "dashboard" && !page.current.finishing);
    expect(posts("/api/dating/profile")).toHaveLength(1);
    expect(page.current.error).toBeNull();
    expect(history.writes.at(-1)).toEqual({ query: "", replace: true });
  });

  it.each([
    ["the service's error", "Alias taken", (res: ServerResponse) => sendJson(res, 400, { error: "Alias taken" })],
    ["no profile and no error", "Failed to create profile", (res: ServerResponse) => sendJson(res, 200, {})],
    ["a network failure", "Network error", (res: ServerResponse) => res.destroy()],
  ])("finishing signed in, %s stays in the wizard and says %s", async (_, error, answer) => {
    const profile = service.routes.get("/api/dating/profile")!;
    service.routes.set("/api/dating/profile", (r, res) => (r.method === "POST" ? answer(res) : profile(r, res)));
    open("?view=setup&step=7");
    await loaded();
    await page.current.finish();
    await until(() => !page.current.finishing);
    expect(page.current).toMatchObject({ error, view: "setup", profile: null });
    page.current.setError(null);
    await until(() => page.current.error === null);
  });

  it("a mutual like names the match for a while and reloads the matches; the deck moves on", async () => {
    state.profile = { id: "p1", status: "active" };
    state.discover = [
      { id: "c1", display_alias: "Alex" },
      { id: "c2", display_alias: "Sam" },
    ];
    state.mutual = true;
    open("");
    await until(() => page.current.deck.stack.length === 2);
    const matchLoads = service.calls("/api/dating/matches").length;
    await page.current.swipe("liked");
    await until(() => page.current.mutual === "Alex" && page.current.deck.position === 1);
    expect(posts("/api/dating/swipe").map((r) => r.body)).toEqual([{ candidateProfileId: "c1", action: "liked" }]);
    await until(() => service.calls("/api/dating/matches").length === matchLoads + 1);
    expect(page.current.swiping).toBe(false);
  });

  it("moving to a view writes the address; a match not among the loaded ones goes back to the dashboard", async () => {
    state.profile = { id: "p1", status: "active" };
    state.matches = [{ id: "m1", other_alias: "Robin", my_status: "pending", their_status: "pending" }];
    open("");
    await until(() => page.current.matches.length === 1);
    page.current.go({ view: "match", step: 0, conversation: null, match: "m1" });
    await until(() => page.current.match?.id === "m1");
    expect(history.writes.at(-1)).toEqual({ query: "?view=match&match=m1", replace: false });
    page.current.go({ view: "chat", step: 0, conversation: null, match: "gone" });
    await until(() => page.current.view === "dashboard");
    expect(history.writes.slice(-2)).toEqual([
      { query: "?view=chat&match=gone", replace: false },
      { query: "", replace: true },
    ]);
  });
});
