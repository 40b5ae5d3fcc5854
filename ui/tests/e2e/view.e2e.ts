// The conversation view's controls in Chromium, on the built page with the fake bridge and the
// fake inference server: the model menu, the banners, voice input and the narrow window.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { callsOf, openWindowPage, screenTests } from "./window";
import { systemInfo } from "../support/window-answers";
import { offShape } from "../support/fake-bridge.js";
import type { Conversation } from "../../src/lib/commandTypes";
import { waits } from "../support/waits";

const screen = screenTests();

type Control = {
  callsOf(n: string): { name: string; args: Record<string, unknown> }[];
  emit(e: string, p: unknown): void;
  handle(n: string, fn: () => unknown): void;
  listenerCount(e: string): number;
};
const calls = (page: Page, name: string) =>
  page.evaluate((n) => (window as unknown as { __fakeBridge__: Control }).__fakeBridge__.callsOf(n).length, name);

describe("conversation view", () => {
  it("model menu: power needs 16 GB, a chosen tier is stored and used, other models are offered", async () => {
    screen.ollama.requests.length = 0;
    screen.ollama.models = [{ name: "gemma4:e4b" }, { name: "gemma4:e2b" }, { name: "qwen3:8b" }];
    screen.ollama.chatTokens = ["ok"];
    const page = await openWindowPage(screen, { answers: { get_system_info: systemInfo({ ramGB: 8, ollamaPorts: [11434] }) } });
    const status = page.locator(".model-status > button");
    await status.getByText("Gemma 4", { exact: true }).waitFor({ timeout: waits(15_000) });
    await status.click();
    const menu = page.getByRole("menu");
    const power = menu.getByRole("menuitemradio", { name: /Gemma 4 Pro/ });
    await expect.poll(() => power.isDisabled()).toBe(true);
    expect(await power.getAttribute("title")).toBe("Requires 16 GB RAM (you have 8 GB)");
    expect(await power.innerText()).toContain("needs 16 GB");
    await menu.getByRole("menuitemradio", { name: "qwen3:8b" }).waitFor();
    expect(await menu.getByRole("menuitemradio", { name: /^gemma4:/ }).count()).toBe(0);

    await menu.getByRole("menuitemradio", { name: /Gemma 4 Nano/ }).click();
    await status.getByText("Gemma 4 Nano").waitFor();
    expect(await page.evaluate(() => localStorage.getItem("quor_model_overrides"))).toBe('{"chat":"fast"}');

    const input = page.getByLabel("Message Quor");
    await input.fill("hi");
    await input.press("Enter");
    await page.locator('[data-role="assistant"]').getByText("Processed locally").waitFor({ timeout: waits(15_000) });
    const sends = screen.ollama.requestsTo("/api/chat").filter((r) => (r.body as { stream?: boolean }).stream !== false);
    expect(sends.map((r) => (r.body as { model: string }).model)).toEqual(["gemma4:e2b"]);
    // The line under the input promises only what the build keeps: the cloud is reached in Cloud mode.
    expect(await page.locator(".footnote").innerText()).toBe("Quor runs locally. Your data leaves this machine only in Cloud mode.");

    // A reload keeps the choice; a custom model replaces it.
    await page.reload();
    await status.getByText("Gemma 4 Nano").waitFor({ timeout: waits(15_000) });
    await status.click();
    await menu.getByRole("menuitemradio", { name: "qwen3:8b" }).click();
    await status.getByText("qwen3:8b").waitFor();
    screen.ollama.models = [{ name: "gemma4:e4b" }];
    await page.evaluate(() => localStorage.clear());
    await page.close();
  }, waits(45_000));

  it("the model menu works from the keyboard alone: Enter opens it, the arrows move, Escape closes it", async () => {
    const page = await openWindowPage(screen);
    const status = page.locator(".model-status > button");
    await status.getByText("Gemma 4", { exact: true }).waitFor({ timeout: waits(15_000) });
    // Tab to the menu's button, as a keyboard user would.
    const onStatus = () => page.evaluate(() => document.activeElement === document.querySelector(".model-status > button"));
    for (let i = 0; i < 60 && !(await onStatus()); i++) await page.keyboard.press("Tab");
    expect(await onStatus()).toBe(true);

    const focusedItem = () => page.evaluate(() => (document.activeElement?.closest('[role="menu"]') ? document.activeElement.textContent : null));
    await page.keyboard.press("Enter");
    const menu = page.getByRole("menu", { name: "Model" });
    await menu.waitFor();
    expect(await status.getAttribute("aria-expanded")).toBe("true");
    const items = await menu.locator('[role^="menuitem"]:not([disabled])').allTextContents();
    expect(items.length).toBeGreaterThan(3);
    expect(await focusedItem()).toBe(items[0]);
    await page.keyboard.press("ArrowDown");
    expect(await focusedItem()).toBe(items[1]);
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowUp");
    expect(await focusedItem()).toBe(items[items.length - 1]);
    expect(items[items.length - 1]).toBe("Open full settings");
    await page.keyboard.press("Home");
    expect(await focusedItem()).toBe(items[0]);

    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    expect(await onStatus()).toBe(true);
    expect(await status.getAttribute("aria-expanded")).toBe("false");

    // Open again, and a click outside closes it.
    await page.keyboard.press("Enter");
    await menu.waitFor();
    await page.locator("section.conversation h1").click();
    await menu.waitFor({ state: "detached" });
    await page.close();
  }, waits(45_000));

  const listed = (count: number) =>
    Array.from({ length: count }, (_, i) => ({ id: "c" + i, title: "Conversation number " + (i + 1), createdAt: "2026-01-02T03:04:05.000Z", updatedAt: "2026-01-02T03:04:05.000Z" }));

  it.each([
    { width: 800, height: 600, conversations: 0, label: "no" },
    { width: 800, height: 600, conversations: 40, label: "many" },
    { width: 1280, height: 800, conversations: 0, label: "no" },
    { width: 1280, height: 800, conversations: 40, label: "many" },
  ])("the model menu lies inside a $width × $height window with $label conversations, every item clickable", async ({ width, height, conversations }) => {
    const page = await openWindowPage(screen, {
      viewport: { width, height },
      answers: { conversations_list: listed(conversations), // One record for every id: without an id of its own it keeps each listed row's.
      conversations_get: offShape<Conversation>({ messages: "[]", createdAt: "2026-01-02T03:04:05.000Z" }) },
    });
    const status = page.locator(".model-status > button");
    await status.getByText("Gemma 4", { exact: true }).waitFor({ timeout: waits(15_000) });
    await expect.poll(() => page.locator("nav.sidebar li").count()).toBe(conversations);
    // With many conversations the button is further down the scrolling sidebar.
    await status.scrollIntoViewIfNeeded();
    await status.click();
    const menu = page.getByRole("menu", { name: "Model" });
    await menu.waitFor();
    const box = (await menu.boundingBox())!;
    expect(box.x).toBeGreaterThanOrEqual(0);
    expect(box.y).toBeGreaterThanOrEqual(0);
    expect(box.x + box.width).toBeLessThanOrEqual(width);
    expect(box.y + box.height).toBeLessThanOrEqual(height);
    const items = menu.locator('[role^="menuitem"]:not([disabled])');
    const count = await items.count();
    expect(count).toBeGreaterThanOrEqual(6);
    for (let i = 0; i < count; i++) {
      // A trial click scrolls the item into the menu's view and checks that nothing covers it.
      await items.nth(i).click({ trial: true, timeout: waits(2_000) });
      const item = (await items.nth(i).boundingBox())!;
      expect(item.y + item.height).toBeLessThanOrEqual(height);
      expect(await items.nth(i).evaluate((e) => e.scrollWidth <= e.clientWidth + 1)).toBe(true);
    }
    await menu.getByRole("menuitemradio", { name: "Plan" }).click();
    await menu.getByRole("menuitemradio", { name: /Gemma 4 Nano/ }).click();
    await status.getByText("Gemma 4 Nano").waitFor();
    // The chosen tier is stored: the next test starts from the default again.
    await page.evaluate(() => localStorage.clear());
    await page.close();
  }, waits(45_000));

  it("the sidebar's buttons stay in two equal columns with a count on Background", async () => {
    const page = await openWindowPage(screen, { viewport: { width: 800, height: 600 }, answers: { background_peek_briefing: Array.from({ length: 12 }, (_, i) => ({ task_id: "r" + i, task_name: "Run", timestamp: "2026-01-01T00:00:00Z", success: true, summary: "ok", details: [] })) } });
    await page.locator(".panel-buttons .count").getByText("9+").waitFor({ timeout: waits(15_000) });
    const boxes = await page.locator(".panel-buttons > *").evaluateAll((all) => all.map((e) => e.getBoundingClientRect().toJSON() as DOMRect));
    expect(boxes.length).toBe(6);
    const grid = (await page.locator(".panel-buttons").boundingBox())!;
    for (let i = 0; i < boxes.length; i += 2) {
      const [left, right] = [boxes[i], boxes[i + 1]];
      expect(left.x).toBeCloseTo(grid.x, 0);
      expect(right.width).toBeCloseTo(left.width, 0);
      expect(right.y).toBeCloseTo(left.y, 0);
      expect(right.x + right.width).toBeLessThanOrEqual(grid.x + grid.width + 0.5);
    }
    await page.close();
  }, waits(45_000));

  it("on a 2560 px window an answer keeps a reading width; focus a menu or dialog gives itself after a click shows its ring", async () => {
    const tokens = screen.ollama.chatTokens;
    screen.ollama.chatTokens = [Array.from({ length: 120 }, (_, i) => "word" + i).join(" ")];
    const page = await openWindowPage(screen, { viewport: { width: 2560, height: 1200 } });
    const input = page.getByLabel("Message Quor");
    await input.fill("a long answer please");
    await input.press("Enter");
    const answer = page.locator('[data-role="assistant"]').last();
    await answer.getByText("Processed locally").waitFor({ timeout: 15_000 });
    // Characters per line: the answer's width over the width of its average character.
    const perLine = await answer.evaluate((bubble) => {
      const probe = document.createElement("span");
      probe.textContent = "word12 ".repeat(20);
      probe.style.cssText = "position: absolute; white-space: nowrap; visibility: hidden";
      bubble.append(probe);
      const charWidth = probe.getBoundingClientRect().width / probe.textContent.length;
      probe.remove();
      return bubble.getBoundingClientRect().width / charWidth;
    });
    expect(perLine).toBeLessThan(110);
    expect(perLine).toBeGreaterThan(50);

    const ring = () => page.evaluate(() => {
      const a = document.activeElement as HTMLElement | null;
      return a ? { what: a.getAttribute("role") ?? a.tagName, text: a.textContent?.trim().slice(0, 30), outline: getComputedStyle(a).outlineStyle } : null;
    });
    await page.locator(".model-status > button").click();
    await page.getByRole("menu").waitFor();
    await expect.poll(async () => (await ring())?.what).toMatch(/^menuitem/);
    expect((await ring())?.outline).not.toBe("none");
    await page.keyboard.press("Escape");
    await page.locator("nav.sidebar .panel-buttons").getByRole("button", { name: "Settings" }).click();
    await page.locator('[role="dialog"][data-panel="settings"]').waitFor();
    await expect.poll(async () => (await ring())?.what).toBe("BUTTON");
    expect((await ring())?.outline).not.toBe("none");
    screen.ollama.chatTokens = tokens;
    await page.close();
  }, 45_000);

  // QUOR_SCREENSHOTS names a folder to keep the screens in, for a look by eye.
  it.each([
    ["at the window's narrowest", false, "header-800.png"],
    ["with the Canvas open", true, "header-canvas.png"],
  ])("the conversation's title stays readable %s, the tools wrapping under it", async (_, canvas, file) => {
    const page = await openWindowPage(screen, { viewport: { width: 800, height: 600 } });
    screen.ollama.chatTokens = ["ok"];
    const input = page.getByLabel("Message Quor");
    await input.fill("Plan a week of dinners for a family of four on a budget");
    await input.press("Enter");
    await page.locator('[data-role="assistant"]').getByText("ok").waitFor({ timeout: waits(15_000) });
    if (canvas) {
      await page.getByRole("button", { name: "Canvas" }).click();
      await page.locator("aside.canvas").waitFor();
    }
    if (process.env.QUOR_SCREENSHOTS) await page.screenshot({ path: `${process.env.QUOR_SCREENSHOTS}/${file}` });
    const title = page.locator("section.conversation header h1");
    expect(await title.textContent()).toBe("Plan a week of dinners for a family of four on a b");
    const box = (await title.boundingBox())!;
    expect(box.width).toBeGreaterThanOrEqual(120);
    // Whole, or cut with an ellipsis where it is wider than the space it has.
    expect(await title.evaluate((h) => getComputedStyle(h).textOverflow)).toBe("ellipsis");
    // Every tool is still inside the header, under the title where they do not fit beside it.
    const header = (await page.locator("section.conversation header").boundingBox())!;
    const tools = (await page.locator(".header-tools").boundingBox())!;
    expect(tools.x + tools.width).toBeLessThanOrEqual(header.x + header.width + 1);
    expect(tools.y + tools.height).toBeLessThanOrEqual(header.y + header.height + 1);
    await page.close();
  }, waits(45_000));

  it("with the Canvas open in a window of middle width the sidebar gives way, and a table's words stay whole", async () => {
    const page = await openWindowPage(screen, { viewport: { width: 800, height: 600 } });
    screen.ollama.chatTokens = ["| File | Size | Modified |\n|---|---|---|\n| quarterlyreportfinal.pdf | 2.4 MB | yesterday |\n| notes.txt | 3 KB | today |\n"];
    const input = page.getByLabel("Message Quor");
    await input.fill("list my files");
    await input.press("Enter");
    await page.locator('[data-role="assistant"] table').waitFor({ timeout: waits(15_000) });
    await page.getByRole("button", { name: "Canvas" }).click();
    await page.locator("aside.canvas").waitFor();
    await page.locator("nav.sidebar").waitFor({ state: "detached" });
    const column = (await page.locator("section.conversation").boundingBox())!;
    expect(column.width).toBeGreaterThanOrEqual(400);
    // Each word of each cell on one line: a word broken letter by letter ("Si ze") takes two.
    const broken = await page.locator('[data-role="assistant"] th, [data-role="assistant"] td').evaluateAll((cells) =>
      cells.flatMap((cell) => {
        const text = cell.firstChild;
        if (!text || text.nodeType !== Node.TEXT_NODE) return ["no text in " + cell.outerHTML];
        return Array.from((text.textContent ?? "").matchAll(/\S+/g)).flatMap((word) => {
          const range = document.createRange();
          range.setStart(text, word.index);
          range.setEnd(text, word.index + word[0].length);
          const tops = new Set(Array.from(range.getClientRects()).map((r) => Math.round(r.top)));
          return tops.size === 1 ? [] : [word[0]];
        });
      }),
    );
    expect(broken).toEqual([]);
    // The sidebar is still at hand, over the page.
    await page.getByRole("button", { name: "Toggle sidebar" }).click();
    await page.locator("nav.sidebar").waitFor();
    await page.getByTestId("scrim").click({ position: { x: 700, y: 300 } });
    await page.locator("nav.sidebar").waitFor({ state: "detached" });
    // Closing the Canvas brings the sidebar back beside the conversation.
    await page.getByRole("button", { name: "Close Canvas" }).click();
    await page.locator("nav.sidebar").waitFor();
    await page.close();
  }, waits(45_000));

  it("update banner installs once per click, returns after a failure; warning and local failure banners", async () => {
    const page = await openWindowPage(screen, { answers: { check_ollama_warning: "0.21.0" } });
    await page.getByText("Ollama 0.21.0 has a Metal bug on M5. Fix:").waitFor({ timeout: waits(15_000) });
    expect(await page.locator(".version-warning code").innerText()).toBe("brew pin ollama");
    await page.locator(".version-warning").getByRole("button", { name: "Dismiss" }).click();
    await page.locator(".version-warning").waitFor({ state: "detached" });

    await page.evaluate(() => {
      const w = window as unknown as { __fakeBridge__: Control; __finishInstall?: (v: unknown) => void };
      w.__fakeBridge__.handle(
        "install_update",
        () =>
          new Promise((_, reject) => {
            w.__finishInstall = reject;
          }),
      );
    });
    await expect.poll(() => page.evaluate(() => (window as unknown as { __fakeBridge__: { listenerCount(e: string): number } }).__fakeBridge__.listenerCount("update-available"))).toBe(1);
    await page.evaluate(() => (window as unknown as { __fakeBridge__: Control }).__fakeBridge__.emit("update-available", "1.4.0"));
    const banner = page.getByRole("button", { name: "✦ Quor 1.4.0 is ready — click to update" });
    await banner.click();
    const installing = page.getByRole("button", { name: "Installing…" });
    await installing.click();
    await installing.click();
    expect(await calls(page, "install_update")).toBe(1);
    await page.evaluate(() => (window as unknown as { __finishInstall: (v: unknown) => void }).__finishInstall("No update available"));
    await banner.waitFor();

    // With the version warning the model test reports the Metal problem: its reason is shown, and
    // "Try anyway" clears it.
    const failure = page.locator(".local-failure");
    await failure.getByText("metal_compat").waitFor({ timeout: waits(15_000) });
    await page.locator(".model-status").getByText("Model unavailable").waitFor();
    await failure.getByRole("button", { name: "Try anyway" }).click();
    await failure.waitFor({ state: "detached" });
    await page.locator(".model-status").getByText("Gemma 4", { exact: true }).waitFor();
    await page.close();
  }, waits(45_000));

  it("voice input fills the input with final and interim text and reports a denied microphone", async () => {
    const page = await openWindowPage(screen, {
      init: () => {
      type Handler = ((e: unknown) => void) | null;
      class FakeRecognition {
        continuous = false;
        interimResults = false;
        lang = "";
        maxAlternatives = 0;
        onresult: Handler = null;
        onerror: Handler = null;
        onend: Handler = null;
        start() {
          (window as unknown as { __rec: FakeRecognition }).__rec = this;
        }
        stop() {
          this.onend?.({});
        }
        abort() {}
      }
      (window as unknown as Record<string, unknown>).SpeechRecognition = FakeRecognition;
      (window as unknown as Record<string, unknown>).webkitSpeechRecognition = FakeRecognition;
      },
    });
    const mic = page.getByRole("button", { name: "Voice input" });
    await mic.click();
    await expect.poll(() => page.evaluate(() => document.body.dataset.emotion)).toBe("listening");
    const settings = await page.evaluate(() => {
      const r = (window as unknown as { __rec: Record<string, unknown> }).__rec;
      return [r.continuous, r.interimResults, r.lang, r.maxAlternatives];
    });
    expect(settings).toEqual([true, true, "en-US", 1]);
    await page.evaluate(() => {
      const r = (window as unknown as { __rec: { onresult(e: unknown): void } }).__rec;
      const result = (text: string, isFinal: boolean) => Object.assign([{ transcript: text, confidence: 1 }], { isFinal });
      r.onresult({ resultIndex: 0, results: [result("turn on", true), result(" dark mo", false)] });
    });
    const input = page.getByLabel("Message Quor");
    await expect.poll(() => input.inputValue()).toBe("turn on  dark mo");
    await page.getByRole("button", { name: "Stop listening" }).click();
    await expect.poll(() => page.evaluate(() => document.body.dataset.emotion)).toBe("idle");

    await page.getByRole("button", { name: "Voice input" }).click();
    await page.evaluate(() => (window as unknown as { __rec: { onerror(e: unknown): void } }).__rec.onerror({ error: "not-allowed" }));
    await expect.poll(() => input.inputValue()).toBe("Microphone access denied. Enable it in System Settings → Privacy → Microphone.");
    await page.close();
  }, waits(30_000));

  it("a web view without speech recognition, as the window's, dictates through voice_dictate", async () => {
    const page = await openWindowPage(screen, {
      answers: { voice_dictate: "  dim the lights  " },
      init: () => {
        delete (window as unknown as Record<string, unknown>).SpeechRecognition;
        delete (window as unknown as Record<string, unknown>).webkitSpeechRecognition;
      },
    });
    await page.getByRole("button", { name: "Voice input" }).click();
    const input = page.getByLabel("Message Quor");
    await expect.poll(() => input.inputValue()).toBe("dim the lights");
    expect((await callsOf(page, "voice_dictate")).map((c) => c.args)).toEqual([{ durationSecs: 10 }]);
    await page.close();

    const failing = await openWindowPage(screen, {
      failures: { voice_dictate: "Command voice_dictate failed: no input device" },
      init: () => {
        delete (window as unknown as Record<string, unknown>).SpeechRecognition;
        delete (window as unknown as Record<string, unknown>).webkitSpeechRecognition;
      },
    });
    await failing.getByRole("button", { name: "Voice input" }).click();
    await expect.poll(() => failing.getByLabel("Message Quor").inputValue()).toBe("Dictation failed. Check microphone permissions.");
    await failing.getByRole("button", { name: "Voice input" }).waitFor();
    await failing.close();
  }, waits(30_000));

  it("in a narrow window the sidebar is an overlay that a tap outside or a selection hides", async () => {
    const stored = [
      { id: "b", title: "Second talk", createdAt: "2026-12-02T10:00:00Z", updatedAt: "2026-12-02T10:00:00Z" },
      { id: "a", title: "First talk", createdAt: "2026-12-01T10:00:00Z", updatedAt: "2026-12-01T10:00:00Z" },
    ];
    // A conversation whose record cannot be read is still listed, without messages.
    const page = await openWindowPage(screen, {
      answers: { conversations_list: stored },
      failures: { conversations_get: "Query error: busy" },
      viewport: { width: 600, height: 800 },
    });
    const sidebar = page.locator(".sidebar");
    await page.locator(".chat.narrow").waitFor({ timeout: waits(15_000) });
    expect(await sidebar.count()).toBe(0);
    expect(await page.getByRole("button", { name: "Capabilities", exact: true }).count()).toBe(0);
    await page.getByRole("button", { name: "Toggle sidebar" }).click();
    await sidebar.waitFor();
    await page.getByTestId("scrim").click({ position: { x: 580, y: 400 } });
    await sidebar.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Toggle sidebar" }).click();
    await sidebar.getByRole("button", { name: "First talk", exact: true }).click();
    await sidebar.waitFor({ state: "detached" });
    expect(await page.locator("header h1").innerText()).toBe("First talk");

    await page.setViewportSize({ width: 1200, height: 800 });
    await sidebar.waitFor();
    expect(await page.getByRole("button", { name: "Capabilities", exact: true }).count()).toBe(2);
    await page.close();
  }, waits(30_000));

  // An engine may size a short message's bubble to its narrowest (the Mac's and the Linux window's
  // web view do): the time must stay one line there, as everywhere.
  it.each([
    ["as wide as it needs", ""],
    ["at its narrowest", ".bubble.user { width: min-content; }"],
  ])("a user bubble's time keeps to one line %s", async (_, narrowest) => {
    const messages = ["hi", "👍", "word ".repeat(80)].map((content, i) => ({ id: "m" + i, role: "user", content, timestamp: "2026-01-02T21:16:05.000Z" }));
    const page = await openWindowPage(screen, {
      viewport: { width: 800, height: 600 },
      answers: {
        conversations_list: [{ id: "c", title: "Times", createdAt: "2026-01-02T03:04:05.000Z", updatedAt: "2026-01-02T03:04:05.000Z" }],
        conversations_get: { id: "c", title: "Times", messages: JSON.stringify(messages), createdAt: "2026-01-02T03:04:05.000Z", updatedAt: "2026-01-02T03:04:05.000Z" },
      },
    });
    await expect.poll(() => page.locator('[data-role="user"] time').count(), { timeout: waits(15_000) }).toBe(3);
    if (narrowest) await page.addStyleTag({ content: narrowest });
    const lines = await page.evaluate(() =>
      Array.from(document.querySelectorAll('[data-role="user"] time')).map((time) => {
        const range = document.createRange();
        range.selectNodeContents(time);
        return { text: time.textContent, lines: new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top))).size };
      }),
    );
    for (const line of lines) expect(line, line.text ?? "").toMatchObject({ lines: 1 });
    expect(lines[0].text).toMatch(/^\d\d:\d\d/);
    await page.close();
  });

  // How much of a glyph's box is in colour: the share of its pixels whose channels differ by more
  // than 60 (grey, white and the dark bubble differ by far less).
  const colourShare = async (page: Page, text: string): Promise<number> => {
    const box = await page.evaluate((wanted) => {
      const md = document.querySelector('[data-role="assistant"] .md')!;
      const walker = document.createTreeWalker(md, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const at = node.textContent!.indexOf(wanted);
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + wanted.length);
        const r = range.getBoundingClientRect();
        return { x: r.x, y: r.y, width: r.width, height: r.height };
      }
      return null;
    }, text);
    expect(box, text).not.toBeNull();
    const png = await page.screenshot({ clip: box! });
    return page.evaluate(async (data) => {
      const image = new Image();
      image.src = "data:image/png;base64," + data;
      await image.decode();
      const canvas = document.createElement("canvas");
      [canvas.width, canvas.height] = [image.width, image.height];
      const context = canvas.getContext("2d")!;
      context.drawImage(image, 0, 0);
      const pixels = context.getImageData(0, 0, image.width, image.height).data;
      let coloured = 0;
      for (let i = 0; i < pixels.length; i += 4) {
        if (Math.max(pixels[i], pixels[i + 1], pixels[i + 2]) - Math.min(pixels[i], pixels[i + 1], pixels[i + 2]) > 60) coloured++;
      }
      return coloured / (pixels.length / 4);
    }, png.toString("base64"));
  };

  it("the four-person family and the family sign draw in colour, as the other emoji do, and the sequence stays whole", async () => {
    const family = "\u{1F468}\u200D\u{1F469}\u200D\u{1F467}\u200D\u{1F466}";
    screen.ollama.chatTokens = [`Family ${family} sign \u{1F46A} smile \u{1F600} coder \u{1F468}\u200D\u{1F4BB} sun \u2600 end`];
    const page = await openWindowPage(screen);
    await page.getByLabel("Message Quor").fill("family");
    await page.getByLabel("Message Quor").press("Enter");
    const answer = page.locator('[data-role="assistant"]').last();
    await answer.getByText("Processed locally").waitFor({ timeout: waits(15_000) });
    // The text is the sequence as written: nothing split it or put anything between its parts.
    expect(await answer.locator(".md").innerText()).toContain(`Family ${family} sign`);
    await page.evaluate(() => document.fonts.ready);
    const smile = await colourShare(page, "\u{1F600}");
    expect(smile).toBeGreaterThan(0.2);
    for (const emoji of [family, "\u{1F46A}", "\u{1F468}\u200D\u{1F4BB}"]) expect(await colourShare(page, emoji), emoji).toBeGreaterThan(0.2);
    // A sign on its own keeps its one colour.
    expect(await colourShare(page, "\u2600")).toBeLessThan(0.02);
    await page.close();
  }, waits(30_000));
});
