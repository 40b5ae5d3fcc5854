// The intent rules: which rule a message chooses, the commands its action runs with their
// arguments, and the tool whose policy each command passes.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { inShell, outsideShell, type Handed } from "../../support/page-env";
import { detect, pendingSlot, RULES, type PendingSlot, type RuleContext } from "../../../src/features/intent";
import type { FakeBridge } from "../../support/fake-bridge.js";
import { testServiceClient } from "../../support/service-client";
import type { ServiceClient } from "../../../src/lib/serviceClient";
import { createDating } from "../../../src/features/dating";
import { createCommands } from "../../../src/lib/commands";
import { createIMessage } from "../../../src/lib/imessage";
import { createStorage } from "../../../src/lib/storage";
import { MemoryStorage } from "../../support/memory-storage";
import { ONE_LONG_LINE, regexReads } from "../../support/regex-reads";
import { PHRASE_SCAN_CHARACTERS } from "../../../src/lib/phrases";

// The page's dating object over a service client (its wizard record kept in memory).
const datingOver = (service: ServiceClient) => createDating(service, createStorage(new MemoryStorage()));

const ANSWERS: Record<string, unknown> = {
  imessage_read: [{ date: "2026-12-16 07:00", sender: "+15550100123", text: "hi", is_from_me: false }],
  imessage_send: "sent",
  weather: "Paris: ☀️ +20°C",
  system_battery: { raw: "80%; charging" },
  wifi_status: { network: "Home" },
  disk_space: "50 GB free",
  calendar_today: "Standup at 9",
  spotify_play_search: "Playing",
  spotify_now_playing: { track: "Song - Artist" },
  spotify_control: "ok",
  system_volume_set: "Volume set",
  system_volume_get: 40,
  caffeinate_start: 4242,
  tool_run_command: "",
  system_dark_mode_toggle: "Dark mode on",
  set_timer: "Timer set",
  notes_list: "Note A",
  reminders_today: "Buy milk",
  clipboard_read: "copied words",
  screenshot: "/tmp/shot.png",
  list_running_apps: ["Safari", "Mail"],
  spotlight_search: "/Users/me/budget.xlsx",
  system_dnd_toggle: "DND on",
  speak: "spoken",
  whatsapp_send: "WhatsApp sent",
  whatsapp_read: "Bo: hey",
  imessage_whitelist_get: ["+15550100999"],
  imessage_whitelist_set: null,
  imessage_monitor_start: null,
  imessage_monitor_stop: null,
  script_applescript: "Ann | 0123456789\nBo | +15550100123\n",
};

let bridge: FakeBridge;
let asked: { tool: string; args: Record<string, string> }[];
// One pending send for each test, which the rules and the test read through the context.
let slot: PendingSlot = pendingSlot();
const pendingSend = () => slot.get();
// The context the page hands the rules, over its client and storage.
const contextOf = (page: Omit<Handed, "bridge">): RuleContext => ({
  use: async (tool, args, run) => {
    asked.push({ tool, args });
    return run();
  },
  wrappers: createCommands(page.client),
  imessage: createIMessage(page.client, page.storage),
  dating: datingOver(testServiceClient("http://127.0.0.1:9")),
  inWindow: () => page.client.inShell,
  now: () => 1_000_000,
  pending: {
    get: () => slot.get(),
    set: (next) => slot.set(next),
  },
});
let ctx: RuleContext;

beforeEach(() => {
  const page = inShell({ answers: ANSWERS });
  ({ bridge } = page);
  ctx = contextOf(page);
  asked = [];
  slot = pendingSlot();
  vi.spyOn(console, "log").mockImplementation(() => undefined);
});

// The commands an action ran, in order, without the bridge's own bookkeeping.
const ran = () => bridge.calls.filter((c) => !c.name.startsWith("plugin:")).map((c) => [c.name, c.args]);

type Row = [message: string, rule: string, commands: [string, Record<string, unknown>][], tools: string[]];

const ROWS: Row[] = [
  ["check my messages from Anna", "read_imessages", [["imessage_read", { from: "Anna", limit: 10 }]], ["read_imessages"]],
  ["send hi to 0123456789 saying see you at 8", "send_imessage", [["imessage_send", { to: "0123456789", message: "see you at 8" }]], ["send_imessage"]],
  ["what's the weather in Paris?", "weather", [["weather", { location: "Paris" }]], ["weather"]],
  [
    "how is my battery",
    "system_health",
    [["system_battery", {}], ["wifi_status", {}], ["disk_space", {}]],
    ["battery", "wifi", "disk_space"],
  ],
  ["what's on my calendar today", "calendar_today", [["calendar_today", {}]], ["calendar_today"]],
  ["play some jazz on spotify", "spotify_search", [["spotify_play_search", { query: "jazz" }]], ["spotify_search"]],
  ["what's playing right now", "spotify_now_playing", [["spotify_now_playing", {}]], ["spotify_now_playing"]],
  ["skip this song", "spotify_next", [["spotify_control", { action: "next" }]], ["spotify"]],
  ["stop the music", "spotify_pause", [["spotify_control", { action: "pause" }]], ["spotify"]],
  ["resume playback", "spotify_resume", [["spotify_control", { action: "play" }]], ["spotify"]],
  ["set volume to 40", "set_volume", [["system_volume_set", { level: 40 }]], ["set_volume"]],
  ["what's the volume", "get_volume", [["system_volume_get", {}]], ["get_volume"]],
  ["mute notifications", "mute", [["system_volume_set", { level: 0 }]], ["set_volume"]],
  ["keep my mac awake", "caffeinate", [["caffeinate_start", { reason: "User requested" }]], ["caffeinate"]],
  ["let my mac sleep", "caffeinate_stop", [["tool_run_command", { command: "pkill caffeinate" }]], ["shell"]],
  ["switch to dark mode", "dark_mode", [["system_dark_mode_toggle", {}]], ["toggle_dark_mode"]],
  ["set a timer for 5 minutes", "timer", [["set_timer", { seconds: 300, label: "5 minutes" }]], ["timer"]],
  ["list my notes", "list_notes", [["notes_list", { limit: 10 }]], ["list_notes"]],
  ["show my reminders", "reminders", [["reminders_today", {}]], ["reminders_today"]],
  ["what's in my clipboard", "clipboard", [["clipboard_read", {}]], ["read_clipboard"]],
  ["take a screenshot", "screenshot", [["screenshot", { region: null }]], ["screenshot"]],
  ["which apps are running", "running_apps", [["list_running_apps", {}]], ["running_apps"]],
  ["find the file named budget", "spotlight", [["spotlight_search", { query: "budget", folder: null }]], ["spotlight"]],
  ["turn on do not disturb", "dnd", [["system_dnd_toggle", {}]], ["toggle_dnd"]],
  [
    "brief me",
    "morning_briefing",
    [["calendar_today", {}], ["weather", { location: null }], ["imessage_read", { from: null, limit: 5 }], ["reminders_today", {}]],
    ["calendar_today", "weather", "read_imessages", "reminders_today"],
  ],
  ["read this aloud", "speak", [["clipboard_read", {}], ["speak", { text: "copied words", voice: null }]], ["read_clipboard", "speak"]],
  ["am i connected to wifi", "wifi", [["wifi_status", {}]], ["wifi"]],
  ["how much disk space is left", "disk", [["disk_space", {}]], ["disk_space"]],
  ["whatsapp message 0123456789: hello there", "whatsapp_send", [["whatsapp_send", { to: "0123456789", message: "hello there" }]], ["send_whatsapp"]],
  ["check whatsapp", "whatsapp_read", [["whatsapp_read", {}]], ["read_whatsapp"]],
  [
    "add +15550100123 to the whitelist",
    "whitelist_add",
    [["imessage_whitelist_get", {}], ["imessage_whitelist_set", { contacts: ["+15550100999", "+15550100123"] }]],
    [],
  ],
  ["remove +15550100999 from the whitelist", "whitelist_remove", [["imessage_whitelist_get", {}], ["imessage_whitelist_set", { contacts: [] }]], []],
  ["who's on the whitelist", "whitelist_show", [["imessage_whitelist_get", {}]], []],
  ["give me dating advice", "dating_coach", [], []],
  ["show my matches", "dating_status", [], []],
  ["turn on god mode", "autoreply_on", [["imessage_monitor_start", {}]], []],
  ["disable messaging", "autoreply_off", [["imessage_monitor_stop", {}]], []],
  ["import my contacts", "import_contacts", [["script_applescript", { code: expect.stringContaining('tell application "Contacts"') }]], ["contacts_search"]],
];

describe("the rule table", () => {
  it("holds 38 rules in their order", () => {
    expect(RULES.map((r) => r.tool)).toEqual(ROWS.map((r) => r[1]));
    expect(RULES.every((r) => [...r.patterns, ...r.ahead].every((p) => p.flags.includes("i")))).toBe(true);
  });

  it.each(ROWS)("%j chooses %s and runs its commands", async (message, rule, commands, tools) => {
    const chosen = detect(message, ctx);
    expect(chosen?.tool).toBe(rule);
    expect(chosen?.description).toBe(RULES.find((r) => r.tool === rule)!.description);
    await chosen!.action();
    expect(ran()).toEqual(commands);
    expect(asked.map((a) => a.tool)).toEqual(tools);
  });
});

describe("the auto-reply switches", () => {
  it.each([
    // The natural spellings of reply, replies and replying, with or without a hyphen or a blank.
    ["enable auto reply", "autoreply_on"],
    ["turn on auto-reply", "autoreply_on"],
    ["turn on autoreply", "autoreply_on"],
    ["Start auto-replying to my friends", "autoreply_on"],
    ["activate auto replies", "autoreply_on"],
    ["disable auto reply", "autoreply_off"],
    ["turn off auto-reply", "autoreply_off"],
    ["deactivate autoreplies", "autoreply_off"],
    // The rules' own other forms.
    ["enable messaging", "autoreply_on"],
    ["start imessage bot", "autoreply_on"],
    ["god mode", "autoreply_on"],
    ["turn off messaging", "autoreply_off"],
    ["deactivate imessage bot", "autoreply_off"],
  ])("%j chooses %s", async (message, rule) => {
    const chosen = detect(message, ctx);
    expect(chosen?.tool).toBe(rule);
    await chosen!.action();
    expect(ran()).toEqual([[rule === "autoreply_on" ? "imessage_monitor_start" : "imessage_monitor_stop", {}]]);
  });

  // The words must end where reply does: a word that only begins with it switches nothing.
  it.each(["enable auto replyguard", "turn on auto-replica"])("%j chooses no rule", (message) => {
    expect(detect(message, ctx)?.tool ?? null).toBeNull();
  });

  // A stop of the replies switches auto-reply off and leaves the music alone; every other stop
  // still pauses it. The switch is what the page keeps, so it is read back after the action.
  it.each([
    ["stop replying", "autoreply_off"],
    ["stop answering", "autoreply_off"],
    ["stop messaging", "autoreply_off"],
    ["stop imessage bot", "autoreply_off"],
    ["stop auto replying", "autoreply_off"],
    ["Stop auto-reply", "autoreply_off"],
    ["stop autoreplies", "autoreply_off"],
    ["stop auto replies", "autoreply_off"],
    ["stop replies", "autoreply_off"],
    ["stop reply", "autoreply_off"],
    ["turn off auto replying", "autoreply_off"],
    ["deactivate imessage bot", "autoreply_off"],
    ["enable auto reply", "autoreply_on"],
    ["turn on god mode", "autoreply_on"],
    ["stop the music", "spotify_pause"],
    ["stop", "spotify_pause"],
    ["pause spotify", "spotify_pause"],
    ["stop playback", "spotify_pause"],
    ["stop the replay", "spotify_pause"],
    ["stop replayed songs", "spotify_pause"],
  ])("%j chooses %s and switches only what it names", async (message, rule) => {
    const page = inShell({ answers: ANSWERS });
    const own = contextOf(page);
    const chosen = detect(message, own);
    expect(chosen?.tool).toBe(rule);
    await chosen!.action();
    const commands = page.bridge.calls.filter((c) => !c.name.startsWith("plugin:")).map((c) => [c.name, c.args]);
    const expected = {
      autoreply_off: [[["imessage_monitor_stop", {}]], "false"],
      autoreply_on: [[["imessage_monitor_start", {}]], "true"],
      spotify_pause: [[["spotify_control", { action: "pause" }]], null],
    }[rule]!;
    expect(commands).toEqual(expected[0]);
    expect(page.memory.getItem("quor_imessage_enabled")).toBe(expected[1]);
  });

});

describe("rule results", () => {
  const result = async (message: string) => {
    const chosen = detect(message, ctx);
    return chosen!.action();
  };

  it.each([
    ["check my messages", "[2026-12-16 07:00] +15550100123: hi"],
    ["how is my battery", "Battery: 80%; charging\n\nWi-Fi: Home\n\nDisk: 50 GB free"],
    ["what's playing right now", "Now playing: Song - Artist"],
    ["what's the volume", "Current volume: 40%"],
    ["keep my mac awake", 'Mac will stay awake (caffeinate pid: 4242). To stop, say "let my Mac sleep".'],
    ["let my mac sleep", "Caffeinate stopped. Your Mac can sleep again."],
    ["what's in my clipboard", "Clipboard content:\ncopied words"],
    ["take a screenshot", "Screenshot saved to: /tmp/shot.png"],
    ["which apps are running", "Running apps: Safari, Mail"],
    ["am i connected to wifi", "Wi-Fi network: Home"],
    ["read this aloud", 'Reading aloud: "copied words..."'],
    ["who's on the whitelist", "Whitelist (1 contacts):\n• +15550100999"],
    ["add +15550100999 to the whitelist", "+15550100999 is already on the whitelist."],
    [
      "brief me",
      "📅 Calendar:\nStandup at 9\n\n⛅ Weather: Paris: ☀️ +20°C\n\n💬 Recent messages:\n+15550100123: hi\n\n✅ Reminders:\nBuy milk",
    ],
    [
      "import my contacts",
      'Found 2 contacts with phone numbers:\nAnn | 0123456789\nBo | +15550100123\n\nTell me which ones to add to the whitelist, or say "add all" to whitelist everyone.',
    ],
  ])("%j yields its text", async (message, expected) => {
    expect(await result(message)).toBe(expected);
  });

  it("an empty whitelist is shown as admitting no one", async () => {
    bridge.answer("imessage_whitelist_get", []);
    expect(await result("who's on the whitelist")).toBe("Whitelist is empty — Quor replies to no one until you add contacts to it.");
  });

  it("the parts of a briefing that failed are left out, and nothing left says all clear", async () => {
    for (const name of ["calendar_today", "weather", "reminders_today"]) bridge.fail(name, "nope");
    bridge.answer("imessage_read", []);
    expect(await result("brief me")).toBe("All clear — nothing urgent.");
  });

  it("a set volume without digits is not parsed", async () => {
    expect(await result("volume 7")).toBe("Volume set");
    expect(ran()).toEqual([["system_volume_set", { level: 7 }]]);
  });

  it("a whitelist name is looked up in Contacts as an escaped string", async () => {
    bridge.answer("script_applescript", '+15550100777, 0123456789');
    expect(await result('add Jo"e to the whitelist')).toBe("Added Jo (+15550100777) to the whitelist.");
    const script = bridge.callsOf("script_applescript")[0].args.code as string;
    expect(script).toBe('tell application "Contacts" to get value of phones of (every person whose name contains "Jo")');
    expect(bridge.callsOf("imessage_whitelist_set")[0].args).toEqual({ contacts: ["+15550100999", "+15550100777"] });
  });

  it("a failed contacts script reads as the access hint", async () => {
    bridge.fail("script_applescript", "Not authorized");
    expect(await result("import my contacts")).toBe("Could not access Contacts.app. Grant Quor access in System Settings → Privacy → Contacts.");
  });
});

describe("order and edge cases", () => {
  it.each([
    ["stop the music", "spotify_pause"],
    ["check my WhatsApp messages", "read_imessages"],
    ["mute notifications", "mute"],
    ["play", null],
    ["hello there", null],
  ])("%j goes to %s", (message, rule) => {
    expect(detect(message, ctx)?.tool ?? null).toBe(rule);
  });

  it.each([
    ["play it", "chill lo-fi beats"],
    ["play some jazz on spotify", "jazz"],
  ])("%j searches Spotify for %j", async (message, query) => {
    await detect(message, ctx)!.action();
    expect(bridge.callsOf("spotify_play_search")[0].args).toEqual({ query });
  });

  it.each([
    ["set a timer", 300, "Timer done!"],
    ["set a timer for 2 hours", 7200, "2 hours"],
    ['start a timer called "tea" 90 sec', 90, "tea"],
  ])("%j sets %d seconds labelled %j", async (message, seconds, label) => {
    await detect(message, ctx)!.action();
    expect(bridge.callsOf("set_timer")[0].args).toEqual({ seconds, label });
  });

  it("outside the window no rule runs, even for the weather", () => {
    expect(detect("what's the weather in Paris?", contextOf(outsideShell()))).toBeNull();
  });
});

describe("sending without a number or a text", () => {
  it("a name alone keeps a pending send and a following number with a text sends it", async () => {
    const first = await detect("send a message to Robin", ctx)!.action();
    expect(first).toBe(
      'NEEDS_MODEL_HELP: I need the recipient\'s phone number and the message to send. The user mentioned "Robin". Ask them for both.',
    );
    expect(pendingSend()).toEqual({ tool: "send_imessage", name: "Robin", timestamp: 1_000_000 });

    const follow = detect("0123456789 ok see you soon", { ...ctx, now: () => 1_000_000 + 60_000 });
    expect(follow?.tool).toBe("send_imessage_followup");
    expect(follow?.description).toBe("Sending message to 0123456789...");
    expect(await follow!.action()).toBe('Message sent to 0123456789: "see you soon"');
    expect(bridge.callsOf("imessage_send")[0].args).toEqual({ to: "0123456789", message: "see you soon" });
    expect(asked.map((a) => a.tool)).toEqual(["send_imessage"]);
    expect(pendingSend()).toBeNull();
  });

  it("a pending send older than five minutes is dropped and the message goes through the list", async () => {
    await detect("text 0123456789 for me", ctx)!.action();
    expect(pendingSend()?.phone).toBe("0123456789");
    const later = detect("what's the weather", { ...ctx, now: () => 1_000_000 + 300_001 });
    expect(later?.tool).toBe("weather");
    expect(pendingSend()).toBeNull();
  });

  it.each([
    ["text 0123456789 for me", "NEEDS_MODEL_HELP: I found the phone number 0123456789 but no message content. Ask the user what they want to say."],
    [
      "send to Robin saying running late",
      'NEEDS_MODEL_HELP: I know the message ("running late") but need a phone number. Ask the user for Robin\'s phone number.',
    ],
    ["send hi to +15550100123 saying hello", 'Message sent to +15550100123: "hello"'],
  ])("%j", async (message, expected) => {
    expect(await detect(message, ctx)!.action()).toBe(expected);
  });

  it("a failed send names the number and the text", async () => {
    bridge.fail("imessage_send", "Messages is not running");
    expect(await detect("send hi to 0123456789 saying yo", ctx)!.action()).toBe(
      'Failed to send: Messages is not running. The phone number was 0123456789 and the message was "yo".',
    );
  });
});

describe("a megabyte pasted on one line", () => {
  it("is tested on its first lines only: no rule's pattern reads the whole of it", () => {
    const { result, longest } = regexReads(() => detect(ONE_LONG_LINE, ctx));
    expect(ONE_LONG_LINE.length).toBeGreaterThan(1_000_000);
    expect(result).toBeNull();
    expect(longest).toBeLessThanOrEqual(PHRASE_SCAN_CHARACTERS);
  });

  it("a request in its first lines still chooses its rule; one only past them chooses none", () => {
    const chosen = detect("let my mac sleep\n" + ONE_LONG_LINE, ctx);
    expect(chosen?.tool).toBe("caffeinate_stop");
    expect(detect(ONE_LONG_LINE + "\nlet my mac sleep", ctx)).toBeNull();
  });
});
