// @vitest-environment happy-dom
// What a bubble offers depends on how its answer ended, and what the view starts with a timer
// (the copy mark, a delayed send) is cleared with it.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ChatController } from "../../../../src/features/chat/pipeline/controller";
import type { Message } from "../../../../src/features/chat/types";
import { Bubble } from "../../../../src/features/chat/view/Bubble";
import { ChatView } from "../../../../src/features/chat/view/ChatView";
import { mount, type Mounted } from "../../../support/render";
import { modelsAt, outsideShell } from "../../../support/page-env";
import { createPageState } from "../../../../src/lib/pageState";
import { createSecrets } from "../../../../src/lib/secrets";
import { bareSeams, chatHanded } from "../../../support/chat-seams";

let view: Mounted;

beforeEach(() => {
  view = mount();
});

afterEach(() => {
  view.unmount();
  vi.useRealTimers();
});

const answer = (change: Partial<Message>): Message => ({
  id: "a",
  role: "assistant",
  content: "Hello",
  timestamp: new Date("2026-01-01T10:00:00Z"),
  ...change,
});

const copyButton = () => view.host.querySelector<HTMLButtonElement>("button.copy");
const footer = () => view.host.querySelector(".meta")?.textContent ?? null;

describe("answer bubble", () => {
  it.each([
    ["still streaming", { streaming: true, model: "local" as const }, false, null],
    ["thinking", { thinking: true, streaming: true, model: "local" as const }, false, null],
    ["a failure's text", { content: "Connection error: Failed to fetch. Is Ollama running?", failed: true, model: "local" as const }, false, null],
    ["a finished local answer", { model: "local" as const }, true, "Processed locally"],
    ["a finished cloud answer", { model: "cloud" as const }, true, "Via Claude"],
    ["a finished answer with no model (the team's)", {}, true, null],
  ])("%s", (_, change, copy, badge) => {
    act(() => view.root.render(<Bubble message={answer(change)} />));
    expect(!!copyButton()).toBe(copy);
    if (badge === null) expect(footer()).toBeNull();
    else expect(footer()).toMatch(new RegExp("^" + badge + " · "));
  });

  const cutMark = () => view.host.querySelector(".cut-mark")?.textContent ?? null;
  const stopped = { reason: "stopped" as const };
  it.each([
    ["a finished answer", { model: "local" as const }, null],
    ["a stopped answer with what streamed before the stop", { content: "One two", cut: stopped, model: "local" as const }, "Stopped before the answer was finished"],
    ["an answer stopped before its first word", { content: "", cut: stopped, model: "local" as const }, "Stopped before the answer was finished"],
    ["a stopped answer whose send is still ending", { content: "One", cut: stopped, streaming: true }, null],
    [
      "an answer the server failed mid-way",
      { content: "Yes. I can", cut: { reason: "error" as const, error: "model runner has unexpectedly stopped" }, failed: true, model: "local" as const },
      "Cut off before the answer was finished: model runner has unexpectedly stopped",
    ],
    ["an answer that was being written when Quor closed", { content: "One", cut: { reason: "closed" as const }, failed: true }, "Cut off: Quor closed before the answer was finished"],
  ])("%s is marked as such", (_, change: Partial<Message>, mark) => {
    act(() => view.root.render(<Bubble message={answer(change)} />));
    expect(cutMark()).toBe(mark);
    expect(view.host.querySelector(".bubble")?.classList.contains("cut")).toBe(!!change.cut);
    // A cut failure keeps its text but is never shown as an answer the model finished.
    if (change.failed) {
      expect(view.host.textContent).toContain(change.content);
      expect(view.host.textContent).not.toContain("Processed locally");
      expect(copyButton()).toBeNull();
    }
  });

  it("the copy mark's timer goes with the bubble", () => {
    vi.useFakeTimers();
    Object.defineProperty(navigator, "clipboard", { value: { writeText: async () => undefined }, configurable: true });
    act(() => view.root.render(<Bubble message={answer({ model: "local" })} />));
    act(() => copyButton()!.click());
    expect(copyButton()!.textContent).toBe("✓");
    expect(vi.getTimerCount()).toBe(1);
    act(() => view.root.render(<p>gone</p>));
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("delayed send", () => {
  it("a starter's send waits a moment and is dropped when the view goes first", () => {
    vi.useFakeTimers();
    const page = outsideShell();
    const controller = new ChatController({ buildSystemPrompt: async () => "", save: async () => undefined, models: modelsAt(), pageState: createPageState(11434), secrets: createSecrets(page.client, page.storage), seams: bareSeams(createSecrets(page.client, page.storage)), ...chatHanded(page) });
    const send = vi.spyOn(controller, "sendMessage").mockResolvedValue(undefined);
    act(() => view.root.render(<ChatView controller={controller} />));
    const starter = Array.from(view.host.querySelectorAll<HTMLButtonElement>(".starters button"))[0];
    act(() => starter.click());
    expect(controller.snapshot().input).not.toBe("");
    act(() => view.root.render(<p>gone</p>));
    act(() => vi.advanceTimersByTime(1000));
    expect(send).not.toHaveBeenCalled();
  });

  it("while the view stays, the send goes out after the delay", () => {
    vi.useFakeTimers();
    const page = outsideShell();
    const controller = new ChatController({ buildSystemPrompt: async () => "", save: async () => undefined, models: modelsAt(), pageState: createPageState(11434), secrets: createSecrets(page.client, page.storage), seams: bareSeams(createSecrets(page.client, page.storage)), ...chatHanded(page) });
    const send = vi.spyOn(controller, "sendMessage").mockResolvedValue(undefined);
    act(() => view.root.render(<ChatView controller={controller} />));
    act(() => view.host.querySelector<HTMLButtonElement>(".starters button")!.click());
    act(() => vi.advanceTimersByTime(49));
    expect(send).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(send).toHaveBeenCalledTimes(1);
  });
});

describe("a user's bubble", () => {
  const shown = (content: string) => {
    act(() => view.root.render(<Bubble message={{ id: "u", role: "user", content, timestamp: new Date("2026-01-01T10:00:00Z") }} />));
    return view.host.querySelector('[data-role="user"] > div')?.textContent;
  };

  it.each([
    ["a message up to 50,000 characters whole", "a".repeat(50_000), "a".repeat(50_000)],
    ["a longer one by its start and length", "b".repeat(1_000_000), "b".repeat(2000) + "… (998,000 more characters)"],
    // The 2000th unit opens a pair: the cut comes before it, never inside the character.
    ["never halving a character", "c".repeat(1999) + "😀".repeat(30_000), "c".repeat(1999) + "… (60,000 more characters)"],
  ])("shows %s", (_case, content, expected) => {
    expect(shown(content)).toBe(expected);
  });
});
