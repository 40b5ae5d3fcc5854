// The start-up screens and the background-task sheet in the built page, with the fake bridge and
// the fake inference server: the set-up's version table and crash flag, the first download, the
// tour by platform, the permissions screen that passes by itself, and the background badge.
import { beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { chatRequest, gate } from "../support/fake-ollama";
import { answerFixedAddress, callsOf, openWindowPage, screenTests, type WindowPageOptions } from "./window";
import { systemInfo } from "../support/window-answers";
import type { BackgroundTask, TaskResult } from "../../src/lib/commandTypes";
import { waits } from "../support/waits";

const screen = screenTests();

beforeEach(() => {
  screen.ollama.version = "0.20.3";
  screen.ollama.models = [{ name: "gemma4:e4b" }];
  screen.ollama.requests.length = 0;
  screen.ollama.abandoned.length = 0;
});

// A new installation: nothing in storage, the start-up screens run.
const fresh = (options: WindowPageOptions = {}) =>
  openWindowPage(screen, { firstRun: true, init: () => localStorage.clear(), ...options });

const setupState = (page: Page, state: string) => page.locator(`[data-setup="${state}"]`).waitFor({ timeout: waits(15_000) });
const setupGone = (page: Page) => page.locator("[data-setup]").waitFor({ state: "detached", timeout: waits(15_000) });
// The model test of the local-model watch is skipped when the backend warns about the version,
// so the only chat the server sees is the set-up's own.
const warned = { check_ollama_warning: "0.20.4" };

describe("model-server set-up", () => {
  it("reads the version table: 0.20.3 and 0.21.0 pass, 0.20.2 and 0.19.9 are outdated", async () => {
    for (const [version, outdated] of [
      ["0.20.3", false],
      ["0.20.2", true],
      ["0.19.9", true],
      ["0.21.0", false],
    ] as const) {
      screen.ollama.version = version;
      const page = await fresh();
      if (outdated) {
        await setupState(page, "outdated");
        await page.getByText("Update required").waitFor();
        await page.getByText(`Ollama ${version} is too old. Quor requires 0.20.3 or newer.`).waitFor();
        // Skipping leaves the server alone and goes on to the tour.
        await page.getByRole("button", { name: "Skip — I'll use Cloud mode for now" }).click();
      }
      await setupGone(page);
      await page.getByText("Meet Quor").waitFor();
      expect(await callsOf(page, "downgrade_ollama")).toEqual([]);
      await page.close();
    }
  }, waits(60_000));

  it("0.20.4 on a strict-Metal chip is crashing without a test chat", async () => {
    screen.ollama.version = "0.20.4";
    const page = await fresh({ answers: { ...warned, get_system_info: systemInfo({ ramGB: 16, ollamaPorts: [11434], metalStrict: true, chipGen: "M5" }) } });
    await setupState(page, "crashing");
    await page.getByText("Ollama needs a quick fix").waitFor();
    await page.getByText("Ollama 0.20.4 crashes on your M5 Mac (Metal 4 bug).", { exact: false }).waitFor();
    expect(screen.ollama.requestsTo("/api/chat")).toEqual([]);
    expect(await callsOf(page, "flag_ollama_crash")).toEqual([]);
    await page.close();
  });

  it("a test chat answering 500 flags the crash with its body", async () => {
    screen.ollama.version = "0.20.5";
    // The set-up's test chat: one "hi", not streamed.
    screen.ollama.script("/api/chat", { status: 500, body: "llama runner process has terminated", for: chatRequest("user", "hi", { streamed: false }) });
    const page = await fresh({
      answers: { ...warned, get_system_info: systemInfo({ ramGB: 16, ollamaPorts: [11434], metalStrict: false, chipGen: "M2" }), flag_ollama_crash: "unknown|unknown|crash:" },
    });
    await setupState(page, "crashing");
    await page.getByText("Ollama 0.20.5 is crashing when loading models on your Mac.", { exact: false }).waitFor();
    expect((await callsOf(page, "flag_ollama_crash")).map((c) => c.args)).toEqual([{ errorHint: "500:llama runner process has terminated" }]);
    await page.close();
  });
});

describe("model-server repair", () => {
  const RELEASE = "https://github.com/ollama/ollama/releases/download/v0.20.3/Ollama-darwin.zip";

  it("a failed install reads one line with the failing step's own reason, not the progress log", async () => {
    screen.ollama.version = "0.20.2";
    const page = await fresh({ failures: { downgrade_ollama: "Downgrade failed:\nDownloading Ollama 0.20.3...\n\ncurl: (6) Could not resolve host: github.com\n" } });
    await setupState(page, "outdated");
    await page.getByRole("button", { name: "Install Ollama 0.20.3 (one click)" }).click();
    const output = page.locator(".repair-output");
    await output.getByText("Install failed:", { exact: false }).waitFor();
    expect(await output.innerText()).toBe("Install failed: curl: (6) Could not resolve host: github.com");
    expect(await callsOf(page, "downgrade_ollama")).toHaveLength(1);
    await page.close();
  });

  it("Or download manually opens the release through the shell, and says so", async () => {
    screen.ollama.version = "0.20.2";
    const page = await fresh();
    await setupState(page, "outdated");
    const before = page.url();
    await page.getByRole("link", { name: "Or download manually" }).click();
    await page.getByRole("status").getByText("The download opens in your browser.").waitFor();
    expect((await callsOf(page, "plugin:shell|open")).map((c) => c.args)).toEqual([{ path: RELEASE }]);
    // The web view itself went nowhere, and no second window was asked for.
    expect(page.url()).toBe(before);
    expect(page.context().pages().filter((p) => p.url() === RELEASE)).toHaveLength(0);
    await page.close();
  });

  it("when the shell cannot open it, the screen says why and shows the address", async () => {
    screen.ollama.version = "0.20.5";
    const why = `Failed to open ${RELEASE}: xdg-open exited with status 3`;
    const page = await fresh({
      answers: { ...warned, get_system_info: systemInfo({ ramGB: 16, ollamaPorts: [11434], metalStrict: true, chipGen: "M5" }) },
      failures: { "plugin:shell|open": why },
    });
    await setupState(page, "crashing");
    await page.getByRole("link", { name: "1. Download Ollama 0.20.3" }).click();
    const alert = page.getByRole("alert");
    await alert.waitFor();
    expect(await alert.innerText()).toBe(`Could not open the download: ${why}. Download it from ${RELEASE}`);
    await page.close();
  });
});

describe("first model download", () => {
  it("with no models shows the first-download screen; a finished download passes and fetches the small model", async () => {
    screen.ollama.models = [];
    const open = gate();
    screen.ollama.script("/api/pull", { lines: [{ status: "pulling manifest" }, { status: "success" }], gate: open.promise, gateAfter: 1 });
    const page = await fresh();
    await setupState(page, "installed_no_model");
    await page.getByText("Download Quor's brain").waitFor();
    await page.getByRole("button", { name: "Download language model (9.6 GB)" }).click();
    await setupState(page, "pulling");
    await page.getByText("pulling manifest").waitFor();
    open.open();
    await setupGone(page);
    await page.getByText("Meet Quor").waitFor();
    expect(screen.ollama.requestsTo("/api/pull")[0].body).toEqual({ name: "gemma4:e4b", stream: true });
    await expect.poll(() => screen.ollama.requestsTo("/api/pull").map((r) => r.body)).toContainEqual({ name: "gemma4:e2b", stream: false });
    await page.close();
  });

  it("a line split across chunks shows its percentage once whole; Cancel aborts the request and returns to the idle screen", async () => {
    screen.ollama.models = [];
    const rest = gate();
    screen.ollama.script("/api/pull", { lines: ['{"status":"downloading","completed":1,', '"total":4}\n'], gate: rest.promise, gateAfter: 1, hold: true });
    const page = await fresh();
    await page.getByRole("button", { name: "Download language model (9.6 GB)" }).click();
    await page.getByText("Starting download...").waitFor();
    await expect.poll(() => screen.ollama.requestsTo("/api/pull").length).toBe(1);
    expect(await page.locator(".percent").innerText()).toBe("0%");
    rest.open();
    await page.locator(".percent").getByText("25%").waitFor();
    await page.getByText("downloading", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Cancel download" }).click();
    await setupState(page, "installed_no_model");
    await expect.poll(() => screen.ollama.abandoned).toContain("/api/pull");
    expect(await page.locator(".firstrun .error").count()).toBe(0);
    await page.close();
  });

  it("an error line ends as a failure with its text, never as ready", async () => {
    screen.ollama.models = [];
    screen.ollama.script("/api/pull", { lines: [{ status: "pulling manifest" }, { error: "pull model manifest: file does not exist" }] });
    const page = await fresh();
    await page.getByRole("button", { name: "Download language model (9.6 GB)" }).click();
    await page.getByText("Download failed. Check your internet connection.").waitFor();
    await setupState(page, "installed_no_model");
    expect(await page.getByText("Meet Quor").count()).toBe(0);
    await page.close();
  });
});

describe("onboarding and permissions", () => {
  it("has five steps in the window; Skip intro ends it and the permissions screen follows", async () => {
    const page = await fresh({ answers: { check_permissions: { full_disk_access: true, screen_recording: true, accessibility: true, microphone: false } } });
    await page.getByText("Meet Quor").waitFor({ timeout: waits(15_000) });
    expect(await page.locator(".onboarding .dot").count()).toBe(5);
    await page.getByRole("button", { name: "Skip intro" }).click();
    await page.getByText("Set up Quor").waitFor();
    expect(await page.evaluate(() => localStorage.getItem("quor_onboarding_complete"))).toBe("true");
    await page.getByRole("button", { name: "Skip optional" }).waitFor();
    await page.getByRole("button", { name: "Continue", exact: true }).click();
    await page.locator(".permissions").waitFor({ state: "detached" });
    expect(await page.evaluate(() => localStorage.getItem("quor_permissions_checked"))).toBe("true");
    await page.close();
  });

  // On a Mac with no Messages database Full Disk Access counts as granted, while reading the
  // messages fails with a text that asks for it.
  it("opened by a tool's failure, it asks for nothing its list shows granted", async () => {
    screen.ollama.chatTokens = ["I've opened the permissions setup."];
    const page = await openWindowPage(screen, {
      answers: { check_permissions: { full_disk_access: true, screen_recording: false, accessibility: true, microphone: false } },
      failures: { imessage_read: "Messages database not found. Grant Quor Full Disk Access in System Settings → Privacy." },
    });
    const input = page.getByLabel("Message Quor");
    await input.fill("Read my latest 5 iMessages and give me a quick, friendly summary. Keep it short and warm.");
    await input.press("Enter");
    const screenBox = page.locator(".permissions");
    await screenBox.getByText("Missing permissions").waitFor({ timeout: waits(15_000) });
    expect(await screenBox.locator(".reason").innerText()).toBe('"read_imessages" failed: Messages database not found. Full Disk Access is granted.');
    const disk = screenBox.locator('[data-permission="full_disk_access"]');
    expect(await disk.getAttribute("data-granted")).toBe("yes");
    expect(await disk.getByRole("button").count()).toBe(0);
    // What is missing is still asked for.
    await screenBox.locator('[data-permission="screen_recording"]').getByRole("button", { name: "Open Settings" }).waitFor();
    await page.close();
  });

  it("has three steps in a Linux browser outside the window", async () => {
    const page = await screen.browser.context.newPage();
    await page.addInitScript(() => localStorage.clear());
    await answerFixedAddress(page, screen.ollama.url);
    await page.goto(screen.site.url + "/");
    await page.getByText("Meet Quor").waitFor({ timeout: waits(15_000) });
    expect(await page.evaluate(() => navigator.userAgent)).toContain("Linux");
    expect(await page.locator(".onboarding .dot").count()).toBe(3);
    await page.getByText("I run on this PC", { exact: false }).waitFor();
    await page.close();
  });

  it("all permissions granted: the screen is never shown, yet its key is set", async () => {
    const page = await openWindowPage(screen, {
      firstRun: true,
      init: () => {
        localStorage.clear();
        localStorage.setItem("quor_onboarding_complete", "true");
      },
      answers: { check_permissions: { full_disk_access: true, screen_recording: true, accessibility: true, microphone: true } },
    });
    await expect.poll(() => page.evaluate(() => localStorage.getItem("quor_permissions_checked")), { timeout: waits(15_000) }).toBe("true");
    expect(await page.locator(".permissions").count()).toBe(0);
    expect(await callsOf(page, "check_permissions")).toHaveLength(1);
    await page.close();
  });
});

describe("background tasks", () => {
  const interval = (id: string, minutes: number): BackgroundTask => ({
    id,
    name: `Every ${id}`,
    description: "",
    schedule: { type: "interval", minutes },
    actions: [{ type: "git_status", repo_path: "." }],
    enabled: true,
    last_run: null,
    last_result: null,
  });
  const daily = (id: string, hour: number, minute: number): BackgroundTask => ({ ...interval(id, 1), schedule: { type: "daily", hour, minute } });
  const result = (i: number): TaskResult => ({ task_id: "a", task_name: "A", timestamp: new Date().toISOString(), success: true, summary: `r${i}`, details: [] });

  it("lists schedules in words; 12 waiting results read 9+; peeking removes nothing; Clear all hides the badge", async () => {
    const page = await openWindowPage(screen, {
      answers: {
        background_list_tasks: [interval("a", 45), interval("b", 60), interval("c", 90), interval("d", 120), daily("e", 0, 5), daily("f", 12, 0)],
        background_peek_briefing: Array.from({ length: 12 }, (_, i) => result(i)),
        background_get_briefing: [],
      },
    });
    const badge = page.getByRole("button", { name: /^Background/ }).locator(".count");
    await badge.getByText("9+").waitFor({ timeout: waits(15_000) });
    await page.getByRole("button", { name: /^Background/ }).click();
    const sheet = page.locator('[data-panel="background"]');
    await sheet.getByText("Every 45 min").waitFor();
    expect(await sheet.locator(".schedule").allInnerTexts()).toEqual([
      "Every 45 min",
      "Every hour",
      "Every 1.5 hours",
      "Every 2.0 hours",
      "Daily at 12:05 AM",
      "Daily at 12:00 PM",
    ]);
    await sheet.getByRole("tab", { name: "Briefing (12)" }).click();
    expect(await callsOf(page, "background_get_briefing")).toEqual([]);
    expect((await callsOf(page, "background_peek_briefing")).length).toBeGreaterThanOrEqual(2);
    await sheet.getByRole("tab", { name: "Add Task" }).click();
    expect(await sheet.getByRole("button", { name: "Save Task" }).isDisabled()).toBe(true);
    await sheet.getByRole("tab", { name: "Briefing (12)" }).click();
    await sheet.getByRole("button", { name: "Clear all" }).click();
    await sheet.getByText("No briefing results yet").waitFor();
    expect(await callsOf(page, "background_get_briefing")).toHaveLength(1);
    await sheet.getByRole("button", { name: "Close", exact: true }).click();
    await badge.waitFor({ state: "detached" });
    await page.close();
  });
});
