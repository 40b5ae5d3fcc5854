// The page's background workers in the window, in Chromium: a goal queued in loop mode runs to
// its end through the backend's queue, the observer's indicator and toasts sit in the header and
// over the page, and an incoming message is answered by the reply mode.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { callsOf, openWindowPage, screenTests } from "./window";
import { waits } from "../support/waits";

const screen = screenTests();

type FakeControl = {
  handle(name: string, fn: (args: Record<string, unknown>) => unknown): void;
  emit(event: string, payload: unknown): void;
};

describe("background workers in the window", () => {
  it("runs a goal queued in loop mode to its end and leaves a notice", async () => {
    screen.ollama.requests.length = 0;
    screen.ollama.chatTokens = ["Filed the report. ", "[TASK_COMPLETE]"];
    const page = await openWindowPage(screen, {
      // The backend's queue, kept in the page for this test.
      init: () => {
        const bridge = (window as unknown as { __fakeBridge__: FakeControl }).__fakeBridge__;
        const tasks: Record<string, unknown>[] = [];
        bridge.handle("autonomous_queue_task", (a) => {
          tasks.push({ id: "00000000000000a1", goal: a.goal, status: "queued", priority: 5, step_count: 0, max_steps: a.maxSteps, budget_ms: a.budgetMs, created_at: 1 });
          return "00000000000000a1";
        });
        bridge.handle("autonomous_get_queue", () => tasks.filter((t) => t.status === "queued" || t.status === "running"));
        bridge.handle("autonomous_resume_task", () => null);
        bridge.handle("autonomous_checkpoint", () => null);
        bridge.handle("autonomous_mark_done", (a) => {
          const task = tasks.find((t) => t.id === a.taskId);
          if (task) Object.assign(task, { status: "done", result: a.result });
          return null;
        });
      },
    });
    try {
      await page.locator('[data-mode="loop"]').click();
      const input = page.getByLabel("Message Quor");
      await input.fill("Write the quarterly report");
      await input.press("Enter");
      const queueBox = page.locator(".loop-queue");
      await queueBox.getByText("1 pending").waitFor({ timeout: waits(10_000) });
      expect(await queueBox.locator("li").textContent()).toBe("· Write the quarterly report");

      // The runner finds it at its next look at the queue (every 10 s while empty).
      await page.getByText("Autonomous task complete").waitFor({ timeout: waits(25_000) });
      await page.getByText("Filed the report.").first().waitFor();
      expect((await callsOf(page, "autonomous_mark_done")).map((c) => c.args)).toEqual([{ taskId: "00000000000000a1", result: "Filed the report." }]);
      expect(await queueBox.count()).toBe(0);
      await page.getByText("Loop — 0 running, 0 queued").waitFor();
      const step = screen.ollama
        .requestsTo("/api/chat")
        .map((r) => r.body as { messages: { role: string; content: string }[]; options: { temperature: number } })
        .find((b) => b.messages.at(-1)?.content === "Write the quarterly report");
      expect(step?.messages[0].content).toMatch(/^You are working autonomously on a user-assigned goal\./);
      expect(step?.options.temperature).toBe(0.4);
    } finally {
      screen.ollama.chatTokens = ["Hel", "lo", "!"];
      await page.close();
    }
  }, waits(60_000));

  it("shows what the observer saw, sets its interval from the slider, and shows its suggestions", async () => {
    // The observer's glances go to the nano tier's model, which the set-up screen installs too.
    screen.ollama.models = [{ name: "gemma4:e4b" }, { name: "gemma4:e2b" }];
    const page = await openWindowPage(screen, {
      answers: {
        observer_status: { enabled: true, last_app: "", glance_interval_secs: 45, user_interval_secs: 45, consecutive_same_app: 0, battery_saver: false, observations_this_hour: 0, hour_started: 0 },
        observer_recent: [],
        observer_store: "stored",
        observer_configure: "Configured",
      },
    });
    try {
      const button = page.locator(".observer-button");
      await page.locator('.observer-button[title="Quor is observing"]').waitFor({ timeout: waits(10_000) });
      await page.waitForFunction(() => (window as unknown as { __fakeBridge__: { listenerCount(e: string): number } }).__fakeBridge__.listenerCount("observer://glance") === 1);
      await page.evaluate(() =>
        (window as unknown as { __fakeBridge__: FakeControl }).__fakeBridge__.emit("observer://glance", {
          image: "/9j/4AAQ",
          app: "Notes",
          url: null,
          idle_seconds: 1,
          resolution: 480,
          timestamp: "2026-12-16T12:00:00Z",
        }),
      );
      await page.waitForFunction(() => (window as unknown as { __fakeBridge__: { callsOf(n: string): unknown[] } }).__fakeBridge__.callsOf("observer_store").length === 1);
      await button.click();
      const panel = page.getByRole("dialog", { name: "Observer" });
      await panel.getByText("Glancing every 45s | 1 observation this session").waitFor();
      expect(await panel.locator("li").first().textContent()).toBe("Notes — h");
      // The nano tier's own model is there, and it answered.
      expect(await panel.locator("section small").textContent()).toBe("Analyzed locally by Gemma 4 Nano");
      await panel.locator('input[type="range"]').fill("15");
      await panel.getByText("Glancing every 15s").waitFor();
      expect((await callsOf(page, "observer_configure")).map((c) => c.args)).toEqual([{ interval: 15, enabled: null }]);
      await page.keyboard.press("Escape");
      await panel.waitFor({ state: "detached" });

      await page.evaluate(() =>
        (window as unknown as { __fakeBridge__: FakeControl }).__fakeBridge__.emit("observer://suggestion", {
          trigger: "idle",
          suggestion: "<b>Take a break</b>",
          action: "",
          context: "",
          confidence: 0.8,
          timestamp: "",
        }),
      );
      const toast = page.locator(".observer-toast .text");
      await toast.waitFor();
      expect(await toast.textContent()).toBe("Quor: <b>Take a break</b>");
    } finally {
      await page.close();
    }
  }, waits(40_000));

  it("with the nano tier's model not installed, a glance is described by the one there is, or the popover says what to pull", async () => {
    const emitGlance = (page: Page) =>
      page.evaluate(() =>
        (window as unknown as { __fakeBridge__: FakeControl }).__fakeBridge__.emit("observer://glance", {
          image: "/9j/4AAQ",
          app: "Notes",
          url: null,
          idle_seconds: 1,
          resolution: 480,
          timestamp: "2026-12-16T12:00:00Z",
        }),
      );
    const observing = {
      observer_status: { enabled: true, last_app: "", glance_interval_secs: 45, user_interval_secs: 45, consecutive_same_app: 0, battery_saver: false, observations_this_hour: 0, hour_started: 0 },
      observer_recent: [],
      observer_store: "stored",
    };
    for (const [installed, shows, label] of [
      // Only the model the README names: it describes the glance, and the popover names it.
      [[{ name: "gemma4:e4b" }], "Notes — h", "Analyzed locally by Gemma 4"],
      // No Gemma 4 model at all: the user reads which one to pull, the one the chat names too.
      [[{ name: "llama3:8b" }], "No Gemma 4 model is installed on the local inference server: pull gemma4:e4b (ollama pull gemma4:e4b)", null],
    ] as const) {
      screen.ollama.models = [...installed];
      screen.ollama.requests.length = 0;
      const page = await openWindowPage(screen, { answers: observing });
      try {
        await page.locator('.observer-button[title="Quor is observing"]').waitFor({ timeout: waits(10_000) });
        await page.waitForFunction(() => (window as unknown as { __fakeBridge__: { listenerCount(e: string): number } }).__fakeBridge__.listenerCount("observer://glance") === 1);
        await emitGlance(page);
        await page.locator(".observer-button").click();
        const panel = page.getByRole("dialog", { name: "Observer" });
        await panel.getByText(shows).waitFor({ timeout: waits(10_000) });
        expect(await panel.getByText("Waiting for first observation...").count()).toBe(0);
        expect(await panel.locator("section small").allTextContents()).toEqual(label ? [label] : []);
        // No request named a model the server does not have.
        const named = screen.ollama.requestsTo("/api/chat").map((r) => (r.body as { model?: string }).model);
        expect(named.filter((m) => m === "gemma4:e2b")).toEqual([]);
      } finally {
        await page.close();
      }
    }
  }, waits(60_000));

  it("drafts a reply to a whitelisted sender in draft mode", async () => {
    // Replies are written by the nano tier's model, which the set-up screen installs too.
    screen.ollama.models = [{ name: "gemma4:e4b" }, { name: "gemma4:e2b" }];
    const page = await openWindowPage(screen, {
      answers: { imessage_whitelist_get: ["+15550100123"], imessage_read: [], notify: "notified" },
      init: () => localStorage.setItem("quor_autonomy_settings", JSON.stringify({ replyMode: "draft", replySpeed: "instant" })),
    });
    try {
      await page.waitForFunction(() => (window as unknown as { __fakeBridge__: { listenerCount(e: string): number } }).__fakeBridge__.listenerCount("imessage://incoming") === 1, null, { timeout: waits(10_000) });
      await page.evaluate(() =>
        (window as unknown as { __fakeBridge__: FakeControl }).__fakeBridge__.emit("imessage://incoming", {
          sender: "+15550100123",
          text: "dinner tonight?",
          date: "2026-12-16 12:00",
          rowid: 41,
          is_whitelisted: true,
        }),
      );
      await page.waitForFunction(() => (window as unknown as { __fakeBridge__: { callsOf(n: string): unknown[] } }).__fakeBridge__.callsOf("notify").length === 1);
      expect((await callsOf(page, "notify")).map((c) => c.args)).toEqual([{ title: "Draft reply for +15550100123", body: '"generated..."' }]);
      expect(await callsOf(page, "imessage_send")).toEqual([]);
    } finally {
      await page.close();
    }
  }, waits(40_000));
});
