// @vitest-environment happy-dom
// The settings cards against the fake bridge: what each control sends, and that after a failed
// write the card shows what the backend still holds.
import { act, type ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeBridge, type FakeBridge, type FakeBridgeConfig } from "../../support/fake-bridge.js";
import { until } from "../../support/fake-service";
import { AdvancedIMessageCard, BasicIMessageCard, type IMessageCardDeps } from "../../../src/features/settings/cards/IMessageCards";
import { ChannelsCard } from "../../../src/features/settings/cards/ChannelsCard";
import { ToolPermissions } from "../../../src/features/settings/cards/ToolPermissions";
import { VoiceWakeCard } from "../../../src/features/settings/cards/VoiceWakeCard";
import { GatewayRow, LocalGatewayCard } from "../../../src/features/settings/cards/Gateway";
import type { SocketFactory } from "../../../src/features/settings/gateway";
import { createChannels, createTools, type Channels, type ToolPolicy } from "../../../src/features/tools";
import type { ToolSettings } from "../../../src/features/settings/parts";
import { createStorage, type PageStorage } from "../../../src/lib/storage";
import { MemoryStorage } from "../../support/memory-storage";
import { toolsHanded } from "../../support/tools";
import type { VoiceWakeControl } from "../../../src/lib/voiceWake";
import { recognitionNote } from "../../../src/features/voicewake/recognition";
import { createIMessage } from "../../../src/lib/imessage";
import { mount, setValue, type Mounted } from "../../support/render";
import { inShell, modelsAt } from "../../support/page-env";
import { createSettingsApi } from "../../../src/features/settings";
import { createCommandClient } from "../../../src/lib/bridge";

// The cards keep the user's choices in the storage they are handed: the test page's, new for each
// test, with the channel switches over it.
let stored: MemoryStorage;
let pageStorage: PageStorage;
let channels: Channels;
// The iMessage cards' commands and settings over the shell each test sets up.
let cardDeps: IMessageCardDeps;

// The tool policy the cards edit, one for each test.
let policy: ToolPolicy;
// The cards' view of the tools, as compose hands it: the test's policy and the channel switches.
const toolSettings = (change: Partial<ToolSettings> = {}): ToolSettings => ({
  policyList: () => policy.list(),
  setPermission: (name, permission) => policy.setPermission(name, permission),
  resetPolicy: () => policy.reset(),
  channelList: () => channels.channelList(),
  setChannel: (id, enabled) => channels.setChannel(id, enabled),
  ...change,
});
let view: Mounted;
let bridge: FakeBridge;

function shell(config: FakeBridgeConfig = {}) {
  const made = createFakeBridge(config);
  bridge = made.bridge;
  const client = createCommandClient(made.shell);
  cardDeps = { api: createSettingsApi(client), imessage: createIMessage(client, pageStorage), storage: pageStorage };
}
async function render(element: ReactElement) {
  await act(async () => view.root.render(element));
  await act(async () => undefined);
}
const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
const buttons = () => Array.from(view.host.querySelectorAll<HTMLButtonElement>("button"));
const button = (text: string) => buttons().find((b) => b.textContent === text)!;
const switchOf = (label: string) => view.host.querySelector<HTMLButtonElement>(`[role="switch"][aria-label="${label}"]`)!;
const input = (label: string) => view.host.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;
const chips = () => Array.from(view.host.querySelectorAll('[aria-label="Whitelist"] li')).map((li) => li.firstChild!.textContent);
async function click(element: HTMLElement) {
  await act(async () => element.click());
  await settle();
}
async function type(field: HTMLInputElement, value: string, enter = false) {
  await act(async () => {
    setValue(field, value);
  });
  if (enter) await act(async () => field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
  await settle();
}

beforeEach(() => {
  stored = new MemoryStorage();
  pageStorage = createStorage(stored);
  channels = createChannels(pageStorage);
  policy = createTools({ approve: async () => false, agentTools: () => null, onOutcome: () => undefined, models: modelsAt(), ...toolsHanded({ client: createCommandClient(undefined), storage: pageStorage }) }).policy;
  policy.load();
  view = mount();
});
afterEach(() => {
  view.unmount();
  vi.restoreAllMocks();
});

describe("whitelist", () => {
  it("adds trimmed entries once, ignores blanks, and Clear all sends []", async () => {
    shell({ answers: { imessage_whitelist_get: [], imessage_whitelist_set: "Whitelist updated" } });
    await render(<AdvancedIMessageCard {...cardDeps} />);
    expect(view.host.querySelector('[data-testid="whitelist-line"]')!.textContent).toBe("Empty = replies to no one. Add contacts to allow replies.");
    await type(input("Phone or email"), "  +46 70 123 45  ", true);
    await type(input("Phone or email"), " +46 70 123 45", true);
    await type(input("Phone or email"), "   ");
    await click(button("Add"));
    await type(input("Phone or email"), "ann@b.c");
    await click(button("Add"));
    expect(chips()).toEqual(["+46 70 123 45", "ann@b.c"]);
    expect(view.host.querySelector('[data-testid="whitelist-line"]')!.textContent).toBe("2 contacts whitelisted");
    await click(button("Clear all"));
    expect(bridge.callsOf("imessage_whitelist_set").map((c) => c.args.contacts)).toEqual([["+46 70 123 45"], ["+46 70 123 45", "ann@b.c"], []]);
    expect(chips()).toEqual([]);
  });

  it("after a failed write shows the list the backend still holds", async () => {
    shell({ answers: { imessage_whitelist_get: ["kept@b.c"] }, failures: { imessage_whitelist_set: "disk full" } });
    await render(<AdvancedIMessageCard {...cardDeps} />);
    expect(chips()).toEqual(["kept@b.c"]);
    await type(input("Phone or email"), "new@b.c", true);
    await until(() => bridge.callsOf("imessage_whitelist_get").length === 2);
    await settle();
    expect(chips()).toEqual(["kept@b.c"]);
    await click(view.host.querySelector<HTMLButtonElement>('[aria-label="Remove kept@b.c"]')!);
    await until(() => bridge.callsOf("imessage_whitelist_get").length === 3);
    await settle();
    expect(chips()).toEqual(["kept@b.c"]);
  });

  it("a list that cannot be read offers no edit, so the stored contacts are never replaced", async () => {
    shell({ answers: { imessage_whitelist_set: "ok" }, failures: { imessage_whitelist_get: "database is locked" } });
    await render(<AdvancedIMessageCard {...cardDeps} />);
    await settle();
    expect(view.host.querySelector('[data-testid="whitelist-line"]')!.textContent).toBe(
      "The whitelist could not be read, so it cannot be changed now. Open Settings again to retry.",
    );
    expect(input("Phone or email")).toBeNull();
    expect(buttons().map((b) => b.textContent)).not.toContain("Clear all");
    expect(buttons().map((b) => b.textContent)).not.toContain("Import from Contacts");
    expect(bridge.callsOf("imessage_whitelist_set")).toEqual([]);
  });

  it("Contacts import lists phones, marks listed ones, and Add all never duplicates", async () => {
    shell({
      answers: {
        imessage_whitelist_get: ["0701"],
        imessage_whitelist_set: "ok",
        script_applescript: "Ann|0701\nBo|12\n|0702\n",
      },
    });
    await render(<AdvancedIMessageCard {...cardDeps} />);
    await click(button("Import from Contacts"));
    expect(bridge.callsOf("script_applescript")[0].args.code).toContain('tell application "Contacts"');
    expect(view.host.querySelector(".candidates")!.textContent).toContain("Added");
    await click(button("Add all (2)"));
    expect(bridge.callsOf("imessage_whitelist_set").map((c) => c.args.contacts)).toEqual([["0701", "0702"]]);
    expect(view.host.querySelector(".candidates")).toBeNull();
  });

  it("a failing Contacts import shows its alert in the page's dialog", async () => {
    shell({ answers: { imessage_whitelist_get: [] }, failures: { script_applescript: "not allowed" } });
    await render(<AdvancedIMessageCard {...cardDeps} />);
    await click(button("Import from Contacts"));
    const dialog = view.host.querySelector('[role="dialog"]')!;
    expect(dialog.textContent).toContain("Could not import contacts. Grant Quor access in System Settings → Privacy → Contacts.");
  });
});

describe("the monitor switch and the reply mode", () => {
  it.each([
    ["imessage_monitor_start", false, true, true], // start failed, yet the monitor reports it runs
    ["imessage_monitor_start", false, false, false],
    ["imessage_monitor_stop", true, true, true],
  ])("when %s fails (was on: %s), the switch shows the monitor's enabled (%s)", async (command, was, reported, shown) => {
    stored.setItem("quor_imessage_enabled", String(was));
    shell({
      answers: { imessage_monitor_status: { enabled: reported, whitelist: [], replyMode: "auto" } },
      failures: { [command]: "monitor failed" },
    });
    await render(<BasicIMessageCard onAdvanced={() => undefined} {...cardDeps} />);
    expect(switchOf("iMessage Auto-Reply").getAttribute("aria-checked")).toBe(String(was));
    await click(switchOf("iMessage Auto-Reply"));
    expect(bridge.callsOf(command)).toHaveLength(1);
    expect(switchOf("iMessage Auto-Reply").getAttribute("aria-checked")).toBe(String(shown));
    expect(stored.getItem("quor_imessage_enabled")).toBe(String(shown));
  });

  it("a successful switch stores the choice; a refused reply mode shows the backend's", async () => {
    shell({
      answers: { imessage_monitor_start: "Monitor started", imessage_monitor_status: { enabled: true, whitelist: [], replyMode: "draft" } },
      failures: { imessage_reply_mode_set: "poisoned lock: another task failed inside" },
    });
    await render(<BasicIMessageCard onAdvanced={() => undefined} {...cardDeps} />);
    await click(switchOf("iMessage Auto-Reply"));
    expect(stored.getItem("quor_imessage_enabled")).toBe("true");
    await click(button("Notify only"));
    await settle();
    expect(bridge.callsOf("imessage_reply_mode_set")[0].args).toEqual({ mode: "notify" });
    expect(button("Draft first").getAttribute("aria-pressed")).toBe("true");
    expect(cardDeps.imessage.loadAutoReplySettings().replyMode).toBe("draft");
  });
});

describe("channels and background checks", () => {
  it("shows each heartbeat task's schedule, and a default-off task turns on and is stored", async () => {
    await render(<ChannelsCard tools={toolSettings()} storage={pageStorage} />);
    const rows = Array.from(view.host.querySelectorAll("[data-task]")).map((r) => r.querySelector(".muted")!.textContent);
    expect(rows).toEqual(["Every 15 min", "Every 30 min", "Every 15 min", "Every 1 hour", "Daily morning"]);
    expect(switchOf("Weather update").getAttribute("aria-checked")).toBe("false");
    await click(switchOf("Weather update"));
    expect(switchOf("Weather update").getAttribute("aria-checked")).toBe("true");
    expect(JSON.parse(stored.getItem("quor_heartbeat_config")!)).toEqual({ weather_update: true });
    expect(switchOf("iMessage").disabled).toBe(true);
    await click(switchOf("WhatsApp"));
    expect(switchOf("WhatsApp").getAttribute("aria-checked")).toBe("true");
  });

  it("a channel switch whose write is lost shows what is stored", async () => {
    const tools = toolSettings({ setChannel: () => undefined });
    await render(<ChannelsCard tools={tools} storage={pageStorage} />);
    await click(switchOf("Slack"));
    expect(switchOf("Slack").getAttribute("aria-checked")).toBe("false");
  });
});

describe("tool-permission editor", () => {
  it("counts the policy list, lists it alphabetically, sets and resets", async () => {
    await render(<ToolPermissions tools={toolSettings()} />);
    expect(Array.from(view.host.querySelectorAll('[aria-label="Filter"] button')).map((b) => b.textContent)).toEqual(["All (28)", "Dangerous (8)", "Safe (20)"]);
    const names = Array.from(view.host.querySelectorAll("[data-tool]")).map((r) => r.getAttribute("data-tool"));
    expect(names).toEqual([...names].sort());
    expect(names).toHaveLength(28);
    await click(button("Dangerous (8)"));
    expect(view.host.querySelectorAll("[data-tool]")).toHaveLength(8);
    const shellRow = () => view.host.querySelector('[data-tool="shell"]')!;
    expect(shellRow().querySelector('[aria-pressed="true"]')!.textContent).toBe("ask");
    await click(Array.from(shellRow().querySelectorAll("button")).find((b) => b.textContent === "deny")!);
    expect(shellRow().querySelector('[aria-pressed="true"]')!.textContent).toBe("deny");
    expect(JSON.parse(stored.getItem("quor_tool_policy")!)).toEqual({ shell: "deny" });
    await click(button("Reset to defaults"));
    expect(shellRow().querySelector('[aria-pressed="true"]')!.textContent).toBe("ask");
    expect(stored.getItem("quor_tool_policy")).toBeNull();
  });
});

describe("Voice Wake", () => {
  function control(reason: string | null, saved: unknown[]): VoiceWakeControl {
    return {
      saveSettings: (change) => {
        saved.push(change);
        return { enabled: true, triggers: ["quor"], sensitivity: 0.7, ...change };
      },
      isListening: () => true,
      onListeningChange: () => () => undefined,
      unavailableReason: () => reason,
    };
  }

  it("with the listener unavailable shows the reason and leaves the switch off", async () => {
    stored.setItem("quor_voicewake_config", JSON.stringify({ enabled: true, triggers: ["quor"], sensitivity: 0.7 }));
    await render(<VoiceWakeCard storage={pageStorage} control={control("Speech recognition is not available in this window.", [])} />);
    expect(view.host.textContent).toContain("Speech recognition is not available in this window.");
    expect(switchOf("Voice Wake").getAttribute("aria-checked")).toBe("false");
    expect(switchOf("Voice Wake").disabled).toBe(true);
    expect(view.host.textContent).toContain("Voice wake is off");
  });

  it("without a registered listener edits the stored settings and shows listening off", async () => {
    await render(<VoiceWakeCard storage={pageStorage} />);
    await click(switchOf("Voice Wake"));
    await type(input("Trigger phrase"), "  Hey Jarvis ", true);
    expect(JSON.parse(stored.getItem("quor_voicewake_config")!)).toMatchObject({ enabled: true, triggers: ["hey quor", "quor", "computer", "hey jarvis"] });
    expect(view.host.textContent).toContain("Say a trigger phrase to activate Quor");
    // The note says where speech is recognised and promises nothing it cannot keep.
    expect(view.host.textContent).not.toMatch(/no audio is sent|processing happens locally/i);
    expect(view.host.textContent).toContain("may send your audio");
  });

  it("with a listener, switches through it and shows what it listens for", async () => {
    const saved: unknown[] = [];
    stored.setItem("quor_voicewake_config", JSON.stringify({ enabled: true, triggers: ["quor"], sensitivity: 0.7 }));
    await render(<VoiceWakeCard storage={pageStorage} control={control(null, saved)} />);
    expect(view.host.textContent).toContain("Listening for wake words...");
    expect(view.host.textContent).toContain("Listening for: quor");
    await click(switchOf("Voice Wake"));
    expect(saved).toEqual([{ enabled: false }]);
  });

  it("says where speech is recognised as the listener reports it", async () => {
    await render(<VoiceWakeCard storage={pageStorage} control={{ ...control(null, []), recognitionNote: () => "Recognised by the browser's online speech service." }} />);
    expect(view.host.textContent).toContain("Recognised by the browser's online speech service. Microphone access is required");
    expect(view.host.textContent).not.toContain("may send your audio");
  });

  it.each([
    { listener: "a listener that reports where speech is recognised", note: true },
    { listener: "no listener", note: false },
  ])("with $listener it asks for the microphone once", async ({ note }) => {
    const agent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36";
    await render(<VoiceWakeCard storage={pageStorage} control={note ? { ...control(null, []), recognitionNote: () => recognitionNote(agent, true) } : undefined} />);
    expect(view.host.textContent!.split("Microphone access is required")).toHaveLength(2);
  });
});

describe("gateway", () => {
  it("with the gateway on 18792 the row reads Offline while the card reads Running with the token", async () => {
    const fake: SocketFactory = (url) => {
      const listeners: Record<string, (() => void)[]> = {};
      setTimeout(() => (listeners[url.endsWith(":18792") ? "open" : "error"] ?? []).forEach((f) => f()), 0);
      return { close: () => undefined, addEventListener: ((type: string, fn: () => void) => (listeners[type] ??= []).push(fn)) as never };
    };
    const { client } = inShell({ answers: { read_gateway_token: "abcdef0123456789abcdef0123456789" } });
    await render(
      <>
        <GatewayRow socket={fake} />
        <LocalGatewayCard api={createSettingsApi(client)} socket={fake} />
      </>,
    );
    await until(() => view.host.textContent!.includes("Running"));
    await settle();
    expect(view.host.querySelector('[data-health="gateway"] .state')!.textContent).toBe("Offline");
    expect(view.host.querySelector(".gateway .state")!.textContent).toBe("Running");
    expect(view.host.textContent).toContain("abcdef01...");
  });
});
