// The native loop and the tag loop against the fake inference server and the fake bridge.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { FakeOllama } from "../../support/fake-ollama";
import { nativeProgress, NATIVE_TOOLS, type NativeEvent, type NativeOptions, type TagLoopArgs } from "../../../src/features/tools/loops";
import type { ChatMessage } from "../../../src/lib/ollama";
import { toolsFixture, toolsHanded, type ToolsFixture } from "../../support/tools";
import { inShell, modelsAt, outsideShell } from "../../support/page-env";

let server: FakeOllama;
beforeAll(async () => {
  server = await new FakeOllama().start();
});
afterAll(() => server.stop());

const text = (content: string, done = false) => ({ message: { role: "assistant", content }, done });
const calls = (...list: { name: string; arguments: Record<string, unknown> }[]) => ({
  message: { role: "assistant", content: "", tool_calls: list.map((f) => ({ function: f })) },
  done: false,
});
const end = { message: { role: "assistant", content: "" }, done: true };
type ChatBody = { messages: ChatMessage[]; tools?: unknown[]; options: unknown };
const chatBodies = () => server.requestsTo("/api/chat").map((r) => r.body as ChatBody);

// One tools object per test, over the page it opened, reached through the names its parts had; the
// loops speak to the fake server.
let fixture: ToolsFixture;

// A page inside the window with these answers and failures, and the tools of that page.
function page(answers: Record<string, unknown> = {}, failures: Record<string, string> = {}) {
  const opened = inShell({ answers, failures });
  fixture = toolsFixture(undefined, modelsAt(server.url), toolsHanded(opened));
  return opened;
}
const nativeToolLoop = (start: ChatMessage[], options: NativeOptions) => fixture.tools.nativeToolLoop(start, options);
const tagToolLoop = (reply: string, args: TagLoopArgs) => fixture.tools.tagToolLoop(reply, args);
const recentActions = (count?: number) => fixture.tools.actions.recent(count);
const takePendingScreenshot = () => fixture.tools.table.takePendingScreenshot();

beforeEach(() => {
  server.requests.length = 0;
  // A test that failed before its requests came leaves no answer for the next.
  server.clearScripts();
  fixture = toolsFixture(undefined, modelsAt(server.url), toolsHanded(outsideShell()));
});

describe("native tool loop", () => {
  it("runs the model's call, feeds the result back and ends with the answer", async () => {
    const { bridge } = page({ tool_search_code: "", tool_read_file: "file text" });
    server.script(
      "/api/chat",
      {
        lines: [
          text("Looking."),
          // The second call carries the server's id, as newer servers give one.
          {
            message: {
              role: "assistant",
              content: "",
              tool_calls: [
                { function: { name: "search_code", arguments: { query: "x", file_pattern: "*.ts" } } },
                { id: "call_2", function: { name: "read_file", arguments: { path: "/a", extra: null } } },
              ],
            },
          },
          end,
        ],
      },
      { lines: [text("Done."), end] },
    );
    const events: NativeEvent[] = [];
    const result = await nativeToolLoop([{ role: "user", content: "find x" }], { model: "m", system: "SYS", onEvent: (e) => events.push(e) });
    expect(result).toEqual({ text: "Looking.\n\nDone.", usedTools: true });
    expect(bridge.callsOf("tool_search_code")[0].args).toEqual({ query: "x", filePattern: "*.ts" });
    expect(bridge.callsOf("tool_read_file")[0].args).toEqual({ path: "/a" });
    const [first, second] = chatBodies();
    expect(first.tools).toEqual(NATIVE_TOOLS);
    expect(first.messages[0].content).toBe(
      "SYS\n\nIMPORTANT: Use the provided native tool-calling interface whenever you need a tool.\nDo NOT emit XML tags like <tool ... /> in local chat. Call the native tool directly with structured arguments.",
    );
    expect(second.messages.slice(2)).toEqual([
      {
        role: "assistant",
        content: "Looking.",
        tool_calls: [
          { function: { name: "search_code", arguments: { query: "x", file_pattern: "*.ts" } } },
          { function: { name: "read_file", arguments: { path: "/a", extra: null } }, id: "call_2" },
        ],
      },
      // Each result names its call, so the model can tell the two apart.
      { role: "tool", content: "(empty tool output)", tool_name: "search_code" },
      { role: "tool", content: "file text", tool_name: "read_file", tool_call_id: "call_2" },
    ]);
    expect(events.map((e) => e.type)).toEqual(["text", "tool_call", "tool_call", "tool_result", "tool_result", "text", "done"]);
  });

  it("fails after eight rounds that all call tools", async () => {
    page({ tool_git_status: "clean" });
    for (let i = 0; i < 8; i++) server.script("/api/chat", { lines: [calls({ name: "git_status", arguments: {} }), end] });
    await expect(nativeToolLoop([{ role: "user", content: "go" }], { model: "m" })).rejects.toThrow("Native tool loop exceeded 8 rounds");
    expect(chatBodies()).toHaveLength(8);
  });

  it("a last round without text ends with the results appended", async () => {
    page({ tool_git_status: "clean" });
    server.script("/api/chat", { lines: [text("Checking"), calls({ name: "git_status", arguments: {} }), end] }, { lines: [end] });
    expect((await nativeToolLoop([{ role: "user", content: "go" }], { model: "m" })).text).toBe("Checking\n\nTool results:\n[git_status] OK: clean");
  });

  it("shows the running tools while they run", () => {
    const shown: string[] = [];
    const progress = nativeProgress((t) => shown.push(t));
    const call = { name: "shell", originalName: "run_command", args: {}, raw: "", source: "native" as const };
    progress({ type: "text", round: 1, text: "Hi" });
    progress({ type: "tool_call", round: 1, call });
    progress({ type: "text", round: 1, text: "Hi there" });
    progress({ type: "tool_result", round: 1, tool: "shell", requestedTool: "run_command" });
    progress({ type: "text", round: 2, text: "Hi there again" });
    progress({ type: "done", round: 2, text: "Final", usedTools: true });
    expect(shown).toEqual(["Hi", "Hi\n\n_Running: run_command..._", "Hi there\n\n_Running: run_command..._", "Hi there again", "Final"]);
  });
});

describe("tag tool loop", () => {
  const args = (shown: string[] = []) => ({
    userText: "the question",
    target: "local" as const,
    model: "m",
    system: "SYS",
    signal: new AbortController().signal,
    show: (t: string) => shown.push(t),
  });

  it("a reply without tags, or with only unknown ones, stays as it is", async () => {
    page();
    expect(await tagToolLoop("Plain answer ", args())).toBe("Plain answer ");
    expect(await tagToolLoop('Try <tool name="teleport" />', args())).toBe('Try <tool name="teleport" />');
    expect(chatBodies()).toEqual([]);
  });

  it("runs the tags, asks with three messages and shows the answer", async () => {
    const { bridge } = page({ wifi_status: { network: "Home" } });
    server.script("/api/chat", { lines: [text("You are on Home."), end] });
    const shown: string[] = [];
    const final = await tagToolLoop('Let me check. <tool name="wifi" />', args(shown));
    expect(final).toBe("Let me check.\n\nYou are on Home.");
    expect(bridge.callsOf("wifi_status")).toHaveLength(1);
    expect(shown[0]).toBe("Let me check.\n\n_Running: wifi..._");
    const [body] = chatBodies();
    expect(body.tools).toBeUndefined();
    expect(body.messages).toEqual([
      { role: "system", content: "SYS" },
      { role: "user", content: "the question" },
      { role: "assistant", content: "Let me check." },
      { role: "user", content: "Tool results:\n[wifi] OK: Connected to: Home\n\nBased on these results, continue your response to the user." },
    ]);
  });

  it.each([
    ["open_app", "open_app", "Opened Slack"],
    ["kill_app", "kill_app", "Killed Slack"],
  ])("the %s tag naming Slack runs its command with the app's name and leaves no tag in the answer", async (tool, command, answer) => {
    const { bridge } = page({ [command]: answer });
    fixture.tools.policy.setPermission(tool, "allow");
    server.script("/api/chat", { lines: [text("Done."), end] });
    const final = await tagToolLoop(`On it. <tool name="${tool}" name="Slack" />`, args());
    expect(bridge.callsOf(command).map((c) => c.args)).toEqual([{ name: "Slack" }]);
    expect(final).toBe("On it.\n\nDone.");
    expect(chatBodies()[0].messages.at(-1)!.content).toContain(`[${tool}] OK: ${answer}`);
  });

  it("a denied tag runs nothing and the model reads the denial", async () => {
    const { bridge } = page({ tool_read_file: "secret" });
    fixture.tools.policy.setPermission("read_file", "deny");
    server.script("/api/chat", { lines: [text("I may not read it."), end] });
    await tagToolLoop('<tool name="read_file" path="~/a.txt" />', args());
    expect(bridge.callsOf("tool_read_file")).toEqual([]);
    expect(chatBodies()[0].messages.at(-1)!.content).toContain('[read_file] ERROR: Tool "read_file" was denied by user policy.');
    expect(recentActions(1)[0].result).toBe("Denied by policy");
  });

  it("an empty follow-up shows the raw results", async () => {
    page({ disk_space: "50% used" });
    server.script("/api/chat", { lines: [text('<tool name="nope" />'), end] });
    expect(await tagToolLoop('Checking <tool name="disk_space" />', args())).toBe("Checking\n\nTool results:\n[disk_space] OK: 50% used");
  });

  it("stops running tags after eight rounds", async () => {
    const { bridge } = page({ disk_space: "ok" });
    for (let i = 0; i < 8; i++) server.script("/api/chat", { lines: [text(`r${i} <tool name="disk_space" />`), end] });
    const focusedAt: number[] = [];
    const final = await tagToolLoop('start <tool name="disk_space" />', {
      ...args(),
      // The round a focus call comes in is the number of follow-ups asked so far plus one.
      focus: () => focusedAt.push(server.requestsTo("/api/chat").length + 1),
    });
    expect(focusedAt).toEqual([3, 4, 5, 6, 7, 8]);
    expect(bridge.callsOf("disk_space")).toHaveLength(8);
    expect(chatBodies()).toHaveLength(8);
    expect(final).toBe("r6\n\nr7");
  });

  it("a capture's image goes with the follow-up, once", async () => {
    page({ screen_capture: "IMG", frontmost_app: "Mail" });
    server.script("/api/chat", { lines: [text("I see Mail."), end] });
    await tagToolLoop('<tool name="glance" />', args());
    expect(chatBodies()[0].messages.at(-1)!.images).toEqual(["IMG"]);
    expect(takePendingScreenshot()).toBeNull();
  });

  it.each([
    ["a sent iMessage marks its recipient", {}, [{ sender: "+1555" }]],
    ["a failed one does not", { imessage_send: "Message send failed (tried iMessage + SMS): x" }, []],
  ])("%s", async (_label, failures, marked) => {
    const made = page({ imessage_send: "sent via iMessage", imessage_mark_contacted: null }, failures);
    fixture.setApprover(async () => true);
    server.script("/api/chat", { lines: [text("Sent."), end] });
    await tagToolLoop('<tool name="send_imessage" to="+1555" message="hi" />', args());
    expect(made.bridge.callsOf("imessage_mark_contacted").map((c) => c.args)).toEqual(marked);
  });

  it("a cloud follow-up goes through the route's stream", async () => {
    page({ disk_space: "ok" });
    const sent: ChatMessage[][] = [];
    const final = await tagToolLoop('A <tool name="disk_space" />', {
      ...args(),
      target: "cloud",
      cloudFollowUp: async (messages, onText) => {
        sent.push(messages);
        onText("B");
        return "B";
      },
    });
    expect(final).toBe("A\n\nB");
    expect(sent[0].map((m) => m.role)).toEqual(["user", "assistant", "user"]);
    expect(chatBodies()).toEqual([]);
  });
});

describe("a model answer that fails mid-stream", () => {
  // The follow-up after a tool ran fails once it began: with the server's error line, or with an
  // end that has no done line. Either loop stops there with the cut, asks nothing more, and runs
  // no tag the cut text may hold.
  const endings = [
    ["an error line", { thenError: "model runner has unexpectedly stopped" }, "model runner has unexpectedly stopped"],
    ["no done line", {}, "The model server ended the answer before it was finished"],
  ] as const;

  it.each(endings)("after %s the native loop stops", async (_, ending, words) => {
    const { bridge } = page({ tool_read_file: "file text" });
    server.script(
      "/api/chat",
      { lines: [calls({ name: "read_file", arguments: { path: "/a" } }), end] },
      { lines: [text("The file says"), calls({ name: "read_file", arguments: { path: "/b" } })], ...ending },
    );
    await expect(nativeToolLoop([{ role: "user", content: "read" }], { model: "m" })).rejects.toThrow(words);
    expect(chatBodies()).toHaveLength(2);
    // Only the first round's call ran: the cut round's call is not one the model finished.
    expect(bridge.callsOf("tool_read_file").map((c) => c.args.path)).toEqual(["/a"]);
  });

  it.each(endings)("after %s the tag loop stops", async (_, ending, words) => {
    const { bridge } = page({ wifi_status: { network: "Home" } });
    server.script("/api/chat", { lines: [text('You are on Home. <tool name="wifi" />')], ...ending });
    const shown: string[] = [];
    await expect(
      tagToolLoop('Let me check. <tool name="wifi" />', {
        userText: "q",
        target: "local",
        model: "m",
        system: "SYS",
        signal: new AbortController().signal,
        show: (t: string) => shown.push(t),
      }),
    ).rejects.toThrow(words);
    expect(chatBodies()).toHaveLength(1);
    expect(bridge.callsOf("wifi_status")).toHaveLength(1);
    // What came of the follow-up stays on screen for the chat to mark as cut.
    expect(shown.at(-1)).toBe("Let me check.\n\nYou are on Home. <tool name=\"wifi\" />");
  });
});
