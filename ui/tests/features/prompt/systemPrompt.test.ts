import { beforeEach, describe, expect, it } from "vitest";
import { inShell, outsideShell } from "../../support/page-env";
import { createPromptApi } from "../../../src/features/prompt/api";
import type { CommandClient } from "../../../src/lib/commandClient";
import type { FakeBridgeConfig } from "../../support/fake-bridge.js";
import {
  ageText,
  candidateEntities,
  createSystemPrompt,
  DATING_NOTE,
  DEFAULT_PERSONA,
  isDatingMessage,
  memorySection,
  type PromptSources,
  type SystemPrompt,
} from "../../../src/features/prompt/systemPrompt";

// One prompt builder for each test, over sources the test may change while it runs.
let clock = 1_000_000;
let sources: Omit<PromptSources, "api">;
let prompt: SystemPrompt;
const buildSystemPrompt = (text: string) => prompt.build(text);
const loadMemoryContext = () => prompt.loadMemoryContext();
const observationSection = () => prompt.observationSection();

beforeEach(() => {
  clock = 1_000_000;
  sources = {
    tools: () => [],
    dreamSection: () => "",
    cognitiveSection: () => "",
    observations: () => [],
    loginName: () => null,
    now: () => clock,
  };
  promptOver(outsideShell().client);
});

// The prompt of a page whose commands go through `client`.
function promptOver(client: CommandClient) {
  prompt = createSystemPrompt({
    tools: () => sources.tools(),
    dreamSection: (entities) => sources.dreamSection(entities),
    cognitiveSection: () => sources.cognitiveSection(),
    observations: () => sources.observations(),
    loginName: () => sources.loginName(),
    now: () => sources.now(),
    api: createPromptApi(client),
  });
}

// A page inside the window, its prompt reading through the fake shell.
function promptInShell(config: FakeBridgeConfig) {
  const handed = inShell(config);
  promptOver(handed.client);
  return handed;
}

const promptOutside = () => promptOver(outsideShell().client);

function persona(files: Record<string, string>) {
  const { bridge } = promptInShell({ answers: { tool_run_command: "/home/u\n", memory_read: {} } });
  bridge.handle("tool_read_file", (args) => {
    const name = String(args.path).split("/").pop()!;
    if (!(name in files)) throw "Cannot read " + args.path + ": No such file";
    return files[name];
  });
  return bridge;
}

describe("system prompt", () => {
  it("outside the window begins with the default persona", async () => {
    promptOutside();
    expect(await buildSystemPrompt("hi")).toBe(DEFAULT_PERSONA);
  });

  it("with only MEMORY.md the window's prompt begins with the tool section and holds no persona", async () => {
    persona({ "MEMORY.md": "remember this" });
    const prompt = await buildSystemPrompt("hi");
    expect(prompt.startsWith("You are Quor, a desktop AI assistant")).toBe(true);
    expect(prompt).not.toContain("remember this");
  });

  it("persona files in order, then tools; read from ~/.quor/workspace once within 60 s", async () => {
    const bridge = persona({ "SOUL.md": "soul", "AGENTS.md": "agents", "MEMORY.md": "mem" });
    const first = await buildSystemPrompt("hi");
    expect(first.startsWith("soul\n\n---\n\nagents\n\n---\n\nmem\n\nYou are Quor, a desktop")).toBe(true);
    expect(bridge.callsOf("tool_read_file").map((c) => c.args.path)).toContain("/home/u/.quor/workspace/SOUL.md");
    clock += 30_000;
    await buildSystemPrompt("again");
    expect(bridge.callsOf("tool_read_file")).toHaveLength(4);
    clock += 31_000;
    await buildSystemPrompt("later");
    expect(bridge.callsOf("tool_read_file")).toHaveLength(8);
  });

  it("falls back to /Users/<login> when the home directory cannot be found", async () => {
    const bridge = persona({});
    bridge.fail("tool_run_command", "Failed to execute: x");
    sources.loginName = () => "ann";
    await buildSystemPrompt("hi");
    expect(bridge.callsOf("tool_read_file")[0].args.path).toBe("/Users/ann/.quor/workspace/SOUL.md");
    sources.loginName = () => null;
  });

  it("memory blocks in their fixed order, empty categories left out", async () => {
    expect(memorySection({ skills_learned: ["s"], custom_instructions: ["be brief", "no emoji"], user_preferences: [] })).toBe(
      "# Quor Memory (self-improving context)\n\n## Custom Instructions\n- be brief\n- no emoji\n\n## Skills Learned\n- s",
    );
    expect(memorySection({})).toBe("");
    const { bridge } = promptInShell({ answers: { memory_read: { mistakes_to_avoid: ["x"] } } });
    bridge.fail("tool_run_command", "no");
    await loadMemoryContext();
    expect(await buildSystemPrompt("hi")).toContain("## Things to Avoid\n- x");
  });

  it("observations with age and host; an unreadable address gets no host", () => {
    sources.observations = () => [
      { timestamp: clock - 5_000, summary: "Reading docs", url: "https://docs.example.com/a" },
      { timestamp: clock - 125_000, summary: "Editing", url: "not a url" },
      { timestamp: clock - 7_200_000, summary: "Mail" },
      { timestamp: "garbage", summary: "Old" },
    ];
    expect(observationSection()).toBe(
      "## What you've observed recently\n- just now: Reading docs (docs.example.com)\n- 2m ago: Editing\n- 2h ago: Mail\n- recently: Old",
    );
    expect(ageText(clock - 90_000_000, clock)).toBe("earlier");
  });

  it("dating note and candidate entities", async () => {
    expect(isDatingMessage("What should I reply to Sam's match?")).toBe(true);
    expect(isDatingMessage("update the matcher")).toBe(false);
    promptOutside();
    expect(await buildSystemPrompt("any new matches?")).toContain(DATING_NOTE);
    expect(candidateEntities("Call Alice at +1555-123-4567 and Bob, then Alice")).toEqual(["Call", "Alice", "Bob", "+1555-123-4567"]);
    expect(candidateEntities("no names here")).toEqual([]);
  });
});
