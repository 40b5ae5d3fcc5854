import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { FakeOllama, gate } from "../../../support/fake-ollama";
import { ChatController, StreamPainter } from "../../../../src/features/chat/pipeline/controller";
import { Markdown, MarkdownChunks, markdownChunks } from "../../../../src/features/chat/view/Markdown";
import type { Conversation } from "../../../../src/features/chat/types";
import { modelsAt, outsideShell } from "../../../support/page-env";
import { createPageState } from "../../../../src/lib/pageState";
import { createSecrets } from "../../../../src/lib/secrets";
import { bareSeams, chatHanded } from "../../../support/chat-seams";

// Frames under the test's control: `frame()` runs the animation-frame callbacks, as a paint would.
function fakeFrames() {
  let callbacks: FrameRequestCallback[] = [];
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => callbacks.push(cb));
  return {
    pending: () => callbacks.length,
    frame: async () => {
      const run = callbacks;
      callbacks = [];
      for (const cb of run) cb(0);
      // The painter goes on in the task after the frame.
      await new Promise((r) => setTimeout(r, 0));
    },
  };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("streamed text reaches the view once a frame", () => {
  it("shows the first piece at once and a burst together after the frame that painted it", async () => {
    const frames = fakeFrames();
    const shown: string[] = [];
    const painter = new StreamPainter((t) => shown.push(t));
    painter.push("Hel");
    painter.push("Hello");
    painter.push("Hello!");
    expect(shown).toEqual(["Hel"]);

    let painted = false;
    void painter.painted().then(() => (painted = true));
    await frames.frame();
    expect(shown).toEqual(["Hel", "Hello!"]);
    expect(painted).toBe(false); // "Hello!" is not painted yet
    await frames.frame();
    expect(painted).toBe(true);
    expect(frames.pending()).toBe(0);

    // Once a frame has passed with nothing held back, the next piece is shown at once again.
    painter.push("Hello! More");
    expect(shown).toEqual(["Hel", "Hello!", "Hello! More"]);
  });

  it("gives up waiting for a frame that never comes (a hidden page)", async () => {
    vi.stubGlobal("requestAnimationFrame", () => 0);
    const shown: string[] = [];
    const painter = new StreamPainter((t) => shown.push(t));
    vi.useFakeTimers();
    try {
      painter.push("a");
      painter.push("ab");
      let settled = false;
      const waited = painter.painted().then(() => {
        settled = true;
      });
      await Promise.resolve();
      expect(settled).toBe(false);
      expect(shown).toEqual(["a"]);
      // No frame ever runs: only the painter's own timers can end the wait.
      await vi.runAllTimersAsync();
      await waited;
      expect(settled).toBe(true);
      expect(shown).toEqual(["a", "ab"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("holds nothing back in a hidden page", async () => {
    fakeFrames();
    const shown: string[] = [];
    const painter = new StreamPainter((t) => shown.push(t));
    painter.push("a");
    painter.push("ab");
    vi.stubGlobal("document", { visibilityState: "hidden" });
    painter.push("abc");
    expect(shown).toEqual(["a", "abc"]);
    await painter.painted();
  });

  it("leaves what was held back in place at once when the stream stops", () => {
    fakeFrames();
    const shown: string[] = [];
    const painter = new StreamPainter((t) => shown.push(t));
    painter.push("a");
    painter.push("ab");
    painter.flush();
    expect(shown).toEqual(["a", "ab"]);
  });

  it("shows nothing more once halted, not even what was held back", async () => {
    const frames = fakeFrames();
    const shown: string[] = [];
    let halted = false;
    const painter = new StreamPainter((t) => shown.push(t), () => halted);
    painter.push("a");
    painter.push("ab");
    halted = true;
    await frames.frame();
    painter.flush();
    painter.push("abc");
    await frames.frame();
    expect(shown).toEqual(["a"]);
  });

  it("shows every piece where there are no frames", () => {
    const shown: string[] = [];
    const painter = new StreamPainter((t) => shown.push(t));
    for (const t of ["a", "ab", "abc"]) painter.push(t);
    expect(shown).toEqual(["a", "ab", "abc"]);
  });
});

describe("a streamed answer in a page with frames", () => {
  let server: FakeOllama;
  beforeAll(async () => {
    server = await new FakeOllama().start();
  });
  afterAll(() => server.stop());

  it("shows the first token before the rest and saves the whole reply", async () => {
    const page = outsideShell();
    server.chatTokens = ["Hel", "lo", " there"];
    const frames = fakeFrames();
    const saved: Conversation[] = [];
    const c = new ChatController({ buildSystemPrompt: async () => "", save: async (conv) => void saved.push(conv), models: modelsAt(server.url), pageState: createPageState(11434), secrets: createSecrets(page.client, page.storage), seams: bareSeams(createSecrets(page.client, page.storage)), ...chatHanded(page) });
    const contents: string[] = [];
    c.subscribe((s) => {
      const last = s.conversations[0]?.messages.at(-1);
      if (last?.role === "assistant" && last.content && last.content !== contents.at(-1)) contents.push(last.content);
    });
    c.update({ input: "hi" });
    const sending = c.sendMessage();
    while (contents.length === 0) await new Promise((r) => setTimeout(r, 1));
    // The whole answer came in one read: only its first token is on screen before the frame.
    expect(contents).toEqual(["Hel"]);
    // Only the user's message is saved yet: the answer's save waits for its paint.
    expect(saved.map((conv) => conv.messages.map((m) => m.content))).toEqual([["hi", ""]]);
    while (c.snapshot().sending) await frames.frame();
    await sending;
    expect(contents).toEqual(["Hel", "Hello there"]);
    expect(saved.at(-1)!.messages.at(-1)?.content).toBe("Hello there");
  });
});

describe("Stop during a stream", () => {
  let server: FakeOllama;
  beforeAll(async () => {
    server = await new FakeOllama().start();
  });
  afterAll(() => server.stop());

  it("keeps the answer as it was on screen at the click: nothing held back or read after it is shown", async () => {
    const page = outsideShell();
    const frames = fakeFrames();
    const more = gate();
    const line = (content: string) => JSON.stringify({ message: { role: "assistant", content }, done: false }) + "\n";
    // Two tokens in one read, then the rest of the answer only after the click.
    server.script("/api/chat", { lines: [line("Hel") + line("lo"), line(" there"), line("!")], gate: more.promise, gateAfter: 1, hold: true });
    const saved: Conversation[] = [];
    const c = new ChatController({ buildSystemPrompt: async () => "", save: async (conv) => void saved.push(conv), models: modelsAt(server.url), pageState: createPageState(11434), secrets: createSecrets(page.client, page.storage), seams: bareSeams(createSecrets(page.client, page.storage)), ...chatHanded(page) });
    const contents: string[] = [];
    c.subscribe((s) => {
      const last = s.conversations[0]?.messages.at(-1);
      if (last?.role === "assistant" && last.content && last.content !== contents.at(-1)) contents.push(last.content);
    });
    c.update({ input: "hi" });
    const sending = c.sendMessage();
    // "Hel" is on screen; "lo" came in the same read and waits for the frame.
    while (contents.length === 0) await new Promise((r) => setTimeout(r, 1));
    await new Promise((r) => setTimeout(r, 20));
    expect(contents).toEqual(["Hel"]);
    c.stop();
    more.open();
    while (c.snapshot().sending) await frames.frame();
    await sending;
    expect(contents).toEqual(["Hel"]);
    const answer = saved.at(-1)!.messages.at(-1)!;
    expect(answer).toMatchObject({ content: "Hel", cut: { reason: "stopped" } });
  });
});

describe("Markdown of a reply being streamed", () => {
  const reply = [
    "# Plan",
    "",
    "Some **bold** text and a [link](https://example.com).",
    "",
    "1. first",
    "",
    "2. second",
    "   with more",
    "",
    "   an indented paragraph of the second item",
    "",
    "```js",
    "const a = 1;",
    "",
    "const b = 2;",
    "```",
    "",
    "| a | b |",
    "|---|---|",
    "| 1 | 2 |",
    "",
    "~~~",
    "tilde fence",
    "",
    "~~~",
    "Last paragraph, still open",
  ].join("\n");

  it("cuts only between top-level blocks and keeps every character", () => {
    const chunks = markdownChunks(reply);
    expect(chunks.join("")).toBe(reply);
    expect(chunks).toHaveLength(5);
    expect(chunks[0]).toBe("# Plan\n\n");
    // A list stays with the block before it, with its items and their indented paragraphs.
    expect(chunks[1]).toMatch(/^Some[^]*2\. second[^]*an indented paragraph of the second item\n\n$/);
    expect(chunks[2]).toMatch(/^```js[^]*const b = 2;\n```\n\n$/); // a fence with a blank line inside
    expect(chunks[3]).toMatch(/^\| a/);
    expect(chunks[4]).toMatch(/^~~~\ntilde fence\n\n~~~\nLast/);
    expect(markdownChunks("one line")).toEqual(["one line"]);
  });

  it("renders the pieces as the whole text renders, and the whole text when first shown", () => {
    const whole = renderToStaticMarkup(createElement(Markdown, { text: reply }));
    const pieces = renderToStaticMarkup(createElement("div", { className: "md" }, createElement(MarkdownChunks, { text: reply })));
    // Only the line breaks between top-level blocks differ, which a page does not show.
    const blocks = (html: string) => html.replace(/>\n</g, "><");
    expect(blocks(pieces)).toBe(blocks(whole));
    expect(whole).toContain("<strong>bold</strong>");
    expect(whole).toContain("<table>");
  });
});
