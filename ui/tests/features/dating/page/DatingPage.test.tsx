// @vitest-environment happy-dom
// The dating page against the fake service, with its history in memory: the start, the wizard's
// finish and its error lines, the match page's answer and SMS prompt, and the drawer's trigger.
import { flushSync } from "react-dom";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { ServerResponse } from "node:http";
import { datingState, FakeService, installDating, until, type FakeDatingState, sendJson as json } from "../../../support/fake-service";
import { MemoryStorage } from "../../../support/memory-storage";
import { createDating, DatingPage, type Dating } from "../../../../src/features/dating";
import { MemoryHistory } from "../../../support/memory-history";
import { testServiceClient } from "../../../support/service-client";
import { mount, setValue, type Mounted } from "../../../support/render";
import { createStorage } from "../../../../src/lib/storage";

// Answers of the fake service arrive on their own time: the tests wait for what they show.
let service: FakeService;
let state: FakeDatingState;
let view: Mounted;
let token: string | null;
let dating: Dating;
// The storage the page keeps the wizard's record in, new for each test.
let stored: MemoryStorage;

beforeAll(async () => {
  service = await new FakeService().start();
});
afterAll(() => service.stop());
beforeEach(() => {
  service.requests.length = 0;
  state = datingState();
  installDating(service, state);
  token = "token-1";
  stored = new MemoryStorage();
  dating = createDating(testServiceClient(service.url, { access: async () => token }), createStorage(stored));
  view = mount({ act: false });
});
afterEach(() => {
  view.unmount();
});

const text = () => document.body.textContent ?? "";
const click = async (label: string) => {
  await until(() => !!find(label));
  flushSync(() => find(label)!.click());
  await new Promise((resolve) => setTimeout(resolve, 0));
};
const find = (label: string) =>
  Array.from(document.body.querySelectorAll<HTMLButtonElement>("button")).find((b) => b.textContent === label || b.getAttribute("aria-label") === label);
const fill = (element: HTMLInputElement, value: string) => {
  setValue(element, value);
};

function render(query: string) {
  const history = new MemoryHistory(query);
  flushSync(() => view.root.render(<DatingPage dating={dating} history={history} />));
  return history;
}


describe("start", () => {
  it("a deactivated profile counts as none: the page stays on the hero", async () => {
    state.profile = { id: "p1", status: "deactivated" };
    render("");
    await until(() => text().includes("Your AI goes on dates for you."));
    expect(service.calls("/api/dating/profile")).toHaveLength(1);
    expect(service.calls("/api/dating/discover")).toHaveLength(0);
  });

  it("with a profile, the setup address moves to the dashboard, replacing the entry", async () => {
    state.profile = { id: "p1", status: "active" };
    const history = render("?view=setup&step=3");
    await until(() => text().includes("No one new right now"));
    expect(history.writes).toEqual([{ query: "", replace: true }]);
  });

  it("signed out, nothing is asked and the address's view shows", async () => {
    token = null;
    render("?view=setup&step=2");
    await until(() => text().includes("Your Interests"));
    expect(service.requests).toHaveLength(0);
  });

  it("a match id that is not among the loaded matches moves to the dashboard", async () => {
    state.profile = { id: "p1", status: "active" };
    state.matches = [{ id: "m1", other_alias: "Robin", my_status: "pending", their_status: "pending" }];
    const history = render("?view=match&match=gone");
    await until(() => history.writes.some((w) => w.query === "" && w.replace));
    await until(() => text().includes("Robin"));
  });
});

describe("the way back to the chat", () => {
  const backLinks = () => Array.from(document.body.querySelectorAll<HTMLAnchorElement>("a")).filter((a) => a.textContent === "← Back to chat");
  it.each([
    { name: "hero, signed out", query: "", profile: null, shows: "Quor Dating" },
    { name: "wizard, signed out", query: "?view=setup&step=2", profile: null, shows: "Your Interests" },
    { name: "dashboard", query: "", profile: { id: "p1", status: "active" }, shows: "No one new right now" },
  ])("$name: one link to the chat", async ({ query, profile, shows }) => {
    if (profile) state.profile = profile;
    else token = null;
    render(query);
    // While the start is still loading, too.
    expect(backLinks().map((a) => a.getAttribute("href"))).toEqual(["/"]);
    await until(() => text().includes(shows));
    expect(backLinks().map((a) => a.getAttribute("href"))).toEqual(["/"]);
  });
});

describe("finishing the wizard", () => {
  it("signed out: the record is stored and the page goes to the sign-in address", async () => {
    token = null;
    const history = render("?view=setup&step=7");
    await click("Start Quor Dating");
    await until(() => history.left.length === 1);
    expect(history.left).toEqual(["/login?redirect=/dating&reason=dating"]);
    expect(JSON.parse(stored.getItem("quor_dating_onboarding")!)).toMatchObject({ age_range: "25-30", share_level: "balanced" });
    expect(service.calls("/api/dating/profile")).toHaveLength(0);
  });

  it.each([
    { name: "the service's error", answer: (res: ServerResponse) => json(res, 400, { error: "Alias taken" }), shows: "Alias taken" },
    { name: "no profile and no error", answer: (res: ServerResponse) => json(res, 200, {}), shows: "Failed to create profile" },
    { name: "a network failure", answer: (res: ServerResponse) => res.destroy(), shows: "Network error" },
  ])("signed in, $name shows $shows", async ({ answer, shows }) => {
    const profile = service.routes.get("/api/dating/profile")!;
    service.routes.set("/api/dating/profile", (r, res) => (r.method === "POST" ? answer(res) : profile(r, res)));
    render("?view=setup&step=7");
    await click("Start Quor Dating");
    await until(() => document.querySelector('[role="alert"]') !== null);
    expect(document.querySelector('[role="alert"]')!.textContent).toBe(shows);
  });

  it("signed in: the profile is created and the dashboard shows", async () => {
    const history = render("?view=setup&step=7");
    await click("Start Quor Dating");
    await until(() => text().includes("Matches"));
    const [post] = service.calls("/api/dating/profile").filter((r) => r.method === "POST");
    expect(post.body).toMatchObject({ onboarding_completed: true, gender: "male", seeking: ["female"] });
    expect(history.writes.at(-1)).toEqual({ query: "", replace: true });
  });

  it("a stored record is sent once per page load, however often the page mounts", async () => {
    stored.setItem("quor_dating_onboarding", JSON.stringify({ quor_bio: "Stored" }));
    const profile = service.routes.get("/api/dating/profile")!;
    service.routes.set("/api/dating/profile", (r, res) => (r.method === "POST" ? json(res, 500, {}) : profile(r, res)));
    render("");
    await until(() => service.calls("/api/dating/profile").some((r) => r.method === "POST"));
    view.remount();
    render("");
    await until(() => service.calls("/api/dating/profile").filter((r) => r.method === "GET").length === 2);
    await new Promise((resolve) => setTimeout(resolve, 50));
    const posts = service.calls("/api/dating/profile").filter((r) => r.method === "POST");
    expect(posts).toHaveLength(1);
    expect(posts[0].body).toMatchObject({ quor_bio: "Stored", onboarding_completed: true });
    // The failed send keeps the record.
    expect(stored.getItem("quor_dating_onboarding")).not.toBeNull();
  });
});

describe("the match page", () => {
  const pending = { id: "m1", other_alias: "Robin", compatibility_score: 0.8, my_status: "pending", their_status: "pending", compatibility_dimensions: { intellectual: 0.6, travel: 0.4 } };

  it("accepting with SMS off shows the prompt; Enable sends the trimmed number and goes to the dashboard", async () => {
    state.profile = { id: "p1", status: "active" };
    state.matches = [pending];
    const history = render("?view=match&match=m1");
    await until(() => text().includes("Accept Match"));
    expect(text()).toContain("Intellectual");
    expect(text()).toContain("travel");
    await click("Accept Match");
    await until(() => text().includes("Get notified when they reply"));
    expect(text()).toContain("Add your phone number to receive an SMS when Robin messages you. They can take a while to respond.");
    fill(document.querySelector<HTMLInputElement>('input[type="tel"]')!, "  +46 70 000 00 00 ");
    await until(() => document.querySelector<HTMLInputElement>('input[type="tel"]')!.value.includes("+46"));
    await click("Enable");
    await until(() => service.calls("/api/dating/sms/enable").length === 1);
    expect(service.calls("/api/dating/sms/enable")[0].body).toEqual({ phone: "+46 70 000 00 00" });
    expect(service.calls("/api/dating/matches/m1/respond")[0].body).toEqual({ response: "accepted" });
    await until(() => history.writes.at(-1)?.query === "" && history.writes.at(-1)?.replace === true);
  });

  it("declining goes to the dashboard without asking about SMS", async () => {
    state.profile = { id: "p1", status: "active" };
    state.matches = [pending];
    const history = render("?view=match&match=m1");
    await click("Decline");
    await until(() => history.writes.at(-1)?.query === "");
    expect(service.calls("/api/dating/sms/status")).toHaveLength(0);
  });

  it("a message the service refuses stays in the field under a failure line", async () => {
    state.profile = { id: "p1", status: "active" };
    state.matches = [{ ...pending, my_status: "accepted", their_status: "accepted" }];
    service.patterns.unshift([
      /^\/api\/dating\/matches\/m1\/messages$/,
      (r, res) => (r.method === "POST" ? json(res, 500, { error: "down" }) : json(res, 200, { messages: [] })),
    ]);
    render("?view=chat&match=m1");
    await until(() => text().includes("Chat with Robin"));
    const field = document.querySelector<HTMLInputElement>('input[aria-label="Type a message..."]')!;
    fill(field, "Hej Robin");
    await until(() => field.value === "Hej Robin");
    await click("Send");
    await until(() => document.querySelector('[role="alert"]') !== null);
    service.patterns.shift();
    expect(document.querySelector('[role="alert"]')!.textContent).toBe("Failed to send message");
    expect(field.value).toBe("Hej Robin");
  });

  it("an active match's chat loads the messages and the tips, and sends", async () => {
    state.profile = { id: "p1", status: "active" };
    state.matches = [{ ...pending, my_status: "accepted", their_status: "accepted", conversation_id: "c1" }];
    state.messages.m1 = [{ id: "1", body: "Hej!", is_mine: false, alias: "Robin", created_at: new Date(Date.now() - 5 * 60_000).toISOString() }];
    render("?view=chat&match=m1");
    await until(() => text().includes("Chat with Robin") && text().includes("Hej!"));
    expect(text()).toContain("5m");
    expect(service.calls("/api/dating/matches/m1/tips")).toHaveLength(1);
    await click("What should I say?");
    await until(() => text().includes("Quor suggests"));
    await click("Ask about the trip");
    await click("Send");
    await until(() => service.calls("/api/dating/matches/m1/messages").some((r) => r.method === "POST"));
    expect(service.calls("/api/dating/matches/m1/messages").find((r) => r.method === "POST")!.body).toEqual({ body: "Ask about the trip" });
    expect(service.calls("/api/dating/matches/m1/suggest")[0].body).toEqual({ recent_messages: [{ alias: "Robin", body: "Hej!", is_mine: false }] });
  });
});

describe("the settings drawer", () => {
  it.each([
    { name: "an error answer", answer: (res: ServerResponse) => json(res, 200, { error: "Too soon" }), shows: "Too soon" },
    { name: "a failure", answer: (res: ServerResponse) => res.destroy(), shows: "Failed to trigger date" },
  ])("a background match with $name shows $shows", async ({ answer, shows }) => {
    state.profile = { id: "p1", status: "active" };
    service.routes.set("/api/dating/conversations/trigger", (_r, res) => answer(res));
    render("");
    await click("Settings");
    await click("Run background match");
    await until(() => document.querySelector('[role="alert"]')?.textContent?.includes(shows) === true);
  });

  it("lists the exploring dates and opens one's transcript", async () => {
    state.profile = { id: "p1", status: "active" };
    state.conversations = [
      { id: "c1", other_alias: "Kim", status: "exploring", current_round: 3, max_rounds: 5 },
      { id: "c2", other_alias: "Lo", status: "completed", current_round: 5, max_rounds: 5 },
    ];
    state.dates.c1 = { conversation: { id: "c1", other_alias: "Kim", current_round: 3, max_rounds: 5, status: "exploring" }, rounds: [] };
    const history = render("");
    await click("Settings");
    await until(() => text().includes("1 active"));
    expect(text()).toContain("Rd 3/5");
    expect(text()).not.toContain("Lo");
    expect(document.querySelectorAll(".dating-segments i.filled")).toHaveLength(2);
    flushSync(() => Array.from(document.querySelectorAll<HTMLButtonElement>(".dating-drawer li button"))[0].click());
    await until(() => text().includes("Quor Date with Kim"));
    expect(text()).toContain("Quor is preparing for the first round...");
    expect(history.writes.at(-1)).toEqual({ query: "?view=conversation&conversation=c1", replace: false });
  });
});
