// The tool tags in a reply: where they are, what they ask for, what the user still sees, and the
// texts the loops build around results.
import { describe, expect, it } from "vitest";
import { followUpText, joinTexts, parseTags, resultAppendix, stripTags } from "../../../src/features/tools/tags";

describe("tag parser", () => {
  it.each([
    ["a plain tag", '<tool name="weather" />', [{ name: "weather", originalName: "weather", args: {} }], []],
    ["arguments and an alias", 'x <tool name="run_command" command="ls -la" /> y', [{ name: "shell", originalName: "run_command", args: { command: "ls -la" } }], []],
    ['">" and "/>" inside a value', '<tool name="shell" command="a > b && c/>d" />', [{ name: "shell", originalName: "shell", args: { command: "a > b && c/>d" } }], []],
    ["escaped quotes and a backslash n", '<tool name="shell" command="echo \\"hi\\" \\n" />', [{ name: "shell", originalName: "shell", args: { command: 'echo "hi" n' } }], []],
    ["a repeated attribute keeps its last value", '<tool name="shell" command="a" command="b" />', [{ name: "shell", originalName: "shell", args: { command: "b" } }], []],
    // open_app and kill_app take a `name`, which is also the tag's tool attribute.
    ["open_app with its app name", '<tool name="open_app" name="Slack" />', [{ name: "open_app", originalName: "open_app", args: { name: "Slack" } }], []],
    ["kill_app with its app name", '<tool name="kill_app" name="Slack" />', [{ name: "kill_app", originalName: "kill_app", args: { name: "Slack" } }], []],
    ["a repeated app name keeps its last value", '<tool name="open_app" name="Slack" name="Mail" />', [{ name: "open_app", originalName: "open_app", args: { name: "Mail" } }], []],
    ["open_app without an app name", '<tool name="open_app" />', [{ name: "open_app", originalName: "open_app", args: {} }], []],
    ["a repeated name of a tool without a name argument keeps its last value", '<tool name="weather" name="battery" />', [{ name: "battery", originalName: "battery", args: {} }], []],
    ["a first name that is no tool", '<tool name="Slack" name="open_app" />', [{ name: "open_app", originalName: "open_app", args: {} }], []],
    ["a word beginning with tool", "the <tools> and <tooling", [], []],
    ['"<tool/>" is no tag', "see <tool/> here", [], []],
    ["single quotes", "<tool name='weather' />", [], [{ type: "malformed", reason: "Attribute name must use double quotes" }]],
    ["a plain >", '<tool name="weather"> then <tool name="battery" />', [{ name: "battery", originalName: "battery", args: {} }],
      [{ type: "malformed", raw: '<tool name="weather">', reason: "Tool tag must be self-closing" }]],
    // The open quote swallows the rest; scanning resumes just after the first "<tool".
    ["an unterminated tag before a good one", '<tool name="x <tool name="battery" />', [{ name: "battery", originalName: "battery", args: {} }],
      [{ type: "malformed", reason: "Unterminated tool tag" }]],
    ["an unterminated tag", 'text <tool name="weather"', [], [{ type: "malformed", raw: '<tool name="weather"', reason: "Unterminated tool tag" }]],
    ["a missing equals sign", '<tool name "weather" />', [], [{ type: "malformed", reason: 'Missing "=" after name' }]],
    ["an invalid attribute name", '<tool name="weather" @x="1" />', [], [{ type: "malformed", reason: "Invalid attribute name" }]],
    ["no name", '<tool command="ls" />', [], [{ type: "malformed", reason: "Tool tag is missing a name attribute" }]],
    ["an unknown tool", '<tool name="teleport" />', [], [{ type: "unknown", raw: '<tool name="teleport" />', reason: "Unknown tool: teleport" }]],
  ])("%s", (_label, reply, calls, issues) => {
    const parsed = parseTags(reply);
    expect(parsed.calls.map(({ name, originalName, args }) => ({ name, originalName, args }))).toEqual(calls);
    expect(parsed.calls.every((c) => c.source === "xml")).toBe(true);
    expect(parsed.issues).toEqual(issues.map((i) => expect.objectContaining(i)));
  });

  it("an unterminated tag's raw text is at most 200 characters", () => {
    const { issues } = parseTags('<tool name="weather" a="' + "x".repeat(400));
    expect(issues.map((i) => [i.reason, i.raw.length])).toEqual([["Unterminated tool tag", 200]]);
    const open = parseTags("<tool " + "y".repeat(400));
    expect(open.issues).toEqual([{ type: "malformed", raw: ("<tool " + "y".repeat(400)).slice(0, 200), reason: "Unterminated tool tag" }]);
  });

  it("keeps the calls in the order they were written, issues apart", () => {
    const { calls, issues } = parseTags('<tool name="battery" /> <tool name="nope" /> <tool name="wifi" />');
    expect(calls.map((c) => c.name)).toEqual(["battery", "wifi"]);
    expect(issues.map((i) => i.reason)).toEqual(["Unknown tool: nope"]);
  });
});

describe("texts around tags", () => {
  it.each([
    ["known and unknown tags go", 'Hi <tool name="weather" /> and <tool name="nope" x="1" /> bye', "Hi  and  bye"],
    ["a single-quoted tag is still stripped", "A <tool name='weather' /> B", "A  B"],
    ["text without tags is trimmed", "  plain  ", "plain"],
  ])("strip: %s", (_label, reply, shown) => {
    expect(stripTags(reply)).toBe(shown);
  });

  it.each([
    [" a ", " b ", "a\n\nb"],
    ["a", "  ", "a"],
    ["", "b", "b"],
    ["", "", ""],
  ])("join %j and %j", (a, b, joined) => {
    expect(joinTexts(a, b)).toBe(joined);
  });

  it("follow-up and appendix", () => {
    expect(followUpText("[wifi] OK: x")).toBe("Tool results:\n[wifi] OK: x\n\nBased on these results, continue your response to the user.");
    expect(resultAppendix("Shown", "[wifi] OK: x")).toBe("Shown\n\nTool results:\n[wifi] OK: x");
    expect(resultAppendix("", "[wifi] OK: x")).toBe("Tool results:\n[wifi] OK: x");
  });
});
