// Where focus goes in Chromium when the control that held it goes, on the built pages with the
// fake bridge: after Stop, after the Canvas is closed, after a conversation is deleted, on
// arriving at the dating page, back on the chat from there; and the Tab key's round has no stop on
// nothing.
import { beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { chatRequest, gate } from "../support/fake-ollama";
import { datingState, installDating } from "../support/fake-service";
import { ask, openWindowPage, screenTestsWithServices } from "./window";
import { waits } from "../support/waits";

const { screen, service } = screenTestsWithServices();
beforeEach(() => {
  service.requests.length = 0;
});

const line = (content: string, done = false) => ({ message: { role: "assistant", content }, done });

// What has focus: its tag and its accessible label or text, or "BODY" when nothing has.
const focused = (page: Page) =>
  page.evaluate(() => {
    const e = document.activeElement as HTMLElement | null;
    if (!e || e === document.body) return "BODY";
    return `${e.tagName} ${e.getAttribute("aria-label") ?? e.textContent?.trim() ?? ""}`;
  });

const stored = (id: string, title: string) => ({ id, title, createdAt: "2026-01-02T03:04:05.000Z", updatedAt: "2026-01-02T03:04:05.000Z" });

describe("focus kept on a control", () => {
  it("Stop hands focus to the input, and so does the answer's own end while Stop has it", async () => {
    const open = gate();
    screen.ollama.script("/api/chat", { lines: [line("First part"), line(" and the rest."), line("", true)], gate: open.promise, gateAfter: 1, for: chatRequest("user", "first") });
    screen.ollama.script("/api/chat", { lines: [line("Second"), line(" answer.")], hold: true, for: chatRequest("user", "second") });
    const page = await openWindowPage(screen);
    await ask(page, "first");
    const stop = page.getByLabel("Stop generating response");
    await page.locator('[data-role="assistant"] .md').getByText("First part").waitFor({ timeout: waits(15_000) });
    // The keyboard user's way to Stop: focus on it, then the answer ends by itself.
    await stop.focus();
    expect(await focused(page)).toBe("BUTTON Stop generating response");
    open.open();
    await stop.waitFor({ state: "detached", timeout: waits(15_000) });
    await expect.poll(() => focused(page)).toBe("TEXTAREA Message Quor");

    await ask(page, "second");
    await page.locator('[data-role="assistant"] .md').getByText("Second answer.").waitFor({ timeout: waits(15_000) });
    await stop.click();
    await stop.waitFor({ state: "detached", timeout: waits(15_000) });
    expect(await focused(page)).toBe("TEXTAREA Message Quor");
    await page.close();
  }, waits(45_000));

  it("closing the Canvas hands focus to the input", async () => {
    const page = await openWindowPage(screen);
    const toggle = page.getByRole("button", { name: "Canvas" });
    await toggle.click({ timeout: waits(15_000) });
    const close = page.getByRole("button", { name: "Close Canvas" });
    await close.focus();
    await page.keyboard.press("Enter");
    await page.locator("aside.canvas").waitFor({ state: "detached" });
    expect(await focused(page)).toBe("TEXTAREA Message Quor");
    await page.close();
  }, waits(30_000));

  it("deleting a conversation hands focus to the next one, else the one before, else to New conversation", async () => {
    const page = await openWindowPage(screen, {
      answers: {
        conversations_list: [stored("a", "Alpha"), stored("b", "Bravo"), stored("c", "Charlie")],
        conversations_delete: "deleted",
      },
      // Each stored conversation answers with its own record.
      init: () => {
        const titles: Record<string, string> = { a: "Alpha", b: "Bravo", c: "Charlie" };
        (window as unknown as { __fakeBridge__: { handle(n: string, fn: (a: { id: string }) => unknown): void } }).__fakeBridge__.handle("conversations_get", ({ id }) => ({
          id,
          title: titles[id],
          messages: "[]",
          createdAt: "2026-01-02T03:04:05.000Z",
          updatedAt: "2026-01-02T03:04:05.000Z",
        }));
      },
    });
    const rows = page.locator("nav.sidebar .conversation-list li");
    await expect.poll(() => rows.count(), { timeout: waits(15_000) }).toBe(3);
    const remove = async (title: string) => {
      await page.getByRole("button", { name: "Delete " + title }).click();
      await page.getByRole("button", { name: "Delete " + title }).waitFor({ state: "detached" });
    };
    await remove("Bravo");
    expect(await focused(page)).toBe("BUTTON Charlie");
    await remove("Charlie");
    expect(await focused(page)).toBe("BUTTON Alpha");
    await remove("Alpha");
    expect(await focused(page)).toBe("BUTTON New conversation");
    await page.close();
  }, waits(30_000));

  it("the Tab key goes round the page's controls with no stop on nothing, both ways", async () => {
    const page = await openWindowPage(screen, { viewport: { width: 1280, height: 800 } });
    const input = page.getByLabel("Message Quor");
    await input.waitFor({ timeout: waits(15_000) });
    // Back from the first control to the page's last one (the microphone here), and on again.
    await page.getByRole("button", { name: "New conversation" }).focus();
    await page.keyboard.press("Shift+Tab");
    expect(await focused(page)).toBe("BUTTON Voice input");
    await page.keyboard.press("Tab");
    expect(await focused(page)).toBe("BUTTON New conversation");
    // A whole round from the first control comes back to it, never through the body.
    const seen: string[] = [];
    for (let i = 0; i < 60; i++) {
      await page.keyboard.press("Tab");
      const now = await focused(page);
      seen.push(now);
      if (now === "BUTTON New conversation") break;
    }
    expect(seen).not.toContain("BODY");
    expect(seen.at(-1)).toBe("BUTTON New conversation");
    await page.close();
  }, waits(30_000));
});

describe("coming back to the chat", () => {
  // The focused element and whether the user can see it: its ring is drawn.
  const ring = (page: Page) =>
    page.evaluate(() => {
      const e = document.activeElement as HTMLElement | null;
      if (!e || e === document.body) return "BODY";
      const style = getComputedStyle(e);
      const drawn = e.matches(":focus-visible") && style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0;
      return `${e.tagName} ${e.getAttribute("aria-label") ?? ""} ${drawn ? "ring" : "no ring"}`;
    });

  // The window's Alt+Left moves back in the history, as the browser's Back does.
  it("back from the dating page, focus is on the message input, with its ring", async () => {
    installDating(service, datingState());
    const page = await openWindowPage(screen, { keepSecrets: true });
    await page.getByLabel("Message Quor").waitFor({ timeout: waits(15_000) });
    await page.goto(screen.site.url + "/dating");
    await page.locator(".dating-page[data-view]").waitFor({ timeout: waits(15_000) });
    await page.goBack();
    await page.getByLabel("Message Quor").waitFor({ timeout: waits(15_000) });
    await expect.poll(() => ring(page)).toBe("TEXTAREA Message Quor ring");
    await page.close();
  }, waits(45_000));
});

describe("arriving at the dating page", () => {
  const jwt = () => "h." + Buffer.from(JSON.stringify({ exp: Math.floor(Date.now() / 1000) + 3600 })).toString("base64url") + ".s";
  const session = () => ({ auth_tokens: JSON.stringify({ accessToken: jwt(), refreshToken: "r1" }) });

  it.each([
    { label: "signed out, the introduction", path: "/dating", profile: false, lands: "H1 Quor Dating" },
    { label: "in the wizard", path: "/dating?view=setup&step=1", profile: false, lands: "H2 Your Personality" },
    { label: "with a profile, the dashboard", path: "/dating", profile: true, lands: "BUTTON Settings" },
  ])("$label: focus lands on the view's first heading or control", async ({ path, profile, lands }) => {
    const state = datingState();
    if (profile) state.profile = { id: "p1", status: "active" };
    installDating(service, state);
    const page = await openWindowPage(screen, { path, secrets: profile ? session() : {} });
    await page.locator(".dating-page[data-view]").waitFor({ timeout: waits(15_000) });
    await expect.poll(() => focused(page)).toBe(lands);
    await page.close();
  }, waits(30_000));

  it("a move to another view puts focus on its start, not on the page's body", async () => {
    installDating(service, datingState());
    const page = await openWindowPage(screen, { path: "/dating" });
    await page.getByRole("button", { name: "Create your dating profile" }).click({ timeout: waits(15_000) });
    await page.getByText("The Basics", { exact: true }).waitFor();
    await expect.poll(() => focused(page)).toBe("H2 The Basics");
    await page.close();
  }, waits(30_000));
});
