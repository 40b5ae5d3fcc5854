// The command palette, the capabilities view and voice wake on the built start page: inside the
// window with the fake bridge, and once in a plain Linux browser; voice wake with a recognizer
// scripted by the test in place of the web view's.
import { describe, expect, it, onTestFinished } from "vitest";
import type { Page } from "playwright-core";
import { answerFixedAddress, callsOf, openWindowPage, screenTests, skipFirstRun } from "./window";
import { waits } from "../support/waits";

// Nothing of the maker's service is reachable: the page's calls to it fail at once.
const screen = screenTests(async () => ({ NEXT_PUBLIC_QUOR_API: "http://127.0.0.1:9" }));

const palette = (page: Page) => page.getByRole("dialog", { name: "Command palette" });
const options = (page: Page) => palette(page).getByRole("option");
const selectedEntry = (page: Page) => palette(page).locator('[role="option"][aria-selected="true"]').getAttribute("data-entry");
const query = (page: Page) => new URL(page.url()).searchParams;

async function ready(page: Page) {
  await page.getByLabel("Message Quor").waitFor({ timeout: waits(15_000) });
}

describe("command palette", () => {
  it("Ctrl+K and ⌘K toggle it; 18 entries in their groups; filtering; Down stops at the end; Enter with no match does nothing", async () => {
    const page = await openWindowPage(screen);
    await ready(page);
    await page.keyboard.press("Control+k");
    await palette(page).waitFor();
    expect(await options(page).count()).toBe(18);
    expect(await palette(page).locator(".palette-group").allTextContents()).toEqual(["Actions", "Navigation", "Settings"]);
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Search commands");
    expect(await selectedEntry(page)).toBe("new-chat");
    // QUOR_SCREENSHOTS names a folder to keep the screens in, for a look by eye.
    if (process.env.QUOR_SCREENSHOTS) await page.screenshot({ path: `${process.env.QUOR_SCREENSHOTS}/palette.png` });

    const field = palette(page).getByLabel("Search commands");
    await field.fill("QUOR");
    expect(await options(page).allTextContents()).toHaveLength(3);
    await field.fill("voice");
    expect(await options(page).locator(".palette-label").allTextContents()).toEqual(["Voice settings"]);
    await field.fill("");
    for (let i = 0; i < 20; i++) await page.keyboard.press("ArrowDown");
    expect(await selectedEntry(page)).toBe("channel-settings");
    await field.fill("nothing like this");
    await palette(page).getByText("No commands found").waitFor();
    await page.keyboard.press("Enter");
    expect(await palette(page).isVisible()).toBe(true);
    expect(query(page).get("panel")).toBeNull();

    await page.keyboard.press("Meta+k");
    await palette(page).waitFor({ state: "detached" });
    await page.keyboard.press("Meta+k");
    await palette(page).waitFor();
    expect(await palette(page).getByLabel("Search commands").inputValue()).toBe("");
    await page.keyboard.press("Control+k");
    await palette(page).waitFor({ state: "detached" });
    // The header's button opens it too; a click beside it closes it.
    await page.getByRole("button", { name: "Command palette" }).click();
    await palette(page).waitFor();
    await page.getByTestId("palette-scrim").click({ position: { x: 5, y: 5 } });
    await palette(page).waitFor({ state: "detached" });
    await page.close();
  }, waits(45_000));

  it("each entry does what the chat's action table says", async () => {
    const page = await openWindowPage(screen);
    await ready(page);
    const input = page.getByLabel("Message Quor");
    const panels: [string, string, string | null][] = [
      ["capabilities", "capabilities", null],
      ["background-tasks", "background", null],
      ["dating", "dating", null],
      ["improvement", "improvement", null],
      ["settings", "settings", null],
      ["cloud-config", "settings", "connection"],
      ["messages-settings", "settings", "messaging"],
      ["voice-settings", "settings", "voice"],
      ["tool-permissions", "settings", "permissions"],
      ["remote-settings", "settings", "remote"],
      ["channel-settings", "settings", "channels"],
    ];
    const texts: [string, string][] = [
      ["edit-code", "Edit my code: "],
      ["run-command", "Run command: "],
      ["git-status", "What's the git status?"],
      ["search-code", "Search my code for: "],
      ["read-file", "Read file: "],
      ["memory", "What do you remember about me?"],
    ];
    const run = async (id: string, byKeyboard: boolean) => {
      await page.keyboard.press("Control+k");
      await palette(page).waitFor();
      if (byKeyboard) {
        const label = await palette(page).locator(`[data-entry="${id}"] .palette-label`).textContent();
        await palette(page).getByLabel("Search commands").fill(label!);
        expect(await selectedEntry(page)).toBe(id);
        await page.keyboard.press("Enter");
      } else {
        await palette(page).locator(`[data-entry="${id}"]`).click();
      }
      await palette(page).waitFor({ state: "detached" });
    };
    let keyboard = false;
    for (const [id, panel, tab] of panels) {
      await run(id, (keyboard = !keyboard));
      await page.locator(`[data-panel="${panel}"]`).waitFor();
      expect([query(page).get("panel"), query(page).get("settings")], id).toEqual([panel, tab]);
      await page.keyboard.press("Escape");
      await page.locator(`[data-panel="${panel}"]`).waitFor({ state: "detached" });
    }
    for (const [id, text] of texts) {
      await run(id, (keyboard = !keyboard));
      // The action runs once the palette has gone, a tick after it detaches.
      await expect.poll(() => input.inputValue(), { message: id }).toBe(text);
      await expect.poll(() => page.evaluate(() => document.activeElement?.hasAttribute("data-quor-input")), { message: id }).toBe(true);
    }
    // Nothing was sent by the text actions.
    expect(await page.locator('[data-role="user"]').count()).toBe(0);
    await run("new-chat", true);
    await expect.poll(async () => (await callsOf(page, "conversations_save")).map((c) => c.args.title)).toEqual(["New conversation"]);
    await expect.poll(() => page.evaluate(() => document.activeElement?.hasAttribute("data-quor-input"))).toBe(true);
    await page.close();
  }, waits(60_000));
});

describe("capabilities view", () => {
  it("in the window lists all 65 tools; Family pressed twice shows all; Pomodoro is sent after 50 ms and the view closes", async () => {
    screen.ollama.chatTokens = ["On it"];
    const page = await openWindowPage(screen, { path: "/?panel=capabilities" });
    const view = page.locator('[data-panel="capabilities"]');
    await view.getByRole("tab", { name: "All Tools (65)" }).waitFor({ timeout: waits(15_000) });
    const cards = view.locator(".capabilities-card");
    expect(await cards.count()).toBe(37);
    if (process.env.QUOR_SCREENSHOTS) await page.screenshot({ path: `${process.env.QUOR_SCREENSHOTS}/capabilities.png` });
    const family = view.getByRole("button", { name: /Family/ });
    await family.click();
    expect(await cards.count()).toBe(3);
    await family.click();
    expect(await cards.count()).toBe(37);

    const text = "Start a Pomodoro: set a 25-minute work timer. When it's done, I should take a 5-minute break. Notify me at the end.";
    // When the user's message appears, against when the preset was pressed.
    await page.evaluate(() => {
      const w = window as unknown as { __seen: { at: number }[] };
      w.__seen = [];
      new MutationObserver(() => {
        if (document.querySelector('[data-role="user"]') && w.__seen.length === 0) w.__seen.push({ at: performance.now() });
      }).observe(document.body, { childList: true, subtree: true });
    });
    const clickedAt = await view.getByRole("button", { name: /Pomodoro/ }).evaluate((b) => {
      (b as HTMLButtonElement).click();
      return performance.now();
    });
    await view.waitFor({ state: "detached" });
    await page.locator('[data-role="user"]').getByText(text).waitFor({ timeout: waits(10_000) });
    const sentAt = await page.evaluate(() => (window as unknown as { __seen: { at: number }[] }).__seen[0]!.at);
    expect(sentAt - clickedAt).toBeGreaterThanOrEqual(45);
    expect(query(page).get("panel")).toBeNull();
    await page.close();
  }, waits(45_000));

  it("in a Linux browser outside the window it leaves out the macOS-only tools: All Tools (59)", async () => {
    const page = await screen.browser.context.newPage();
    // Outside the window the set-up is checked: the fake server at the fixed address passes it.
    const version = screen.ollama.version;
    screen.ollama.version = "0.20.3";
    onTestFinished(() => void (screen.ollama.version = version));
    await answerFixedAddress(page, screen.ollama.url);
    await skipFirstRun(page);
    await page.goto(screen.site.url + "/?panel=capabilities");
    expect(await page.evaluate(() => navigator.userAgent)).toContain("Linux");
    const view = page.locator('[data-panel="capabilities"]');
    const tab = view.getByRole("tab", { name: "All Tools (59)" });
    await tab.waitFor({ timeout: waits(15_000) });
    await tab.click();
    expect(await view.locator(".capabilities-tools li").count()).toBe(59);
    expect(await view.locator('[data-tool="send_imessage"]').count()).toBe(0);
    await page.close();
  }, waits(45_000));
});

describe("voice wake", () => {
  // A recognizer the test speaks through, in place of the web view's.
  const withRecognizer = () => {
    type Handler = ((e: unknown) => void) | null;
    class ScriptedRecognition {
      continuous = false;
      interimResults = false;
      lang = "";
      maxAlternatives = 0;
      onresult: Handler = null;
      onerror: Handler = null;
      onend: Handler = null;
      running = false;
      constructor() {
        const w = window as unknown as { __recognizers?: ScriptedRecognition[] };
        (w.__recognizers ??= []).push(this);
      }
      start() {
        if (this.running) throw new Error("InvalidStateError");
        this.running = true;
      }
      stop() {
        setTimeout(() => {
          this.running = false;
          this.onend?.({});
        }, 0);
      }
      abort() {}
    }
    (window as unknown as Record<string, unknown>).SpeechRecognition = ScriptedRecognition;
    // The badge's life as the page's own clock saw it: on a busy machine it can come and go
    // between two looks from the test.
    const badges: { text: string | null; role: string | null; shown: number; gone?: number }[] = [];
    (window as unknown as { __badges: typeof badges }).__badges = badges;
    const isBadge = (node: Node): node is HTMLElement => node instanceof HTMLElement && node.classList.contains("voicewake-badge");
    new MutationObserver((changes) => {
      for (const change of changes) {
        for (const node of change.addedNodes)
          if (isBadge(node)) badges.push({ text: node.textContent, role: node.getAttribute("role"), shown: performance.now() });
        for (const node of change.removedNodes) {
          const open = isBadge(node) && badges.find((b) => b.gone === undefined);
          if (open) open.gone = performance.now();
        }
      }
    }).observe(document, { childList: true, subtree: true });
    localStorage.setItem("quor_voicewake_config", JSON.stringify({ enabled: true, triggers: ["hey quor", "quor"] }));
  };
  const say = (page: Page, transcript: string) =>
    page.evaluate((t) => {
      const list = (window as unknown as { __recognizers: { continuous: boolean; running: boolean; onresult(e: unknown): void }[] }).__recognizers;
      // The voice-wake one: continuous with 3 alternatives, running.
      const wake = list.filter((r) => (r as unknown as { maxAlternatives: number }).maxAlternatives === 3 && r.running).pop()!;
      wake.onresult({ resultIndex: 0, results: [Object.assign([{ transcript: t }], { isFinal: false })] });
    }, transcript);
  const listening = (page: Page) =>
    page.evaluate(() =>
      ((window as unknown as { __recognizers?: { running: boolean; maxAlternatives: number }[] }).__recognizers ?? []).some(
        (r) => r.running && r.maxAlternatives === 3,
      ),
    );

  it('with "hey quor" and "quor": the command goes into the input, a double trigger uses the last, the phrase alone only focuses; the badge shows for 1.5 s', async () => {
    const page = await openWindowPage(screen, { init: withRecognizer });
    await ready(page);
    const input = page.getByLabel("Message Quor");
    const focused = () => page.evaluate(() => document.activeElement?.hasAttribute("data-quor-input"));
    await expect.poll(() => listening(page), { timeout: waits(15_000) }).toBe(true);

    await say(page, "hey quor play jazz");
    expect(await input.inputValue()).toBe("play jazz");
    expect(await focused()).toBe(true);
    // One badge, announced as a status, gone after its 1.5 s and not before.
    type Badge = { text: string; role: string; shown: number; gone?: number };
    const badges = () => page.evaluate(() => (window as unknown as { __badges: Badge[] }).__badges);
    await expect.poll(async () => (await badges()).some((b) => b.gone !== undefined), { timeout: waits(15_000) }).toBe(true);
    const [life, ...more] = await badges();
    expect(more).toEqual([]);
    expect(life).toMatchObject({ text: "✦ Listening...", role: "status" });
    // The observer stamps the badge after the task that showed it ends, so its life reads a little short.
    expect(life.gone! - life.shown).toBeGreaterThan(1400);
    expect(await page.locator('[data-role="user"]').count()).toBe(0);

    await expect.poll(() => listening(page)).toBe(true);
    await say(page, "hey quor open notes hey quor dim the lights");
    expect(await input.inputValue()).toBe("dim the lights");

    await input.fill("my own words");
    await page.getByRole("button", { name: "Command palette" }).focus();
    await expect.poll(() => listening(page)).toBe(true);
    await say(page, "hey quor");
    expect(await input.inputValue()).toBe("my own words");
    expect(await focused()).toBe(true);
    await page.close();
  }, waits(45_000));
});
