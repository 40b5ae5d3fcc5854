// @vitest-environment happy-dom
// The live region under the messages: what it says once an answer has ended.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ChatController, type ChatState } from "../../../../src/features/chat/pipeline/controller";
import type { Message } from "../../../../src/features/chat/types";
import { MessageList } from "../../../../src/features/chat/view/MessageList";
import { mount, type Mounted } from "../../../support/render";
import { modelsAt, outsideShell } from "../../../support/page-env";
import { createPageState } from "../../../../src/lib/pageState";
import { createSecrets } from "../../../../src/lib/secrets";
import { bareSeams, chatHanded } from "../../../support/chat-seams";

let view: Mounted;
let state: ChatState;
beforeEach(() => {
  view = mount();
  const page = outsideShell();
  const controller = new ChatController({ buildSystemPrompt: async () => "", save: async () => undefined, models: modelsAt(), pageState: createPageState(11434), secrets: createSecrets(page.client, page.storage), seams: bareSeams(createSecrets(page.client, page.storage)), ...chatHanded(page) });
  state = controller.snapshot();
});
afterEach(() => view.unmount());

const question: Message = { id: "q", role: "user", content: "what is in my folder?", timestamp: new Date("2026-01-01T10:00:00Z") };
const answer = (content: string): Message => ({ id: "a", role: "assistant", content, timestamp: new Date("2026-01-01T10:00:01Z"), model: "local" });

// The answer streams while its send runs, then the send ends.
function answered(content: string) {
  const render = (sending: boolean) =>
    act(() => view.root.render(<MessageList state={{ ...state, sending }} messages={[question, answer(content)]} look={{}} sendText={() => undefined} onCapabilities={() => undefined} inShell={false} />));
  render(true);
  render(false);
}
const announced = () => view.host.querySelector('[data-testid="answer-announcer"]')!.textContent;
const toolsLine = () => view.host.querySelector(".tools-used")?.textContent?.trim() ?? null;

describe("the live region", () => {
  it.each([
    ["two tool markers", "\n__TOOL_CALL__read_file__\n\n__TOOL_CALL__list_files__\nThe folder holds a.txt.", "Using: read_file, list_files", "Using: read_file, list_files\nThe folder holds a.txt."],
    ["a marker and no text", "__TOOL_CALL__git_status__", "Using: git_status", "Using: git_status"],
    ["no marker", "The folder holds a.txt.", null, "The folder holds a.txt."],
  ])("says what the bubble shows for an answer with %s", (_label, content, line, said) => {
    answered(content);
    expect(toolsLine()).toBe(line);
    expect(announced()).toBe(said);
    expect(announced()).not.toContain("__TOOL_CALL__");
  });
});
