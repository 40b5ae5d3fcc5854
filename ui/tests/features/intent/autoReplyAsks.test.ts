// Asking for the auto-reply switch as people word it, beside the reading of messages and the music
// that share its words ("stop", "pause", "my messages"): one message through the fast path on a page
// of its own, with the commands it ran and the stored switch after it.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createIntent } from "../../../src/features/intent";
import { inShell, type Handed } from "../../support/page-env";
import type { FakeAnswers } from "../../support/fake-bridge.js";
import { testServiceClient } from "../../support/service-client";
import { createDating } from "../../../src/features/dating";
import { createCommands } from "../../../src/lib/commands";
import { createIMessage } from "../../../src/lib/imessage";
import { createStorage } from "../../../src/lib/storage";
import { MemoryStorage } from "../../support/memory-storage";

const SWITCH = "quor_imessage_enabled";

const ANSWERS: FakeAnswers = {
  imessage_read: [{ date: "2026-12-16 07:00", sender: "+15550100123", text: "hi", is_from_me: false }],
  spotify_control: "Paused",
  imessage_monitor_start: "Monitor started",
  imessage_monitor_stop: "Monitor stopped",
  imessage_whitelist_get: ["+15550100999"],
  imessage_whitelist_set: "Whitelist updated: 2 contacts",
};

// The Contacts script of the whitelist rule as Contacts answers it: the phones of every person
// whose name contains the text, comma-separated, and nothing when no one's does.
const PEOPLE: Record<string, string> = { "Bob Smith": "+15550100777", "Ann Lee": "0123456789" };
function contacts(args: Record<string, unknown>): string {
  const name = /whose name contains "((?:[^"\\]|\\.)*)"\)$/.exec(String(args.code))?.[1];
  if (name === undefined) throw new Error("Contacts got a script it cannot read");
  return Object.entries(PEOPLE)
    .filter(([person]) => person.includes(name))
    .map(([, phone]) => phone)
    .join(", ");
}

const lookup = (name: string) => ({
  code: `tell application "Contacts" to get value of phones of (every person whose name contains "${name}")`,
});

let page: Handed;
let tools: string[];

function intent() {
  return createIntent({
    allowTool: async (tool) => {
      tools.push(tool);
      return true;
    },
    wrappers: createCommands(page.client),
    imessage: createIMessage(page.client, page.storage),
    dating: createDating(testServiceClient("http://127.0.0.1:9"), createStorage(new MemoryStorage())),
    inWindow: () => page.client.inShell,
    askPermissions: () => undefined,
    session: () => null,
  });
}

beforeEach(() => {
  page = inShell({ answers: ANSWERS });
  page.bridge.handle("script_applescript", contacts);
  tools = [];
  vi.spyOn(console, "log").mockImplementation(() => undefined);
});

type Command = [name: string, args: Record<string, unknown>];
const READ: Command[] = [["imessage_read", { from: null, limit: 10 }]];
const PAUSE: Command[] = [["spotify_control", { action: "pause" }]];
const ON: Command[] = [["imessage_monitor_start", {}]];
const OFF: Command[] = [["imessage_monitor_stop", {}]];

// message, the switch before, the rule chosen, the commands run, the switch after
type Row = [message: string, before: string | null, rule: string, commands: Command[], after: string | null];

const ROWS: Row[] = [
  // Reading messages.
  ["read my messages", "true", "read_imessages", READ, "true"],
  ["check my messages from Anna", "true", "read_imessages", [["imessage_read", { from: "Anna", limit: 10 }]], "true"],
  ["show my texts", "false", "read_imessages", READ, "false"],
  ["any new messages?", null, "read_imessages", READ, null],
  ["check my WhatsApp messages", "true", "read_imessages", READ, "true"],
  // Only having them answered for me asks for the switch; saying not to is no such ask.
  ["answer my messages", "false", "read_imessages", READ, "false"],
  ["don't answer my messages for me", "false", "read_imessages", READ, "false"],
  // The music.
  ["stop the music", "true", "spotify_pause", PAUSE, "true"],
  ["stop", "true", "spotify_pause", PAUSE, "true"],
  ["pause", "true", "spotify_pause", PAUSE, "true"],
  ["pause spotify", "true", "spotify_pause", PAUSE, "true"],
  ["stop the replay", "true", "spotify_pause", PAUSE, "true"],
  // Turning auto-reply on.
  ["enable auto-reply", "false", "autoreply_on", ON, "true"],
  ["turn on god mode", "false", "autoreply_on", ON, "true"],
  ["start imessage bot", null, "autoreply_on", ON, "true"],
  ["turn on the auto reply", "false", "autoreply_on", ON, "true"],
  ["start auto-replying to my messages", "false", "autoreply_on", ON, "true"],
  ["answer messages", "false", "autoreply_on", ON, "true"],
  ["answer my messages for me", "false", "autoreply_on", ON, "true"],
  ["reply to my texts automatically", "false", "autoreply_on", ON, "true"],
  ["Can you reply to my iMessages for me?", "false", "autoreply_on", ON, "true"],
  // Turning it off.
  ["disable auto reply", "true", "autoreply_off", OFF, "false"],
  ["turn off messaging", "true", "autoreply_off", OFF, "false"],
  ["deactivate imessage bot", "true", "autoreply_off", OFF, "false"],
  ["stop replying", "true", "autoreply_off", OFF, "false"],
  ["stop answering", "true", "autoreply_off", OFF, "false"],
  ["stop the auto reply", "true", "autoreply_off", OFF, "false"],
  ["stop the auto-replies for now", "true", "autoreply_off", OFF, "false"],
  ["Stop replying to my texts please", "true", "autoreply_off", OFF, "false"],
  ["stop replying to my messages", "true", "autoreply_off", OFF, "false"],
  ["stop answering my messages for me", "true", "autoreply_off", OFF, "false"],
  ["pause auto-replies", "true", "autoreply_off", OFF, "false"],
  ["turn off the auto-reply", "true", "autoreply_off", OFF, "false"],
  ["disable the autoreplies to my texts for me", "true", "autoreply_off", OFF, "false"],
  ["stop all the replies", "true", "autoreply_off", OFF, "false"],
  ["disable auto reply to my messages for me", "true", "autoreply_off", OFF, "false"],
  // The whitelist beside it: a name ends before "to the whitelist".
  [
    "add Bob to the whitelist",
    "true",
    "whitelist_add",
    [["script_applescript", lookup("Bob")], ["imessage_whitelist_get", {}], ["imessage_whitelist_set", { contacts: ["+15550100999", "+15550100777"] }]],
    "true",
  ],
  [
    "add Ann Lee to the whitelist",
    "true",
    "whitelist_add",
    [["script_applescript", lookup("Ann Lee")], ["imessage_whitelist_get", {}], ["imessage_whitelist_set", { contacts: ["+15550100999", "0123456789"] }]],
    "true",
  ],
  [
    "add +15550100123 to the whitelist",
    "true",
    "whitelist_add",
    [["imessage_whitelist_get", {}], ["imessage_whitelist_set", { contacts: ["+15550100999", "+15550100123"] }]],
    "true",
  ],
];

describe("asks for the auto-reply switch and the rules that share its words", () => {
  it.each(ROWS)("%j with the switch %j: %s, its commands, and the switch after", async (message, before, rule, commands, after) => {
    if (before !== null) page.memory.setItem(SWITCH, before);
    const outcome = await intent()("m1", message);
    expect(outcome.chosen).toBe(true);
    expect(/^\n\n\[Tool "([^"]+)" executed successfully/.exec(outcome.frame ?? "")?.[1]).toBe(rule);
    const ran = page.bridge.calls.filter((c) => !c.name.startsWith("plugin:")).map((c) => [c.name, c.args]);
    expect(ran).toEqual(commands);
    expect(page.memory.getItem(SWITCH)).toBe(after);
  });

  it("a whitelist name is looked up without the words after it", async () => {
    const outcome = await intent()("m1", "add Bob to the whitelist");
    expect(outcome.frame).toContain("\nAdded Bob (+15550100777) to the whitelist.\n");
    expect(tools).toEqual(["contacts_search"]);
  });
});
