// What a fresh start shows from its first frame: an init script plants a MutationObserver before
// the page's own scripts, and every state of the document that could be painted is named (the
// splash, a first-run screen, the chat, or nothing yet). The chat never shows before the first-run
// screens nor between them; a passed start goes from the splash to the chat.
import { beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { FakeOllama } from "../support/fake-ollama";
import { openWindowPage, screenTests, type WindowPageOptions } from "./window";
import { waits } from "../support/waits";

const screen = screenTests();

beforeEach(() => {
  screen.ollama.version = "0.20.3";
  screen.ollama.models = [{ name: "gemma4:e4b" }, { name: "gemma4:e2b" }];
});

// Planted before the page's scripts: names each state of the document as it changes, once per
// change of name. A first-run screen covers whatever lies beneath it, so it is named first.
function recordScreens() {
  const seen: string[] = [];
  (window as unknown as { __screens__: string[] }).__screens__ = seen;
  const name = (): string => {
    const cover = document.querySelector(".firstrun");
    if (cover) {
      const kind = cover.getAttribute("data-setup") ? "setup" : cover.classList.contains("onboarding") ? "tour" : cover.classList.contains("permissions") ? "permissions" : "cover";
      return `firstrun:${kind}`;
    }
    if (document.querySelector(".splash")) return "splash";
    // The chat drawn but kept out of sight (visibility hidden) shows nothing of itself.
    const chat = document.querySelector(".chat");
    if (chat && getComputedStyle(chat.querySelector(".conversation") ?? chat).visibility !== "hidden") return "chat";
    return "blank";
  };
  const note = () => {
    const now = name();
    if (seen[seen.length - 1] !== now) seen.push(now);
  };
  new MutationObserver(note).observe(document, { childList: true, subtree: true, attributes: true });
  note();
}

const screensOf = (page: Page): Promise<string[]> => page.evaluate(() => (window as unknown as { __screens__: string[] }).__screens__.slice());

// A fresh start: storage holds only `storage`, the start-up screens run, the recorder is planted.
function freshStart(options: WindowPageOptions, storage: Record<string, string>): Promise<Page> {
  return openWindowPage(screen, {
    firstRun: true,
    ...options,
    initScripts: [`localStorage.clear(); for (const [k, v] of Object.entries(${JSON.stringify(storage)})) localStorage.setItem(k, v);`, `(${recordScreens.toString()})();`],
  });
}

// The names up to and including the last first-run screen: nothing of the chat may be among them.
function beforeLastScreen(names: string[]): string[] {
  const last = names.map((n) => n.startsWith("firstrun:")).lastIndexOf(true);
  return names.slice(0, last + 1);
}

const missing = { check_permissions: { full_disk_access: false, screen_recording: true, accessibility: true, microphone: false } };
const STARTS = 5;

describe("a fresh start's first frames", () => {
  it("a first run goes from the splash through the set-up check to the tour and then the permissions screen, never by the chat", async () => {
    for (let start = 0; start < STARTS; start++) {
      const page = await freshStart({ answers: missing }, {});
      await page.getByText("Meet Quor").waitFor({ timeout: waits(15_000) });
      await page.getByRole("button", { name: "Skip intro" }).click();
      await page.getByText("Set up Quor").waitFor();
      const names = await screensOf(page);
      expect(beforeLastScreen(names), names.join(" → ")).not.toContain("chat");
      expect(names.slice(0, 2), names.join(" → ")).toEqual(["blank", "splash"]);
      expect(names[names.length - 1]).toBe("firstrun:permissions");
      await page.close();
    }
  }, waits(120_000));

  it("with the server down the set-up screen comes with no chat before it", async () => {
    // A port where nothing listens: a server of ours that has stopped.
    const gone = new FakeOllama();
    await gone.start();
    await gone.stop();
    for (let start = 0; start < STARTS; start++) {
      const page = await freshStart({ answers: missing, ollamaUrl: gone.url }, {});
      await page.locator('[data-setup="not_installed"]').waitFor({ timeout: waits(15_000) });
      const names = await screensOf(page);
      expect(names, names.join(" → ")).not.toContain("chat");
      await page.close();
    }
  }, waits(120_000));

  it("a start that passed them all goes from the splash to the chat, with nothing between", async () => {
    const page = await openWindowPage(screen, { initScripts: [`(${recordScreens.toString()})();`] });
    await page.getByLabel("Message Quor").waitFor({ timeout: waits(15_000) });
    const names = await screensOf(page);
    expect(names.filter((n) => n !== "firstrun:cover"), names.join(" → ")).toEqual(["blank", "splash", "chat"]);
    await page.close();
  });

  it("after the tour, a start with a permission missing goes from the splash to the permissions screen", async () => {
    for (let start = 0; start < STARTS; start++) {
      const page = await freshStart({ answers: missing }, { quor_onboarding_complete: "true" });
      await page.getByText("Set up Quor").waitFor({ timeout: waits(15_000) });
      const names = await screensOf(page);
      expect(beforeLastScreen(names), names.join(" → ")).not.toContain("chat");
      await page.close();
    }
  }, waits(120_000));
});
