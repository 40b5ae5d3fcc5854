// The improvement dashboard and the cognitive panel in Chromium, on the built page with the fake
// bridge: the dashboard's figures and the training flow, and the cognitive core fed by a real send
// through the chat.
import { describe, expect, it } from "vitest";
import { callsOf, openWindowPage, screenTests } from "./window";
import { waits } from "../support/waits";

const screen = screenTests();

const DASHBOARD_ANSWERS = {
  memory_get_stats: { categories: { mistakes_to_avoid: 2 }, interactionCount: 9, memoryCount: 2, lastInteraction: "never" },
  memory_get_accuracy: 1,
  memory_get_learnings: [{ type: "save", category: "mistakes_to_avoid", content: "Run the tests before pushing", timestamp: new Date().toISOString().slice(0, 19).replace("T", " ") }],
  memory_get_timeline: [],
  training_check: { mlxAvailable: true, ollamaRunning: true, exampleCount: 31, minExamples: 30, ready: true, dpoReady: false, preferenceCount: 0, trainingModes: { dpo: false, sft: true } },
  training_status: { lastTrained: "never", adapterCount: 0, logTail: "" },
  training_start: { exampleCount: 31, pid: 42, started: true },
};

describe("dashboard and cognitive panel", () => {
  it("the improvement panel shows the store's figures and trains through the training commands", async () => {
    const page = await openWindowPage(screen, { answers: DASHBOARD_ANSWERS, path: "/?panel=improvement" });
    const panel = page.locator('[data-panel="improvement"]');
    await panel.getByText("Quor is Getting Smarter").waitFor({ timeout: waits(15_000) });
    await panel.getByText("Mistakes To Avoid", { exact: true }).waitFor();
    expect(await panel.locator(".dash-category").innerText()).toBe("mistakes to avoid");
    // Nine interactions and no correction: the store's 1 measures nothing, and no alignment is told.
    expect(await panel.locator(".dash-story").innerText()).toBe(
      "“This week, Quor learned 1 new thing about your workflow. It remembers 2 mistakes to avoid insights. " +
        "31 training examples collected for your personal model.”",
    );
    await panel.getByText("No activity data yet").waitFor();
    const train = panel.getByRole("button", { name: "Train Now" });
    const statusReads = (await callsOf(page, "training_status")).length;
    await train.click();
    await panel.getByRole("button", { name: "Training in progress..." }).waitFor();
    expect(await callsOf(page, "training_start")).toHaveLength(1);
    await train.waitFor({ timeout: waits(10_000) });
    expect((await callsOf(page, "training_status")).length).toBe(statusReads + 1);
    await panel.getByRole("button", { name: "Close" }).click();
    await page.waitForFunction(() => !location.search.includes("panel="));
    await page.close();
  }, waits(45_000));

  // The store answers 1 − corrections ÷ interactions: 1 until the user has corrected anything.
  it.each([
    { feedback: "no feedback", accuracy: 1, tile: "--", note: true, story: null },
    { feedback: "one correction", accuracy: 1 - 1 / 3, tile: "67%", note: false, story: "Your personal model is 67% aligned with your preferences." },
  ])("after 3 interactions with $feedback the accuracy reads $tile", async ({ accuracy, tile, note, story }) => {
    const page = await openWindowPage(screen, {
      answers: {
        ...DASHBOARD_ANSWERS,
        memory_get_stats: { categories: {}, interactionCount: 3, memoryCount: 0, lastInteraction: "never" },
        memory_get_accuracy: accuracy,
        memory_get_learnings: [],
      },
      path: "/?panel=improvement",
    });
    const panel = page.locator('[data-panel="improvement"]');
    await panel.getByText("Quor is Getting Smarter").waitFor({ timeout: waits(15_000) });
    const accuracyTile = panel.locator(".dash-tile", { hasText: "Accuracy" });
    expect(await accuracyTile.locator("strong").innerText()).toBe(tile);
    expect(await accuracyTile.getByText("No data yet").count()).toBe(note ? 1 : 0);
    const text = await panel.locator(".dash-story").innerText();
    if (story) expect(text).toContain(story);
    else expect(text).not.toContain("aligned with your preferences");
    expect(await panel.innerText()).not.toContain("100%");
    await page.close();
  }, waits(30_000));

  it("a sent message reaches the cognitive core: the prompt carries its hints and the panel its gaps", async () => {
    screen.ollama.requests.length = 0;
    screen.ollama.chatTokens = ["Nice to hear."];
    const page = await openWindowPage(screen);
    const input = page.getByLabel("Message Quor");
    await input.fill("I met Robin at Project Falcon.");
    await input.press("Enter");
    await page.locator('[data-role="assistant"]').last().getByText("Processed locally").waitFor({ timeout: waits(15_000) });
    const send = screen.ollama
      .requestsTo("/api/chat")
      .map((r) => (r.body as { messages: { role: string; content: string }[] }).messages)
      .find((m) => m.at(-1)?.content === "I met Robin at Project Falcon.");
    expect(send?.[0].role).toBe("system");
    const system = send![0].content;
    expect(system).toContain("\n## Cognitive Awareness\n");

    await page.getByRole("button", { name: "Cognitive Development" }).click();
    const panel = page.locator('[data-panel="cognitive"]');
    await panel.getByText("Cognitive Development Index").waitFor();
    expect(await panel.locator(".dash-badge").innerText()).toBe("infant");
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem("quor_growth")))!);
    expect(stored).toMatchObject({ stage: "infant", daysActive: 0 });
    expect(await panel.locator(".dash-overall").innerText()).toBe(String(stored.overall));

    await panel.getByRole("tab", { name: "Curiosity" }).click();
    await panel.getByText("4 topics Quor wants to learn about").waitFor();
    expect(await panel.locator("[role=tabpanel] strong").allInnerTexts()).toEqual(["robin", "project", "falcon", "project falcon"]);
    await panel.getByRole("button", { name: "Resolved" }).first().click();
    await panel.getByText("3 topics Quor wants to learn about").waitFor();
    const curiosity = JSON.parse((await page.evaluate(() => localStorage.getItem("quor_curiosity")))!);
    expect(curiosity.gaps.filter((g: { resolved: boolean }) => g.resolved).map((g: { entity: string }) => g.entity)).toEqual(["robin"]);
    await page.evaluate(() => localStorage.clear());
    await page.close();
  }, waits(45_000));

  it("the sidebar draws the store's figures and flashes them after an answer; a click opens the dashboard", async () => {
    screen.ollama.chatTokens = ["Sure."];
    const page = await openWindowPage(screen, { answers: DASHBOARD_ANSWERS });
    const strip = page.locator(".sidebar .stats-strip");
    await strip.locator('[data-stat="totalInteractions"] strong').getByText("9", { exact: true }).waitFor({ timeout: waits(15_000) });
    expect(await strip.locator('[data-stat="memoriesCount"] strong').innerText()).toBe("2");
    // Its neighbours say what they open.
    expect(await page.locator(".sidebar .panel-buttons").getByRole("button", { name: /^Dating/ }).getAttribute("title")).toBe("Quor Dating");
    // Every flash the strip shows is recorded, however short the page's 2 s are here.
    await page.evaluate(() => {
      const w = window as unknown as { __flashes__: number };
      w.__flashes__ = 0;
      const target = document.querySelector(".stats-strip")!;
      new MutationObserver(() => {
        if ((target as HTMLElement).dataset.flash === "on") w.__flashes__++;
      }).observe(target, { attributes: true, attributeFilter: ["data-flash"] });
    });
    const reads = (await callsOf(page, "memory_get_stats")).length;
    const input = page.getByLabel("Message Quor");
    await input.fill("hello there");
    await input.press("Enter");
    await page.locator('[data-role="assistant"]').last().getByText("Processed locally").waitFor({ timeout: waits(15_000) });
    await page.waitForFunction(() => (window as unknown as { __flashes__: number }).__flashes__ > 0);
    expect((await callsOf(page, "memory_get_stats")).length).toBeGreaterThan(reads);
    await page.locator('.stats-strip[data-flash="off"]').waitFor({ timeout: waits(10_000) });
    await strip.click();
    await page.locator('[data-panel="improvement"]').getByText("Quor is Getting Smarter").waitFor();
    await page.close();
  }, waits(45_000));
});
