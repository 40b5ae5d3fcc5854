// @vitest-environment happy-dom
// The dating side panel against the fake service: the deck, the seed fallback, swipes, the match
// list and details, the coach hand-over, and other people's texts drawn as text.
import { flushSync } from "react-dom";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { datingState, FakeService, installDating, until, type FakeDatingState } from "../../support/fake-service";
import { createDating, DatingPanel, type Dating } from "../../../src/features/dating";
import { testServiceClient } from "../../support/service-client";
import { mount, setValue, type Mounted } from "../../support/render";
import { createStorage } from "../../../src/lib/storage";
import { MemoryStorage } from "../../support/memory-storage";

// Answers of the fake service arrive on their own time: the tests wait for what they show
// instead of wrapping every update.

let service: FakeService;
let state: FakeDatingState;
let view: Mounted;
let dating: Dating;
beforeAll(async () => {
  service = await new FakeService().start();
});
afterAll(() => service.stop());
beforeEach(() => {
  service.requests.length = 0;
  state = datingState();
  state.profile = { id: "p1", status: "active" };
  installDating(service, state);
  dating = createDating(testServiceClient(service.url, { access: async () => "token-1" }), createStorage(new MemoryStorage()));
  view = mount({ act: false });
});
afterEach(() => {
  view.unmount();
});

const text = () => view.host.textContent ?? "";
const button = (label: string) =>
  Array.from(view.host.querySelectorAll<HTMLButtonElement>("button")).find((b) => b.textContent === label || b.getAttribute("aria-label") === label);
// The "Matches" tab carries the count of new matches after its name.
const tab = (name: string) => Array.from(view.host.querySelectorAll<HTMLButtonElement>(".dating-tabs button")).find((b) => b.firstChild?.textContent?.trim() === name);
const click = async (label: string) => {
  const b = button(label) ?? tab(label);
  if (!b) throw new Error(`no button ${label} in: ${text()}`);
  flushSync(() => b.click());
  await new Promise((resolve) => setTimeout(resolve, 0));
};
const settle = (ready: () => boolean) => until(ready);

function render(inject = vi.fn(), onClose = vi.fn()) {
  flushSync(() => view.root.render(<DatingPanel dating={dating} onClose={onClose} inject={inject} />));
  return { inject, onClose };
}

const candidate = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  display_alias: "Kim",
  age_range: "27–34",
  location_city: "Oslo",
  interests: ["chess"],
  values: ["honesty"],
  communication_style: "direct",
  quor_bio: "Likes chess.",
  personality_traits: {},
  share_level: "open",
  pre_score: 0.81,
  ...extra,
});

describe("the deck", () => {
  it.each([
    { name: "a failed discovery", discover: null },
    { name: "an empty discovery", discover: [] },
  ])("$name shows the seed stack with its notice, and a seed swipe sends nothing", async ({ discover }) => {
    state.discover = discover;
    render();
    await settle(() => text().includes("Swipe stack"));
    expect(text()).toContain("Example profiles — real matches appear as more people join");
    expect(text()).toContain("1 / 20");
    expect(view.host.querySelector("[data-profile]")!.getAttribute("data-profile")).toMatch(/^seed_\d{3}$/);
    await click("Pass");
    await click("Like & Explore");
    await settle(() => text().includes("3 / 20"));
    expect(service.calls("/api/dating/swipe")).toHaveLength(0);
  });

  it("two swipes before the view draws again act on two cards", async () => {
    state.discover = null;
    render();
    await settle(() => text().includes("1 / 20"));
    // Both clicks before the view draws again: each must see the card the first one left.
    flushSync(() => {
      button("Pass")!.click();
    });
    await Promise.resolve();
    button("Pass")!.click();
    await settle(() => text().includes("3 / 20"));
  });

  it("swipes a real profile, shows a mutual like, and after the last one loads discovery again", async () => {
    state.discover = [candidate("c1")];
    state.mutual = true;
    render();
    await settle(() => text().includes("1 / 1"));
    expect(text()).not.toContain("Example profiles");
    expect(text()).toContain("81%");
    await click("Like & Explore");
    await settle(() => text().includes("Mutual like"));
    expect(text()).toContain("Quor opened the first conversation round.");
    const [swipe] = service.calls("/api/dating/swipe");
    expect(swipe.body).toEqual({ candidateProfileId: "c1", action: "liked" });
    expect(swipe.headers.authorization).toBe("Bearer token-1");
    await settle(() => service.calls("/api/dating/discover").length === 2);
  });

  it("a 300-character bio previews as its first 220; texts from others stay text", async () => {
    const bio = "<img src=x onerror=alert(1)>" + "a".repeat(272);
    state.discover = [candidate("c1", { quor_bio: bio, display_alias: "<b>Bo</b>", interests: ["<i>x</i>"] })];
    render();
    await settle(() => text().includes("1 / 1"));
    expect(view.host.querySelector(".dating-preview")!.textContent).toBe(bio.slice(0, 220));
    expect(view.host.querySelector("img, b, i")).toBeNull();
    expect(text()).toContain("<b>Bo</b>");
  });

  it("without a profile asks to set one up", async () => {
    state.profile = { id: "p1", status: "deactivated" };
    render();
    await settle(() => text().includes("Set up your profile first"));
    expect(Array.from(view.host.querySelectorAll('a[href="/dating"]')).map((a) => a.textContent)).toContain("Get Started");
    expect(button("Discover")).toBeUndefined();
  });
});

describe("matches", () => {
  const unscored = { id: "m1", other_alias: "Robin", matched_at: "2026-03-04T10:00:00Z", my_status: "pending", their_status: "pending" };

  it("a match without compatibility is evaluating, still processing, and handed over without a percentage", async () => {
    state.matches = [unscored];
    state.tips = { insights: ["Loves maps"], style_tips: [], good_topics: ["travel"], avoid_topics: [] };
    const { inject, onClose } = render();
    await settle(() => !!tab("Matches"));
    await click("Matches");
    expect(text()).toContain("New Matches");
    expect(text()).toContain("Evaluating...");
    expect(text()).not.toMatch(/\d+% compatible/);
    await click("Review");
    expect(text()).toContain("Compatibility still processing");
    expect(text()).not.toMatch(/%/);
    await click("Get tips about Robin");
    await settle(() => text().includes("About Robin"));
    expect(text()).toContain("Loves maps");
    await click("Ask Quor for deeper analysis");
    expect(inject).toHaveBeenCalledWith("Help me with my dating conversation with Robin. Give me personalized advice based on what you know.");
    expect(onClose).toHaveBeenCalled();
  });

  // The service's records name the other side's answer their_status; records that carry it as
  // other_status read the same.
  it.each(["their_status", "other_status"])("a match both sides accepted, with %s, is listed as active and not as waiting", async (key) => {
    state.matches = [{ id: "m9", other_alias: "Kim", compatibility_score: 0.8, my_status: "accepted", [key]: "accepted" }];
    render();
    await settle(() => !!tab("Matches"));
    await click("Matches");
    await settle(() => text().includes("Kim"));
    const section = (title: string) => Array.from(view.host.querySelectorAll("h4")).find((h) => h.textContent === title)?.nextElementSibling?.textContent ?? null;
    expect(section("Active Matches")).toContain("Kim");
    expect(section("Active Matches")).toContain("80% compatible");
    expect(section("Waiting for Response")).toBeNull();
  });

  it("lists new, active and waiting matches; accepting updates the list; the chat sends", async () => {
    state.matches = [
      { ...unscored, compatibility_score: 0.72, compatibility_dimensions: { humor: 0.9, intellectual: 0.4 } },
      { id: "m2", other_alias: "Sam", compatibility_score: 0.5, my_status: "accepted", their_status: "accepted" },
      { id: "m3", other_alias: "Ida", matched_at: "2026-03-01T10:00:00Z", my_status: "accepted", their_status: "pending" },
    ];
    state.messages.m2 = [{ id: "1", body: "<script>hi</script>", is_mine: false, alias: "Sam" }];
    render();
    await settle(() => !!tab("Matches"));
    await click("Matches");
    expect(text()).toContain("72% compatible");
    expect(text()).toContain("Active Matches");
    expect(text()).toContain("Waiting for Response");
    await click("Review");
    expect(text()).toContain("Humor");
    expect(text()).toContain("90%");
    expect(text()).not.toContain("Intellectual");
    await click("Accept Match");
    await settle(() => service.calls("/api/dating/matches/m1/respond").length === 1);
    expect(service.calls("/api/dating/matches/m1/respond")[0].body).toEqual({ response: "accepted" });
    await click("Back to matches");
    await click("Chat");
    await click("Open Chat");
    await settle(() => text().includes("<script>hi</script>"));
    expect(view.host.querySelector("script")).toBeNull();
    const field = view.host.querySelector<HTMLInputElement>('input[aria-label="Message Sam..."]')!;
    setValue(field, "Hello there");
    await until(() => field.value === "Hello there");
    field.form!.requestSubmit();
    await until(() => text().includes("Hello there"));
    await settle(() => service.calls("/api/dating/matches/m2/messages").some((r) => r.method === "POST"));
    expect(service.calls("/api/dating/matches/m2/messages").find((r) => r.method === "POST")!.body).toEqual({ body: "Hello there" });
  });
});
