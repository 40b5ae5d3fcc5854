// The tool registry: every tool's command, the keys it sends (absent optionals as null, numbers
// parsed), and the text the model reads back.
import { beforeEach, describe, expect, it } from "vitest";
import { inShell, outsideShell } from "../../support/page-env";
import { createCommands } from "../../../src/lib/commands";
import type { FakeBridge, FakeBridgeConfig } from "../../support/fake-bridge.js";
import { createToolTable, takesArgument, toolPlatform, LOCATION_LINE, MACOS_ONLY, type ToolTable } from "../../../src/features/tools/registry";

// A table of its own for each test, over the page it opened last: outside the window until it
// opens one inside.
const tableOutside = () => createToolTable(createCommands(outsideShell().client));
let table: ToolTable;
beforeEach(() => {
  table = tableOutside();
});
function page(config?: FakeBridgeConfig) {
  const opened = inShell(config);
  table = createToolTable(createCommands(opened.client));
  return opened;
}
const TOOLS = tableOutside().tools;
const findTool = (name: string) => table.find(name);
const takePendingScreenshot = () => table.takePendingScreenshot();

interface Row {
  tool: string;
  args: Record<string, string>;
  calls: [string, Record<string, unknown>][];
  answers: Record<string, unknown>;
  result: string;
}

const one = (tool: string, args: Record<string, string>, command: string, sent: Record<string, unknown>, answer: unknown, result: string): Row => ({
  tool,
  args,
  calls: [[command, sent]],
  answers: { [command]: answer },
  result,
});

const ROWS: Row[] = [
  one("send_imessage", { to: "+15550001", message: "hi" }, "imessage_send", { to: "+15550001", message: "hi" }, "sent via iMessage", "sent via iMessage"),
  one(
    "read_imessages",
    { limit: "2" },
    "imessage_read",
    { from: null, limit: 2 },
    [
      { sender: "+1555", text: "yo", date: "2026-01-02 10:00", is_from_me: false },
      { sender: "me", text: "hey", date: "2026-01-02 09:59", is_from_me: true },
    ],
    "[2026-01-02 10:00] +1555: yo\n[2026-01-02 09:59] Me: hey",
  ),
  one("shell", { command: "ls" }, "tool_run_command", { command: "ls" }, "a\nb", "a\nb"),
  one("read_file", { path: "~/a.txt" }, "tool_read_file", { path: "~/a.txt" }, "text", "text"),
  one("write_file", { path: "/tmp/x", content: "c" }, "tool_write_file", { path: "/tmp/x", content: "c" }, "Wrote 1 bytes", "Wrote 1 bytes"),
  one("list_files", {}, "tool_list_files", { directory: null }, "a\nb", "a\nb"),
  one("search_files", { query: "foo", file_pattern: "*.ts" }, "tool_search_code", { query: "foo", filePattern: "*.ts" }, "x.ts:1", "x.ts:1"),
  one("spotlight", { query: "cv" }, "spotlight_search", { query: "cv", folder: null }, "/a/cv.pdf", "/a/cv.pdf"),
  one("caffeinate", { action: "stop", pid: "42" }, "caffeinate_stop", { pid: 42 }, "stopped", "stopped"),
  one("set_volume", { level: "30" }, "system_volume_set", { level: 30 }, "Volume set to 30", "Volume set to 30"),
  one("get_volume", {}, "system_volume_get", {}, 55, "Volume: 55%"),
  one("battery", {}, "system_battery", {}, { raw: "80%; discharging" }, "80%; discharging"),
  one("toggle_dark_mode", {}, "system_dark_mode_toggle", {}, "Dark mode: on", "Dark mode: on"),
  one("toggle_dnd", {}, "system_dnd_toggle", {}, "DND on", "DND on"),
  one("wifi", {}, "wifi_status", {}, { network: "Home" }, "Connected to: Home"),
  one("read_clipboard", {}, "clipboard_read", {}, "clip", "clip"),
  one("write_clipboard", { text: "t" }, "clipboard_write", { text: "t" }, "copied", "copied"),
  one("open_url", { url: "https://a.b" }, "open_url", { url: "https://a.b" }, "Opened https://a.b", "Opened https://a.b"),
  one("open_app", { name: "Safari" }, "open_app", { name: "Safari" }, "Opened Safari", "Opened Safari"),
  one("running_apps", {}, "list_running_apps", {}, ["Finder", "Mail"], "Finder, Mail"),
  one("calendar_today", {}, "calendar_today", {}, "No events today", "No events today"),
  one(
    "calendar_create",
    { title: "T", start: "s", end: "e" },
    "calendar_create_event",
    { title: "T", startDate: "s", endDate: "e", calendarName: null },
    "Created event: T",
    "Created event: T",
  ),
  one("list_notes", { limit: "" }, "notes_list", { limit: null }, "n1", "n1"),
  one("create_note", { title: "T", body: "B" }, "notes_create", { title: "T", body: "B" }, "Created note: T", "Created note: T"),
  one("notify", { title: "T", body: "B" }, "notify", { title: "T", body: "B" }, "notified", "notified"),
  one("screenshot", {}, "screenshot", { region: null }, "/h/.quor/screenshots/s.png", "/h/.quor/screenshots/s.png"),
  one("reveal_in_finder", { path: "/a" }, "finder_reveal", { path: "/a" }, "Revealed /a", "Revealed /a"),
  one("trash", { path: "/a" }, "finder_trash", { path: "/a" }, "Moved to trash: /a", "Moved to trash: /a"),
  one("applescript", { code: "return 1" }, "script_applescript", { code: "return 1" }, "1", "1"),
  one("git_status", {}, "tool_git_status", { path: null }, "clean", "clean"),
  one("spotify_now_playing", {}, "spotify_now_playing", {}, { track: "paused" }, "paused"),
  one("spotify", { action: "next" }, "spotify_control", { action: "next" }, "Spotify: next", "Spotify: next"),
  one("spotify_search", { query: "lofi" }, "spotify_play_search", { query: "lofi" }, "Searching", "Searching"),
  one("speak", { text: "hi" }, "speak", { text: "hi", voice: null }, "speaking", "speaking"),
  one("window", { action: "center" }, "window_manage", { action: "center" }, "Window: center", "Window: center"),
  one("timer", { seconds: "90", label: "tea" }, "set_timer", { seconds: 90, label: "tea" }, "Timer set", "Timer set"),
  one("reminders_today", {}, "reminders_today", {}, "r1", "r1"),
  one("create_reminder", { title: "T" }, "reminders_create", { title: "T", notes: null }, "Reminder created: T", "Reminder created: T"),
  one("kill_app", { name: "Slack" }, "kill_app", { name: "Slack" }, "Killed Slack", "Killed Slack"),
  one("top_processes", { count: "abc" }, "top_processes", { count: null }, "p", "p"),
  one("disk_space", {}, "disk_space", {}, "50% used", "50% used"),
  one("image_resize", { path: "/i.png", width: "10", height: "20" }, "image_resize", { path: "/i.png", width: 10, height: 20 }, "Resized", "Resized"),
  one("image_convert", { path: "/i.png", format: "jpeg" }, "image_convert", { path: "/i.png", format: "jpeg" }, "Converted to jpeg", "Converted to jpeg"),
  one("weather", {}, "weather", { location: null }, "Sunny", "Sunny"),
  one("word_count", { text: "a b" }, "word_count", { text: "a b" }, { words: 2, characters: 3, lines: 1 }, "2 words, 3 characters, 1 lines"),
  {
    tool: "glance",
    args: {},
    calls: [
      ["screen_capture", { scaleWidth: 480 }],
      ["frontmost_app", {}],
    ],
    answers: { screen_capture: "JPEG480", frontmost_app: "Mail" },
    result: "Quick glance captured (480px). Frontmost app: Mail. Analyze to understand the general context.",
  },
  {
    tool: "focused_look",
    args: {},
    calls: [
      ["screen_capture", { scaleWidth: 1024 }],
      ["frontmost_app", {}],
    ],
    answers: { screen_capture: "JPEG1024", frontmost_app: "Mail" },
    result: "Focused screenshot captured (1024px). Frontmost app: Mail. Analyze for specific details.",
  },
  {
    tool: "look_at_screen",
    args: {},
    calls: [
      ["screen_capture", { scaleWidth: 1280 }],
      ["screen_size", {}],
      ["frontmost_app", {}],
    ],
    answers: { screen_capture: "JPEG1280", screen_size: [2560, 1600], frontmost_app: "Xcode" },
    result: "High-res screenshot captured (2560x1600 scaled to 1280px). Frontmost app: Xcode. Analyze to decide your next action.",
  },
  one("click", { x: "10.5", y: "20" }, "mouse_click", { x: 10.5, y: 20, button: null }, "clicked", "clicked"),
  one("move_mouse", { x: "1", y: "2" }, "mouse_move", { x: 1, y: 2 }, "moved", "moved"),
  one("type_text", { text: "hello" }, "key_type", { text: "hello" }, "Typed 5 chars", "Typed 5 chars"),
  one("press_key", { key: "cmd+c" }, "key_press", { combo: "cmd+c" }, "Pressed cmd+c", "Pressed cmd+c"),
  one("scroll_screen", { direction: "down" }, "scroll", { x: null, y: null, direction: "down", amount: null }, "scrolled", "scrolled"),
  one("drag", { x1: "1", y1: "2", x2: "3.5", y2: "4" }, "mouse_drag", { x1: 1, y1: 2, x2: 3.5, y2: 4 }, "dragged", "dragged"),
  one(
    "find_ui_element",
    { app: "Safari", description: "search field" },
    "find_element",
    { app: "Safari", description: "search field" },
    [{ role: "AXTextField", name: "Search", x: 10.4, y: 20.6, width: 200, height: 30 }],
    'AXTextField "Search" at (10, 21) [200x30]',
  ),
  one("frontmost_app", {}, "frontmost_app", {}, "Finder", "Finder"),
  one("browser_url", {}, "get_active_url", {}, null, "No browser URL detected (frontmost app may not be a browser)"),
  one("all_windows", {}, "list_all_windows", {}, [{ app: "Mail", title: "Inbox", x: 0, y: 25, width: 800, height: 600 }], 'Mail: "Inbox" at (0,25) 800x600'),
  one(
    "batch",
    { actions: '[{"type":"click","x":1,"y":2}]' },
    "batch_actions",
    { actions: [{ type: "click", x: 1, y: 2 }] },
    "Executed 1 actions",
    "Executed 1 actions",
  ),
  {
    tool: "contacts_search",
    args: { query: "Ann" },
    calls: [["script_applescript", { code: expect.stringContaining('if name of p contains "Ann" then') as unknown as string }]],
    answers: { script_applescript: "Ann | phones: 1 | email: a@b" },
    result: "Ann | phones: 1 | email: a@b",
  },
  {
    tool: "mail_read",
    args: { from: "boss" },
    calls: [["script_applescript", { code: expect.stringMatching(/whose sender contains "boss"[\s\S]*if n > 5 then set n to 5/) as unknown as string }]],
    answers: { script_applescript: "No messages found" },
    result: "No messages found",
  },
  {
    tool: "mail_send",
    args: { to: "a@b.c", subject: "S", body: "B" },
    calls: [["script_applescript", { code: expect.stringContaining('{address:"a@b.c"}') as unknown as string }]],
    answers: { script_applescript: "Email sent to a@b.c" },
    result: "Email sent to a@b.c",
  },
  one("read_whatsapp", {}, "whatsapp_read", {}, "chat text", "chat text"),
  one("send_whatsapp", { to: "Bob", message: "hi" }, "whatsapp_send", { to: "Bob", message: "hi" }, "sent", "sent"),
  one("location_get", {}, "tool_run_command", { command: LOCATION_LINE }, "  Berlin Germany 52.5 13.4\n", "Berlin Germany 52.5 13.4"),
];

const toolCalls = (bridge: FakeBridge) => bridge.calls.filter((c) => !c.name.startsWith("plugin:")).map((c) => [c.name, c.args]);

describe("tool registry", () => {
  it("holds 65 tools in order, each with a row here", () => {
    expect(TOOLS).toHaveLength(65);
    expect(ROWS.map((r) => r.tool)).toEqual(TOOLS.map((t) => t.name));
  });

  it.each(ROWS)("$tool runs its command with its keys and gives its text", async (row) => {
    const { bridge } = page({ answers: row.answers });
    const result = await findTool(row.tool)!.handler(row.args);
    expect(toolCalls(bridge)).toEqual(row.calls);
    expect(result).toBe(row.result);
  });

  it.each([
    ["caffeinate", "stop without a pid starts", { action: "stop" }, { caffeinate_start: 77 }, [["caffeinate_start", { reason: null }]],
      "Caffeinate started (pid 77). Mac will not sleep. Use action=stop pid=77 to re-enable."],
    ["find_ui_element", "without a match", { app: "A", description: "d" }, { find_element: [] }, [["find_element", { app: "A", description: "d" }]],
      "No matching elements found"],
    ["all_windows", "with a non-list", {}, { list_all_windows: "oops" }, [["list_all_windows", {}]], "No windows found"],
    ["browser_url", "with an address", {}, { get_active_url: "https://x.y" }, [["get_active_url", {}]], "https://x.y"],
  ] as const)("%s %s", async (tool, _label, args, answers, calls, result) => {
    const { bridge } = page({ answers });
    expect(await findTool(tool)!.handler({ ...args })).toBe(result);
    expect(toolCalls(bridge)).toEqual(calls);
  });

  it("a tool's argument text names the arguments its row passes, and only open_app and kill_app take a name", () => {
    for (const row of ROWS) for (const key of Object.keys(row.args)) expect([row.tool, key, takesArgument(row.tool, key)]).toEqual([row.tool, key, true]);
    expect(TOOLS.filter((t) => takesArgument(t.name, "name")).map((t) => t.name)).toEqual(["open_app", "kill_app"]);
    // Words inside the explanations are no arguments; an alias reads as its tool.
    expect(takesArgument("batch", "x")).toBe(false);
    expect(takesArgument("scroll_screen", "x")).toBe(true);
    expect(takesArgument("run_command", "command")).toBe(true);
    expect(takesArgument("teleport", "name")).toBe(false);
  });

  it("aliases reach their registry tools", async () => {
    const { bridge } = page({ answers: { tool_search_code: "hit", tool_run_command: "out" } });
    expect(await findTool("search_code")!.handler({ query: "q", file_pattern: "*.md" })).toBe("hit");
    expect(await findTool("run_command")!.handler({ command: "pwd" })).toBe("out");
    expect(toolCalls(bridge)).toEqual([
      ["tool_search_code", { query: "q", filePattern: "*.md" }],
      ["tool_run_command", { command: "pwd" }],
    ]);
  });

  it("a failing command fails the handler with its own text", async () => {
    page({ failures: { finder_trash: "Trash error: nope" } });
    await expect(findTool("trash")!.handler({ path: "/a" })).rejects.toThrow("Trash error: nope");
  });

  it("batch with text that is not JSON fails before any command", async () => {
    const { bridge } = page();
    await expect(findTool("batch")!.handler({ actions: "[{" })).rejects.toThrow(SyntaxError);
    expect(toolCalls(bridge)).toEqual([]);
  });

  it("location_get never fails", async () => {
    page({ failures: { tool_run_command: "boom" } });
    expect(await findTool("location_get")!.handler({})).toBe("Location unavailable");
    page({ answers: { tool_run_command: "  " } });
    expect(await findTool("location_get")!.handler({})).toBe("Location unavailable");
  });

  it.each([
    ["contacts_search", { query: 'a"b\\c' }, '"a\\"b\\\\c"'],
    ["mail_send", { to: 'x" & do shell script "rm', subject: "s", body: "b" }, '"x\\" & do shell script \\"rm"'],
    ["mail_read", { from: 'q"' }, '"q\\""'],
  ])("%s escapes quotes and backslashes inside the script's strings", async (tool, args, literal) => {
    const { bridge } = page({ answers: { script_applescript: "ok" } });
    await findTool(tool)!.handler(args);
    const code = bridge.callsOf("script_applescript")[0].args.code as string;
    expect(code).toContain(literal);
    // Every double quote in the script is either escaped or one of the script's own.
    const unescaped = code.replace(/\\\\/g, "").replace(/\\"/g, "").split('"').length - 1;
    expect(unescaped % 2).toBe(0);
  });

  it("an AppleScript tool without its text runs nothing", async () => {
    const { bridge } = page();
    await expect(findTool("contacts_search")!.handler({})).rejects.toThrow("query");
    expect(toolCalls(bridge)).toEqual([]);
  });

  it("a capture fills the pending screenshot once", async () => {
    page({ answers: { screen_capture: "B64", frontmost_app: "Mail" } });
    takePendingScreenshot();
    await findTool("glance")!.handler({});
    expect(takePendingScreenshot()).toBe("B64");
    expect(takePendingScreenshot()).toBeNull();
  });

  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "macos"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64)", "windows"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "web"],
  ])("outside the window %s is %s", (agent, expected) => {
    const nav = globalThis.navigator;
    Object.defineProperty(globalThis, "navigator", { value: { userAgent: agent }, configurable: true });
    try {
      expect(toolPlatform(false)).toBe(expected);
    } finally {
      Object.defineProperty(globalThis, "navigator", { value: nav, configurable: true });
      }
  });

  it("inside the window the platform is macOS whatever the agent", () => {
    expect(toolPlatform(page().client.inShell)).toBe("macos");
    expect(MACOS_ONLY).toHaveLength(16);
  });
});
