// The dating views' state that needs no screen: display rules, the address, the wizard record and
// the guarded reading of what the service sends.
import { describe, expect, it } from "vitest";
import { ageText, chemistry, fitOf, matchRate, personalityCues, previewText, roundMessage, shareLabel, topicLabel } from "../../../src/features/dating/display";
import { handOverText } from "../../../src/features/dating/discovery";
import { depthWithin } from "../../../src/features/dating/service";
import { listOf, toMatch } from "../../../src/features/dating/types";
import { addressQuery, readAddress } from "../../../src/features/dating/page/address";
import { appended, initialRecord, MAX_TOGGLED_VALUES, mergedRecord, profileBody, toggled, VALUE_CHOICES } from "../../../src/features/dating/page/wizard";
import { controlsOf } from "../../../src/features/dating/page/Dashboard";
import { toAiDate } from "../../../src/features/dating/page/Transcript";
import { createStorage } from "../../../src/lib/storage";
import { MemoryStorage } from "../../support/memory-storage";

const base = { display_alias: "Ana", quor_bio: "", personality_traits: {}, values: [] as string[] };

describe("display rules", () => {
  it.each([
    { name: "a 300-character bio shows its first 220", profile: { ...base, quor_bio: "  " + "b".repeat(300) + " " }, text: "b".repeat(220) },
    {
      name: "without a bio, the three highest traits",
      profile: { ...base, personality_traits: { openness: 0.5, dry_humor: 0.9, empathy: 0.8, ambition: 0.85 } },
      text: "Quor reads Ana as Dry Humor, Ambition, Empathy.",
    },
    { name: "without bio and traits, up to three values", profile: { ...base, values: ["a", "b", "c", "d"] }, text: "Strong signal around a, b, c." },
    { name: "with nothing", profile: base, text: "Quor flagged this profile for a closer look." },
  ])("preview: $name", ({ profile, text }) => {
    expect(previewText(profile)).toBe(text);
  });

  it("personality cues keep the first of equal traits", () => {
    expect(personalityCues({ a: 0.5, b: 0.5, c: 0.5, d: 0.5 })).toEqual(["A", "B", "C"]);
  });

  it.each([
    [0.834, 83],
    [null, null],
  ])("fit of %s is %s", (pre_score, fit) => expect(fitOf({ pre_score })).toBe(fit));

  it.each([
    ["minimal", "Minimal share"],
    ["open", "Open share"],
    ["balanced", "Balanced share"],
    ["", "Balanced share"],
  ])("share level %s reads %s", (level, label) => expect(shareLabel(level)).toBe(label));

  it.each([
    { conversations: 3, matches: 1, rate: "33%" },
    { conversations: 3, matches: 2, rate: "67%" },
    { conversations: 0, matches: 1, rate: "—" },
    { conversations: null, matches: null, rate: "—" },
  ])("match rate of $conversations dates and $matches matches is $rate", ({ conversations, matches, rate }) => {
    expect(matchRate(conversations, matches)).toBe(rate);
  });

  it.each([
    [5 * 60_000, "5m"],
    [3 * 3_600_000, "3h"],
    [50 * 3_600_000, "2d"],
  ])("a message %i ms old reads %s", (ago, text) => {
    const now = Date.UTC(2026, 0, 10);
    expect(ageText(new Date(now - ago).toISOString(), now)).toBe(text);
  });

  it("labels round topics, others by their key; chemistry averages the two scores", () => {
    expect(topicLabel("humor")).toBe("Communication & Humor");
    expect(topicLabel("travel")).toBe("travel");
    expect(chemistry(0.8, 0.6)).toBe(70);
    expect(chemistry(null, 0.5)).toBe(25);
  });

  it("hands a match over to the chat with the percentage only when known", () => {
    expect(handOverText("Kim", 82)).toBe(
      "Help me with my dating conversation with Kim. We're 82% compatible. Give me personalized advice based on what you know.",
    );
    expect(handOverText("Kim", null)).toBe("Help me with my dating conversation with Kim. Give me personalized advice based on what you know.");
  });
});

describe("round messages", () => {
  const object = { shared: "I hike every weekend", question: "Do you?", vibe: "warm" };
  it("a JSON text reads like the object it holds", () => {
    expect(roundMessage(JSON.stringify(object))).toEqual(roundMessage(object));
    expect(roundMessage(object)).toEqual(object);
  });

  it.each([
    { name: "text that is not JSON", value: "{not json" },
    { name: "a JSON list", value: "[1,2]" },
    { name: "a JSON number", value: "7" },
    { name: "nesting past the bound", value: "[".repeat(5000) + "]".repeat(5000) },
    { name: "an object nested past the bound", value: JSON.stringify(JSON.parse('{"a":'.repeat(40) + "1" + "}".repeat(40))) },
    { name: "null", value: null },
  ])("$name reads as empty", ({ value }) => {
    expect(roundMessage(value)).toEqual({ shared: "", question: "", vibe: "" });
  });

  it("fields of the wrong kind read as empty", () => {
    expect(roundMessage({ shared: { html: "<b>x</b>" }, question: 3, vibe: "ok" })).toEqual({ shared: "", question: "", vibe: "ok" });
  });

  it("a transcript reads both forms the same and survives missing rounds", () => {
    const date = toAiDate({
      conversation: { id: "c1", other_alias: "Kim", current_round: 2, max_rounds: 5, status: "exploring", my_side: "b" },
      rounds: [
        { id: "r1", topic: "interests", round_number: 1, quor_a_message: JSON.stringify(object), quor_b_message: object },
        "junk",
      ],
    })!;
    expect(date.rounds).toHaveLength(1);
    expect(date.rounds[0].a).toEqual(date.rounds[0].b);
    expect(toAiDate({ rounds: [] })).toBeNull();
  });

  it("depth check bounds lists and objects alike", () => {
    expect(depthWithin({ a: [{ b: 1 }] }, 3)).toBe(true);
    expect(depthWithin({ a: [{ b: {} }] }, 3)).toBe(false);
  });
});

describe("service records", () => {
  it("a match with odd fields reads with safe defaults; entries without an id are dropped", () => {
    const [m, ...rest] = listOf([{ id: "m1", other_alias: 5, compatibility_score: "high", compatibility_dimensions: { humor: 0.5, x: "y" } }, { other_alias: "none" }, 3], toMatch);
    expect(rest).toEqual([]);
    expect(m.other_alias).toBe("5");
    expect(m.compatibility_score).toBeNull();
    expect(m.compatibility_dimensions).toEqual({ humor: 0.5 });
    expect(m.contact_revealed).toBe(false);
  });

  it("the profile controls are exactly the five fields", () => {
    expect(Object.keys(controlsOf({ display_alias: "A", quor_bio: "b", email: "x@y", match_pace: "slow", id: "p" })).sort()).toEqual(
      ["communication_style", "display_alias", "match_pace", "quor_bio", "share_level"],
    );
  });
});

describe("the address", () => {
  it.each([
    { search: "", view: "hero", step: 0 },
    { search: "?view=setup&step=9", view: "setup", step: 7 },
    { search: "?view=setup&step=-3", view: "setup", step: 0 },
    { search: "?view=setup&step=abc", view: "setup", step: 0 },
    { search: "?view=setup&step=2x", view: "setup", step: 0 },
    { search: "?view=setup", view: "setup", step: 0 },
    { search: "?view=setup&step=4", view: "setup", step: 4 },
    { search: "?view=dashboard", view: "dashboard", step: 0 },
    { search: "?view=match", view: "hero", step: 0 },
    { search: "?view=chat", view: "hero", step: 0 },
    { search: "?view=conversation", view: "hero", step: 0 },
    { search: "?view=match&match=m1", view: "match", step: 0 },
    { search: "?view=conversation&conversation=c1", view: "conversation", step: 0 },
    { search: "?view=other", view: "hero", step: 0 },
  ])("$search opens $view at step $step", ({ search, view, step }) => {
    const address = readAddress(search);
    expect(address.view).toBe(view);
    expect(address.step).toBe(step);
  });

  it.each(["?view=setup&step=3", "?view=match&match=m%2F1", "?view=chat&match=m1", "?view=conversation&conversation=c1"])("%s is written as read", (search) => {
    expect(addressQuery(readAddress(search))).toBe(search);
  });

  it("the hero and the dashboard write no parameters", () => {
    expect(addressQuery(readAddress(""))).toBe("");
    expect(addressQuery(readAddress("?view=dashboard"))).toBe("");
  });
});

describe("the wizard record", () => {
  it("a ninth value by toggle is refused; through the field it is added", () => {
    const eight = VALUE_CHOICES.slice(0, MAX_TOGGLED_VALUES);
    expect(toggled(eight, VALUE_CHOICES[8], MAX_TOGGLED_VALUES)).toEqual(eight);
    expect(toggled(eight, eight[0], MAX_TOGGLED_VALUES)).toEqual(eight.slice(1));
    expect(appended(eight, "  Patience ")).toEqual([...eight, "Patience"]);
    expect(appended(eight, "   ")).toEqual(eight);
  });

  it("a stored record is merged over the initial values, each field only in its own kind", () => {
    const merged = mergedRecord({ age_range: "31-35", interests: ["Chess", 4], values: "Honesty", daily_routine: { cooking: "never" }, quor_bio: 7 });
    expect(merged.age_range).toBe("31-35");
    expect(merged.interests).toEqual(["Chess"]);
    expect(merged.values).toEqual([]);
    expect(merged.daily_routine).toEqual({ ...initialRecord().daily_routine, cooking: "never" });
    expect(merged.quor_bio).toBe("");
    expect(mergedRecord(null)).toEqual(initialRecord());
  });

  it("is sent with onboarding_completed", () => {
    expect(profileBody(initialRecord())).toMatchObject({ onboarding_completed: true, age_range: "25-30", seeking: ["female"], match_pace: "standard" });
  });
});

describe("service calls", () => {
  it("a 401 refreshes once and repeats the request once with the fresh token", async () => {
    const { FakeService } = await import("../../support/fake-service");
    const { testServiceClient } = await import("../../support/service-client");
    const { createDating } = await import("../../../src/features/dating/service");
    const service = await new FakeService().start();
    try {
      service.routes.set("/api/dating/stats", (r, res) =>
        r.headers.authorization === "Bearer fresh"
          ? res.writeHead(200, { "Content-Type": "application/json" }).end('{"stats":{"total_matches":1}}')
          : res.writeHead(401).end(),
      );
      let refreshes = 0;
      const refreshed = createDating(testServiceClient(service.url, { access: async () => "old", refresh: async () => (refreshes++, "fresh") }), createStorage(new MemoryStorage()));
      const answer = await refreshed.call("stats");
      expect(answer).toMatchObject({ ok: true, data: { stats: { total_matches: 1 } } });
      expect(service.calls("/api/dating/stats").map((r) => r.headers.authorization)).toEqual(["Bearer old", "Bearer fresh"]);
      expect(refreshes).toBe(1);

      // A refresh that gives nothing leaves the 401 as the answer, with no second request.
      service.requests.length = 0;
      const stale = createDating(testServiceClient(service.url, { access: async () => "old", refresh: async () => null }), createStorage(new MemoryStorage()));
      expect(await stale.call("stats")).toMatchObject({ ok: false, status: 401, data: null });
      expect(service.calls("/api/dating/stats")).toHaveLength(1);

      // An answer nested past the bound reads as no data.
      service.routes.set("/api/dating/matches", (_r, res) => res.writeHead(200).end('{"matches":' + "[".repeat(100) + "]".repeat(100) + "}"));
      const plain = createDating(testServiceClient(service.url, { access: async () => "old" }), createStorage(new MemoryStorage()));
      expect((await plain.call("matches")).data).toBeNull();
    } finally {
      await service.stop();
    }
  });
});
