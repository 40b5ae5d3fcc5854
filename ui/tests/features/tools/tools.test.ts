// The tool policy, the channel switches, the action log, and the executor that asks the policy
// before every run.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createChannels } from "../../../src/features/tools/channels";
import { createStorage } from "../../../src/lib/storage";
import { MemoryStorage } from "../../support/memory-storage";
import { ARG_LIMIT, type ActionInput } from "../../../src/features/tools/actionLog";
import { formatResults, NO_DEVICE } from "../../../src/features/tools/executor";
import type { ToolCall } from "../../../src/features/tools/tags";
import { toolsFixture, toolsHanded, type ToolsFixture } from "../../support/tools";
import { inShell, outsideShell, type Handed } from "../../support/page-env";

const call = (name: string, args: Record<string, string> = {}, originalName = name): ToolCall => ({ name, originalName, args, raw: "", source: "xml" });
const entry = (tool: string) => ({ tool, args: {}, result: "r", success: true, approved: true, automated: false, undoable: false });

// One tools object per test, over the page the test opened last, reached through the names its
// parts had.
let fixture: ToolsFixture;
const tools = () => fixture.tools;
const loadToolPolicy = () => tools().policy.load();
const mayRun = (name: string, args: Record<string, string>) => tools().policy.mayRun(name, args);
const permissionOf = (name: string) => tools().policy.permissionOf(name);
const policyList = () => tools().policy.list();
const loadActionLog = () => tools().actions.load();
const recentActions = (count?: number) => tools().actions.recent(count);
const recordAction = (input: ActionInput) => tools().actions.record(input);
const executeCall = (c: ToolCall) => tools().executeCall(c);
const executeCalls = (calls: ToolCall[], agent?: string) => tools().executeCalls(calls, agent);

// A new page, outside the window or inside it, with the tools of that page.
function open<P extends Pick<Handed, "client" | "storage">>(page: P): P {
  fixture = toolsFixture(undefined, undefined, toolsHanded(page));
  return page;
}

beforeEach(() => {
  open(outsideShell());
});

describe("tool policy", () => {
  it.each([
    ["shell", "ask"],
    ["toggle_dark_mode", "ask"],
    ["read_file", "allow"],
    ["notify", "allow"],
    ["open_url", "allow"],
    // Tools that act for the user ask first as well.
    ["mail_send", "ask"],
    ["send_whatsapp", "ask"],
    ["batch", "ask"],
    ["type_text", "ask"],
    ["press_key", "ask"],
    ["click", "ask"],
    ["drag", "ask"],
  ])("%s defaults to %s", (name, permission) => {
    expect(permissionOf(name)).toBe(permission);
  });

  it("every registry tool that acts for the user without undo asks by default", () => {
    const acting = ["send_imessage", "mail_send", "send_whatsapp", "batch", "type_text", "press_key", "click", "drag", "shell", "write_file", "trash"];
    expect(acting.every((n) => tools().table.tools.some((t) => t.name === n))).toBe(true);
    expect(acting.filter((n) => permissionOf(n) !== "ask")).toEqual([]);
  });

  it("an override is stored whole, survives a reload, and Reset removes it", () => {
    const { memory: storage } = open(outsideShell());
    tools().policy.setPermission("read_file", "deny");
    tools().policy.setPermission("open_url", "ask");
    expect(JSON.parse(storage.getItem("quor_tool_policy")!)).toEqual({ read_file: "deny", open_url: "ask" });
    tools().policy.reset();
    storage.setItem("quor_tool_policy", JSON.stringify({ read_file: "deny" }));
    loadToolPolicy();
    expect(permissionOf("read_file")).toBe("deny");
    tools().policy.reset();
    expect(permissionOf("read_file")).toBe("allow");
    expect(storage.getItem("quor_tool_policy")).toBeNull();
  });

  it.each([["{not json"], ['"text"'], ['["read_file"]'], ['{"read_file":"sometimes"}']])("stored %s leaves the defaults", (text) => {
    const { memory: storage } = open(outsideShell());
    storage.setItem("quor_tool_policy", text);
    loadToolPolicy();
    expect(permissionOf("read_file")).toBe("allow");
    expect(permissionOf("shell")).toBe("ask");
  });

  it("the list holds both lists and the overrides, sorted", () => {
    tools().policy.setPermission("open_url", "deny");
    const list = policyList();
    expect(list).toHaveLength(29);
    expect(list.map((r) => r.name)).toEqual([...list.map((r) => r.name)].sort());
    expect(list.find((r) => r.name === "open_url")).toEqual({ name: "open_url", permission: "deny", isDangerous: false });
    expect(list.find((r) => r.name === "shell")).toEqual({ name: "shell", permission: "ask", isDangerous: true });
  });

  it.each([
    ["allow runs without asking", "read_file", async () => false, true, 0],
    ["ask takes the user's yes", "shell", async () => true, true, 1],
    ["ask takes the user's no", "shell", async () => false, false, 1],
    ["a prompt that fails refuses", "shell", async () => Promise.reject(new Error("no window")), false, 1],
    ["a prompt that throws refuses", "shell", () => { throw new Error("broken"); }, false, 1],
    ["a prompt that answers something else refuses", "shell", async () => "yes" as unknown as boolean, false, 1],
  ])("%s", async (_label, name, approver, allowed, asked) => {
    const spy = vi.fn(approver as () => Promise<boolean>);
    fixture.setApprover(spy);
    expect(await mayRun(name, { command: "ls" })).toBe(allowed);
    expect(spy).toHaveBeenCalledTimes(asked);
    if (asked) expect(spy).toHaveBeenCalledWith(name, { command: "ls" });
  });

  it("deny never asks", async () => {
    const spy = vi.fn(async () => true);
    fixture.setApprover(spy);
    tools().policy.setPermission("read_file", "deny");
    expect(await mayRun("read_file", {})).toBe(false);
    expect(spy).not.toHaveBeenCalled();
  });
});

describe("channels", () => {
  // The switches over a storage of their own.
  const channelsOver = (storage: MemoryStorage) => createChannels(createStorage(storage));
  it("lists five with effective switches; iMessage and SMS stay on", () => {
    const storage = new MemoryStorage();
    const { channelList } = channelsOver(storage);
    storage.setItem("quor_channels_config", JSON.stringify({ imessage: { enabled: false }, slack: { enabled: true } }));
    expect(channelList().map((c) => [c.id, c.enabled])).toEqual([
      ["imessage", true],
      ["sms", true],
      ["whatsapp", false],
      ["telegram", false],
      ["slack", true],
    ]);
  });

  it("switching WhatsApp on stores it beside what was there", () => {
    const storage = new MemoryStorage();
    const { channelList, setChannel } = channelsOver(storage);
    storage.setItem("quor_channels_config", JSON.stringify({ whatsapp: { enabled: false, note: "kept" }, sms: { enabled: false } }));
    setChannel("whatsapp", true);
    expect(JSON.parse(storage.getItem("quor_channels_config")!)).toEqual({ whatsapp: { enabled: true, note: "kept" }, sms: { enabled: false } });
    expect(channelList().find((c) => c.id === "whatsapp")!.enabled).toBe(true);
  });

  it("unreadable switches read as off", () => {
    const storage = new MemoryStorage();
    const { channelList } = channelsOver(storage);
    storage.setItem("quor_channels_config", "{broken");
    expect(channelList().filter((c) => c.enabled).map((c) => c.id)).toEqual(["imessage", "sms"]);
  });
});

describe("action log", () => {
  it("keeps 500 in memory and stores the newest 100", () => {
    const { memory: storage } = open(outsideShell());
    let t = 1000;
    fixture.setActionClock(() => t++);
    for (let i = 0; i < 501; i++) recordAction(entry(`t${i}`));
    const all = recentActions(1000);
    expect(all).toHaveLength(500);
    expect(all[0].tool).toBe("t500");
    expect(all.at(-1)!.tool).toBe("t1");
    const stored = JSON.parse(storage.getItem("quor_action_log")!);
    expect(stored).toHaveLength(100);
    expect(stored[0].tool).toBe("t500");
    expect(recentActions()).toHaveLength(50);
    fixture.setActionClock(() => Date.now());
  });

  it("completes each entry in field order", () => {
    fixture.setActionClock(() => 1700000000000);
    const done = recordAction(entry("wifi"));
    expect(Object.keys(done)).toEqual(["tool", "args", "result", "success", "approved", "automated", "undoable", "id", "timestamp", "undone"]);
    expect(done.id).toMatch(/^act_1700000000000_[a-z0-9]{4}$/);
    expect(done.timestamp).toBe(1700000000000);
    expect(done.undone).toBe(false);
    fixture.setActionClock(() => Date.now());
  });

  it("cuts long argument values before keeping them", () => {
    const { memory: storage } = open(outsideShell());
    recordAction({ ...entry("write_file"), args: { path: "/a", content: "x".repeat(10_000) } });
    expect(recentActions(1)[0].args).toEqual({ path: "/a", content: "x".repeat(ARG_LIMIT) });
    expect(storage.getItem("quor_action_log")!.length).toBeLessThan(2000);
  });

  it("loads what was stored; unreadable text leaves it empty", () => {
    const { memory: storage } = open(outsideShell());
    storage.setItem("quor_action_log", JSON.stringify([{ ...entry("wifi"), id: "act_1_abcd", timestamp: 1, undone: false }]));
    loadActionLog();
    expect(recentActions().map((e) => e.id)).toEqual(["act_1_abcd"]);
    storage.setItem("quor_action_log", "[oops");
    loadActionLog();
    expect(recentActions()).toEqual([]);
  });
});

describe("executor", () => {
  it("without a backend nothing runs and nothing is logged", async () => {
    open(outsideShell());
    expect(await executeCall(call("wifi"))).toEqual({ tool: "wifi", requestedTool: "wifi", success: false, output: NO_DEVICE });
    expect(recentActions()).toEqual([]);
  });

  it("an unknown name is reported as unknown", async () => {
    open(inShell());
    expect((await executeCall(call("teleport", {}, "teleport"))).output).toBe("Unknown tool: teleport");
  });

  it("a denied call runs nothing, is logged as denied and reported as denied", async () => {
    const { bridge } = open(inShell({ answers: { tool_read_file: "secret" } }));
    tools().policy.setPermission("read_file", "deny");
    const result = await executeCall(call("read_file", { path: "~/a.txt" }));
    expect(result).toEqual({ tool: "read_file", requestedTool: "read_file", success: false, output: 'Tool "read_file" was denied by user policy.' });
    expect(bridge.callsOf("tool_read_file")).toEqual([]);
    expect(recentActions(1)[0]).toMatchObject({ tool: "read_file", args: { path: "~/a.txt" }, result: "Denied by policy", success: false, approved: false });
  });

  it("a failing approval prompt refuses the call", async () => {
    const { bridge } = open(inShell({ answers: { tool_run_command: "ran" } }));
    fixture.setApprover(async () => {
      throw new Error("dialog gone");
    });
    const result = await executeCall(call("shell", { command: "rm -rf ~" }));
    expect(result.success).toBe(false);
    expect(result.output).toBe('Tool "shell" was denied by user policy.');
    expect(bridge.callsOf("tool_run_command")).toEqual([]);
  });

  it.each([
    ["success", { tool_run_command: "out" }, {}, { success: true, output: "out", outputLength: 3 }, { result: "out", success: true, approved: true, undoable: true }],
    ["failure with its text", {}, { tool_run_command: "exit 1: nope" }, { success: false, output: "exit 1: nope", outputLength: 12 }, { result: "exit 1: nope", success: false, undoable: false }],
  ])("an approved run: %s", async (_label, answers, failures, result, logged) => {
    open(inShell({ answers, failures }));
    fixture.setApprover(async () => true);
    expect(await executeCall(call("shell", { command: "x" }, "run_command"))).toEqual({ tool: "shell", requestedTool: "run_command", ...result });
    expect(recentActions(1)[0]).toMatchObject({ tool: "shell", args: { command: "x" }, automated: false, ...logged });
  });

  it("a long output is logged cut at 500 characters and returned whole", async () => {
    open(inShell({ answers: { tool_read_file: "y".repeat(900) } }));
    expect((await executeCall(call("read_file", { path: "/a" }))).output).toHaveLength(900);
    expect(recentActions(1)[0].result).toHaveLength(500);
  });

  it("runs calls one after another and formats them", async () => {
    const { bridge } = open(inShell({ answers: { wifi_status: { network: "Home" } }, failures: { system_battery: "no battery" } }));
    let running = 0;
    let overlapped = false;
    bridge.handle("frontmost_app", async () => {
      running++;
      if (running > 1) overlapped = true;
      await new Promise((r) => setTimeout(r, 5));
      running--;
      return "Mail";
    });
    const outcome = await executeCalls([call("frontmost_app"), call("frontmost_app"), call("wifi"), call("battery")]);
    expect(overlapped).toBe(false);
    expect(outcome.formatted).toBe("[frontmost_app] OK: Mail\n\n[frontmost_app] OK: Mail\n\n[wifi] OK: Connected to: Home\n\n[battery] ERROR: no battery");
    expect(formatResults(outcome.results)).toBe(outcome.formatted);
  });

  it("an agent's restriction drops the calls it does not allow", async () => {
    const { bridge } = open(inShell({ answers: { wifi_status: { network: "N" }, tool_run_command: "x" } }));
    fixture.setAgentTools((name) => (name === "researcher" ? { displayName: "Researcher", tools: ["wifi"] } : null));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const outcome = await executeCalls([call("shell", { command: "ls" }), call("wifi")], "researcher");
    expect(outcome.results.map((r) => r.tool)).toEqual(["wifi"]);
    expect(bridge.callsOf("tool_run_command")).toEqual([]);
    expect(warn).toHaveBeenCalledWith("[Agent] Blocked shell — not in Researcher's allowed tools");
    warn.mockRestore();
  });
});
