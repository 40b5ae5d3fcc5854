// Long answers, long conversations and long pastes in the window's page, in Chromium: Stop ends
// the painting of a stream at once, a long conversation is drawn from its end, and a megabyte
// pasted into the input neither goes into the text area nor into the approval prompt whole.
import type { ServerResponse } from "node:http";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeOllama, type RecordedRequest } from "../support/fake-ollama";
import type { Page } from "playwright-core";
import { ask, openWindowPage, screenTests } from "./window";
import { waits } from "../support/waits";

const screen = screenTests();

// The inference server streaming one answer as a model writes it: a line a token, at its own pace,
// until the answer's end or until its client goes away (a cancelled request is not written to).
class PacedOllama extends FakeOllama {
  tokens: string[] = [];
  written = 0;
  clientLeftEarly = false;
  protected answer(request: RecordedRequest, res: ServerResponse): undefined {
    const body = request.body as { stream?: boolean } | null;
    if (request.method !== "POST" || request.path !== "/api/chat" || body?.stream === false || this.tokens.length === 0) return super.answer(request, res);
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.writeHead(200, { "Content-Type": "application/x-ndjson" });
    let gone = false;
    res.on("close", () => {
      gone = true;
      if (this.written < this.tokens.length) this.clientLeftEarly = true;
    });
    this.written = 0;
    const tick = () => {
      if (gone) return;
      const upTo = Math.min(this.tokens.length, this.written + 3);
      let lines = "";
      for (; this.written < upTo; this.written++) lines += JSON.stringify({ model: "gemma4:e4b", message: { role: "assistant", content: this.tokens[this.written] }, done: false }) + "\n";
      res.write(lines);
      if (this.written === this.tokens.length) {
        res.end(JSON.stringify({ model: "gemma4:e4b", message: { role: "assistant", content: "" }, done: true, done_reason: "stop" }) + "\n");
        return;
      }
      setTimeout(tick, 2);
    };
    tick();
    return undefined;
  }
}

let paced: PacedOllama;
beforeAll(async () => {
  paced = await new PacedOllama().start();
});
afterAll(() => paced.stop());

interface StopWatch {
  atClick: string | null;
  changedAfter: number;
}

describe("a long answer", () => {
  it("after Stop no further token is painted, and the answer stays as it was at the click", async () => {
    paced.tokens = Array.from({ length: 6000 }, (_, i) => (i % 40 === 39 ? `w${i}\n\n` : `w${i} `));
    const page = await openWindowPage(screen, {
      ollamaUrl: paced.url,
      // In the page before its scripts: the answer's text at the Stop click (capture, before the
      // page's own handler) and every change of it after.
      init: () => {
        const watch = { atClick: null as string | null, changedAfter: 0 };
        (window as unknown as { __stop: typeof watch }).__stop = watch;
        const answer = () => Array.from(document.querySelectorAll('[data-role="assistant"] .md')).at(-1);
        document.addEventListener(
          "click",
          (event) => {
            if (watch.atClick === null && (event.target as Element).closest?.('[aria-label="Stop generating response"]')) watch.atClick = answer()?.textContent ?? "";
          },
          true,
        );
        new MutationObserver((records) => {
          if (watch.atClick === null) return;
          const md = answer();
          if (md && records.some((r) => md.contains(r.target))) watch.changedAfter++;
        }).observe(document, { subtree: true, childList: true, characterData: true });
      },
    });
    await ask(page, "write a lot");
    const md = page.locator('[data-role="assistant"] .md').last();
    await md.getByText("w300", { exact: false }).first().waitFor({ timeout: 20_000 });
    await page.getByLabel("Stop generating response").click();
    const bubble = page.locator('[data-role="assistant"]').last();
    await bubble.getByText("Stopped before the answer was finished").waitFor({ timeout: 20_000 });
    await page.getByLabel("Send").waitFor();

    const watch = await page.evaluate(() => (window as unknown as { __stop: StopWatch }).__stop);
    // The server still had tokens when the page went away from it.
    expect(paced.clientLeftEarly).toBe(true);
    expect(watch.atClick).toMatch(/w300/);
    expect(watch.changedAfter).toBe(0);
    expect(await md.textContent()).toBe(watch.atClick);
    await page.close();
  }, 60_000);
});

describe("a long conversation", () => {
  it("is drawn from its end first, then whole, and stays at its end", async () => {
    const messages = Array.from({ length: 320 }, (_, i) => ({
      id: `m${i}`,
      role: i % 2 === 0 ? "user" : "assistant",
      content: i % 2 === 0 ? `question ${i}` : `Answer ${i} with **bold** and a list:\n\n- one\n- two\n\n\`\`\`js\nconst n = ${i};\n\`\`\``,
      timestamp: "2026-01-02T03:04:05.000Z",
      model: "local",
    }));
    const page = await openWindowPage(screen, {
      answers: {
        conversations_list: [{ id: "long", title: "Long", createdAt: "2026-01-02T03:04:05.000Z", updatedAt: "2026-01-02T03:04:05.000Z" }],
        conversations_get: { id: "long", title: "Long", messages: JSON.stringify(messages), createdAt: "2026-01-02T03:04:05.000Z", updatedAt: "2026-01-02T03:04:05.000Z" },
      },
      // Whether the first message was on the page when the last one first was.
      init: () => {
        const seen = { firstWithLast: null as boolean | null };
        (window as unknown as { __seen: typeof seen }).__seen = seen;
        new MutationObserver(() => {
          if (seen.firstWithLast !== null) return;
          const texts = Array.from(document.querySelectorAll(".bubble"), (b) => b.textContent ?? "");
          if (texts.some((t) => t.includes("Answer 319 "))) seen.firstWithLast = texts.some((t) => t.includes("question 0"));
        }).observe(document, { subtree: true, childList: true });
      },
    });
    const bubbles = page.locator(".messages .bubble");
    await expect.poll(() => bubbles.count(), { timeout: 30_000 }).toBe(320);
    expect(await page.evaluate(() => (window as unknown as { __seen: { firstWithLast: boolean | null } }).__seen.firstWithLast)).toBe(false);
    expect(await bubbles.first().textContent()).toContain("question 0");
    // The earlier messages came in above what was shown: the end is still in view.
    const list = (await page.locator(".messages").boundingBox())!;
    const last = (await bubbles.last().boundingBox())!;
    expect(last.y).toBeGreaterThanOrEqual(list.y - 1);
    expect(last.y + last.height).toBeLessThanOrEqual(list.y + list.height + 1);
    await page.close();
  }, 60_000);
});

// A conversation of `count` messages whose answers are a few lines each, as the sidebar and the
// store give it.
function conversation(id: string, count: number) {
  const messages = Array.from({ length: count }, (_, i) => ({
    id: `${id}-${i}`,
    role: i % 2 === 0 ? "user" : "assistant",
    content: i % 2 === 0 ? `Question ${i / 2 + 1} of ${count / 2}` : `Answer ${(i + 1) / 2} of ${count / 2}:\n\n- one\n- two\n\nThe end of answer ${(i + 1) / 2}.`,
    timestamp: "2026-01-02T03:04:05.000Z",
    model: "local",
  }));
  return {
    listed: { id, title: id, createdAt: "2026-01-02T03:04:05.000Z", updatedAt: "2026-01-02T03:04:05.000Z" },
    stored: { id, title: id, messages: JSON.stringify(messages), createdAt: "2026-01-02T03:04:05.000Z" },
  };
}

// Whether the conversation's last bubble lies inside the list's view, once all `count` are drawn.
async function endInView(page: Page, count: number, lastText: string) {
  const bubbles = page.locator(".messages .bubble");
  await expect.poll(() => bubbles.count(), { timeout: waits(30_000) }).toBe(count);
  expect(await page.locator(".messages").evaluate((list) => getComputedStyle(list).overflowAnchor)).toBe("none");
  expect(await bubbles.last().textContent()).toContain(lastText);
  // A frame after the last batch, where a late correction would show.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const list = (await page.locator(".messages").boundingBox())!;
  const last = (await bubbles.last().boundingBox())!;
  expect(last.y, "the last bubble's top is in the list's view").toBeGreaterThanOrEqual(list.y - 1);
  expect(last.y + last.height, "the last bubble's bottom is in the list's view").toBeLessThanOrEqual(list.y + list.height + 1);
}

describe("a long conversation without scroll anchoring", () => {
  // The Mac's web view does not anchor the scroll position to the content; Chromium does, unless
  // told not to: with anchoring off the page alone keeps the view at the end.
  it("opens at its last message, and so does a shorter one selected after it", async () => {
    const long = conversation("Long", 320);
    const half = conversation("Half", 160);
    const page = await openWindowPage(screen, {
      answers: { conversations_list: [long.listed, half.listed] },
      init: () => {
        document.addEventListener("DOMContentLoaded", () => {
          const style = document.createElement("style");
          style.textContent = "* { overflow-anchor: none !important; }";
          document.head.append(style);
        });
      },
      // Each conversation as the store holds it, by its id.
      initScripts: [
        `(() => { const stored = ${JSON.stringify({ Long: long.stored, Half: half.stored })}; window.__fakeBridge__.handle("conversations_get", (args) => stored[args.id]); })();`,
      ],
    });
    await endInView(page, 320, "The end of answer 160.");
    await page.locator("nav.sidebar li").getByRole("button", { name: "Half", exact: true }).click();
    await endInView(page, 160, "The end of answer 80.");
    await page.close();
  }, waits(60_000));
});

describe("a megabyte pasted into the input", () => {
  it("is kept whole for the send, shown by its start in the input and the approval prompt, and sent whole", async () => {
    screen.ollama.chatTokens = ["Got", " it"];
    const page = await openWindowPage(screen);
    const input = page.getByLabel("Message Quor");
    await input.fill("Before: ");
    await input.focus();
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData("text/plain", "x".repeat(1_000_000));
      document.activeElement!.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await expect.poll(() => input.inputValue()).toMatch(/^Before: x{1992}… \(998,008 more characters; Enter sends all 1,000,008, Backspace clears\)$/);
    expect(await input.getAttribute("readonly")).not.toBeNull();

    // Backspace clears it; a second paste puts it back; Enter sends the whole text.
    await input.press("Backspace");
    await expect.poll(() => input.inputValue()).toBe("");
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData("text/plain", "y".repeat(1_000_000));
      document.activeElement!.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await expect.poll(() => input.inputValue()).toMatch(/^y{2000}… \(998,000 more/);
    await input.press("Enter");
    // So long a text is a complex request: the orchestrator asks first, showing the text's start.
    const dialog = page.getByRole("dialog", { name: "Allow orchestrate?" });
    await dialog.waitFor({ timeout: 30_000 });
    expect(await dialog.locator("pre").first().textContent()).toBe("y".repeat(2000) + "… (998,000 more characters)");
    // Its bubble too shows its start, so the list is not laid out a megabyte at a time.
    expect(await page.locator('[data-role="user"]').last().locator("div").first().textContent()).toBe("y".repeat(2000) + "… (998,000 more characters)");
    await dialog.getByRole("button", { name: "Deny" }).click();
    // Refused, the orchestrator leaves the answer to the one local model, which is given it all.
    await page.locator('[data-role="assistant"]').last().getByText("Processed locally").waitFor({ timeout: 30_000 });
    const sent = screen.ollama
      .requestsTo("/api/chat")
      .map((r) => r.body as { stream?: boolean; messages: { role: string; content: string }[] })
      .filter((b) => b.stream !== false)
      .at(-1)!;
    expect(sent.messages.at(-1)).toEqual({ role: "user", content: "y".repeat(1_000_000) });
    expect(await input.inputValue()).toBe("");
    await page.close();
  }, 90_000);
});
