// Quor Dating in Chromium: the side panel on the start page and the full page at /dating, built
// with the maker's service pointed at the fake on loopback and run with the fake bridge.
import { afterAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { datingState, FakeService, installDating, type FakeDatingState } from "../support/fake-service";
import { openWindowPage, screenTests, type WindowPageOptions } from "./window";
import { waits } from "../support/waits";

const service = new FakeService();
const screen = screenTests(async () => {
  await service.start();
  return { NEXT_PUBLIC_QUOR_API: service.url };
});
afterAll(() => service.stop());

const jwt = (inSeconds: number) =>
  "h." + Buffer.from(JSON.stringify({ exp: Math.floor(Date.now() / 1000) + inSeconds })).toString("base64url") + ".s";
const session = () => ({ auth_tokens: JSON.stringify({ accessToken: jwt(3600), refreshToken: "r1" }) });

let state: FakeDatingState;
beforeEach(() => {
  service.requests.length = 0;
  state = datingState();
  installDating(service, state);
});

// Every page of the file shares the browser profile: each case starts with an empty local storage.
async function open(path: string, options: WindowPageOptions = {}): Promise<Page> {
  const page = await openWindowPage(screen, { path, ...options });
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  return page;
}

const bio = "Grew up by the sea. " + "x".repeat(280);

describe("the dating panel", () => {
  it("a failed discovery shows the seed stack with its notice; swiping a seed sends nothing", async () => {
    state.profile = { id: "p1", status: "active" };
    state.discover = null;
    const page = await open("/?panel=dating", { secrets: session() });
    const panel = page.locator(".dating-panel");
    await panel.getByText("Example profiles — real matches appear as more people join").waitFor({ timeout: waits(15_000) });
    await panel.getByText("1 / 20").waitFor();
    expect(await panel.locator("[data-profile]").getAttribute("data-profile")).toMatch(/^seed_\d{3}$/);
    await panel.getByRole("button", { name: "Pass" }).click();
    await panel.getByRole("button", { name: "Like & Explore" }).click();
    await panel.getByText("3 / 20").waitFor();
    expect(service.calls("/api/dating/swipe")).toHaveLength(0);
    expect(service.calls("/api/dating/discover")[0].headers.authorization).toMatch(/^Bearer h\./);
    await page.close();
  }, waits(40_000));

  it("a match without compatibility is evaluating, still processing, and its hand-over names no percentage", async () => {
    state.profile = { id: "p1", status: "active" };
    state.discover = [{ id: "c1", display_alias: "<b>Kim</b>", quor_bio: bio, pre_score: 0.8, personality_traits: {} }];
    state.matches = [{ id: "m1", other_alias: "Robin", matched_at: "2026-03-04T10:00:00Z", my_status: "pending", their_status: "pending" }];
    state.tips = { insights: ["Loves old maps"], style_tips: [], good_topics: [], avoid_topics: [] };
    screen.ollama.chatTokens = ["Sure."];
    const page = await open("/?panel=dating", { secrets: session() });
    const panel = page.locator(".dating-panel");
    await panel.locator(".dating-preview").waitFor({ timeout: waits(15_000) });
    expect(await panel.locator(".dating-preview").textContent()).toBe(bio.trim().slice(0, 220));
    expect(await panel.locator(".dating-card .dating-alias").textContent()).toBe("<b>Kim</b>");

    await panel.locator(".dating-tabs button").nth(1).click();
    await panel.getByText("Evaluating...").waitFor();
    await panel.getByRole("button", { name: "Review" }).click();
    await panel.getByText("Compatibility still processing").waitFor();
    expect(await panel.locator(".dating-detail").innerText()).not.toMatch(/\d%/);
    await panel.getByRole("button", { name: "Get tips about Robin" }).click();
    await panel.getByText("Loves old maps").waitFor();
    await panel.getByRole("button", { name: "Ask Quor for deeper analysis" }).click();
    const sent = page.locator('[data-role="user"]').last();
    await sent.getByText("Help me with my dating conversation with Robin.", { exact: false }).waitFor({ timeout: waits(15_000) });
    expect(await sent.innerText()).toContain("Help me with my dating conversation with Robin. Give me personalized advice based on what you know.");
    expect(await page.locator(".dating-panel").count()).toBe(0);
    await page.close();
  }, waits(40_000));
});

describe("the dating page's address", () => {
  it.each([
    { path: "/dating?view=setup&step=9", shows: "Ready to Match" },
    { path: "/dating?view=setup&step=abc", shows: "The Basics" },
    { path: "/dating?view=match", shows: "Your AI goes on dates for you." },
  ])("$path shows $shows", async ({ path, shows }) => {
    const page = await open(path);
    await page.getByText(shows, { exact: true }).waitFor({ timeout: waits(15_000) });
    await page.close();
  }, waits(30_000));

  it("back and forward move between the views", async () => {
    const page = await open("/dating");
    await page.getByRole("button", { name: "Create your dating profile" }).click({ timeout: waits(15_000) });
    await page.getByText("The Basics", { exact: true }).waitFor();
    expect(new URL(page.url()).search).toBe("?view=setup&step=0");
    await page.getByRole("button", { name: "Next: Personality" }).click();
    await page.getByText("Your Personality", { exact: true }).waitFor();
    expect(new URL(page.url()).search).toBe("?view=setup&step=1");
    await page.goBack();
    await page.getByText("The Basics", { exact: true }).waitFor();
    await page.goBack();
    await page.getByText("Your AI goes on dates for you.").waitFor();
    await page.goForward();
    await page.getByText("The Basics", { exact: true }).waitFor();
    await page.goForward();
    await page.getByText("Your Personality", { exact: true }).waitFor();
    await page.close();
  }, waits(30_000));
});

describe("signing in from the wizard", () => {
  it("signed out, finishing goes to the sign-in page; after sign-in the record is sent once and the dashboard shows", async () => {
    const login = service.routes.get("/api/auth/login")!;
    service.routes.set("/api/auth/login", (_r, res) =>
      res
        .writeHead(200, { "Content-Type": "application/json" })
        .end(JSON.stringify({ accessToken: jwt(3600), refreshToken: "r", user: { id: "u1", email: "a@b.c" } })),
    );
    const page = await open("/dating?view=setup&step=5", { keepSecrets: true });
    await page.getByLabel("Quor Bio — how your AI introduces you").fill("Sea swimmer.", { timeout: waits(15_000) });
    await page.getByRole("button", { name: "Next: Boundaries" }).click();
    await page.getByRole("button", { name: "Next: Preview" }).click();
    await page.getByRole("button", { name: "Start Quor Dating" }).click();
    await page.waitForURL((url) => url.pathname === "/login", { timeout: waits(15_000) });
    expect(new URL(page.url()).search).toBe("?redirect=/dating&reason=dating");
    await page.getByText("Sign up or log in to activate your dating profile — your answers are saved.").waitFor();
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("quor_dating_onboarding")))!)).toMatchObject({ quor_bio: "Sea swimmer." });

    await page.getByLabel("Email address").fill("a@b.c");
    await page.getByLabel("Password", { exact: true }).fill("long-password-1");
    await page.getByRole("button", { name: "Sign In" }).click();
    await page.waitForURL((url) => url.pathname === "/dating", { timeout: waits(15_000) });
    await page.getByRole("button", { name: "Settings" }).waitFor({ timeout: waits(15_000) });
    expect(await page.locator("main").getAttribute("data-view")).toBe("dashboard");
    const posts = service.calls("/api/dating/profile").filter((r) => r.method === "POST");
    expect(posts).toHaveLength(1);
    expect(posts[0].body).toMatchObject({ quor_bio: "Sea swimmer.", onboarding_completed: true, age_range: "25-30", match_pace: "standard" });
    expect(await page.evaluate(() => localStorage.getItem("quor_dating_onboarding"))).toBeNull();
    // A reload finds the profile and sends nothing again.
    await page.reload();
    await page.getByRole("button", { name: "Settings" }).waitFor({ timeout: waits(15_000) });
    expect(service.calls("/api/dating/profile").filter((r) => r.method === "POST")).toHaveLength(1);
    service.routes.set("/api/auth/login", login);
    await page.close();
  }, waits(60_000));
});

describe("the dashboard", () => {
  it("shows the stats' match rate; saving the profile controls PATCHes the five fields and shows Saved for 1.8 s", async () => {
    state.profile = { id: "p1", status: "active", display_alias: "Ann", quor_bio: "Hi", communication_style: "direct", share_level: "open", match_pace: "slow", email: "a@b.c", interests: ["x"] };
    state.stats = { total_conversations: 3, total_matches: 1, accepted_matches: 1 };
    state.discover = [{ id: "c1", display_alias: "Kim", quor_bio: bio }];
    const page = await open("/dating", { secrets: session() });
    await page.locator(".dating-deck .dating-preview").waitFor({ timeout: waits(15_000) });
    expect(await page.locator(".dating-deck .dating-preview").textContent()).toBe(bio.trim().slice(0, 220));
    await page.clock.install();
    await page.getByRole("button", { name: "Settings" }).click();
    const drawer = page.locator(".dating-drawer");
    await drawer.locator('[data-stat="rate"]').getByText("33%").waitFor();
    await drawer.getByLabel("Alias").fill("Annie");
    await page.clock.pauseAt(Date.now() + 1000);
    await drawer.getByRole("button", { name: "Save profile controls" }).click();
    await drawer.getByText("Saved", { exact: true }).waitFor();
    const [patch] = service.calls("/api/dating/profile").filter((r) => r.method === "PATCH");
    expect(Object.keys(patch.body as object).sort()).toEqual(["communication_style", "display_alias", "match_pace", "quor_bio", "share_level"]);
    expect(patch.body).toEqual({ display_alias: "Annie", quor_bio: "Hi", communication_style: "direct", share_level: "open", match_pace: "slow" });
    await page.clock.runFor(1700);
    expect(await drawer.getByText("Saved", { exact: true }).count()).toBe(1);
    await page.clock.runFor(150);
    await expect.poll(() => drawer.getByText("Saved", { exact: true }).count()).toBe(0);
    await page.close();
  }, waits(40_000));

  it("a round message given as JSON text draws like one given as an object", async () => {
    state.profile = { id: "p1", status: "active" };
    const message = { shared: "I swim in the sea all year.", question: "Cold or warm water?", vibe: "warm" };
    state.dates.c9 = {
      conversation: { id: "c9", other_alias: "<i>Sky</i>", current_round: 2, max_rounds: 5, status: "exploring", compatibility_score: 0.7, my_side: "a" },
      rounds: [
        { id: "r1", topic: "interests", round_number: 1, quor_a_message: JSON.stringify(message), quor_b_message: message, quor_a_round_score: 0.8, quor_b_round_score: 0.6 },
        { id: "r2", topic: "humor", round_number: 2, quor_a_message: "{broken", quor_b_message: { shared: "<img src=x onerror=alert(1)>" } },
      ],
    };
    const page = await open("/dating?view=conversation&conversation=c9", { secrets: session() });
    await page.getByText("Quor Date with <i>Sky</i>").waitFor({ timeout: waits(15_000) });
    const [first, second] = await page.locator(".dating-round").all();
    const side = async (n: number) => {
      const s = first.locator(".dating-side").nth(n);
      return [await s.locator("h5").textContent(), await s.locator(".dating-shared").textContent(), await s.locator(".dating-question").textContent()];
    };
    expect(await side(0)).toEqual(["Your Quor", message.shared, message.question]);
    expect(await side(1)).toEqual(["<i>Sky</i>'s Quor", message.shared, message.question]);
    expect(await first.innerText()).toContain("Chemistry: 70%");
    expect(await first.innerText()).toContain("Vibe: warm / warm");
    expect(await second.innerText()).toContain("<img src=x onerror=alert(1)>");
    expect(await second.innerText()).toContain("Vibe: positive / positive");
    expect(await page.locator(".dating-transcript img, .dating-transcript i").count()).toBe(0);
    await page.getByText("Round 2 of 5 · exploring").waitFor();
    await page.close();
  }, waits(30_000));
});
