// The auto-reply settings and the page's switches for the backend's iMessage monitor. The reply
// engine, the settings cards and the intent rules all go through here, so the stored record and
// the commands stay one thing.
import type { CommandClient } from "./commandClient";
import { STORAGE_KEYS, type PageStorage } from "./storageKeys";

export type ReplyMode = "auto" | "draft" | "notify";
export type Chattiness = "minimal" | "normal" | "chatty";
export type ReplySpeed = "instant" | "natural" | "slow";

export interface AutoReplySettings {
  replyMode: ReplyMode;
  chattiness: Chattiness;
  replySpeed: ReplySpeed;
  personality: string;
  allowProactive: boolean;
  proactiveHours: [number, number];
  maxRepliesPerHour: number;
  ownerName: string;
}

export const DEFAULT_AUTO_REPLY_SETTINGS: AutoReplySettings = {
  replyMode: "auto",
  chattiness: "normal",
  replySpeed: "natural",
  personality: "",
  allowProactive: false,
  proactiveHours: [8, 22],
  maxRepliesPerHour: 10,
  ownerName: "",
};

export interface IMessage {
  loadAutoReplySettings(): AutoReplySettings;
  saveAutoReplySettings(change: Partial<AutoReplySettings>): AutoReplySettings;
  setReplyMode(mode: ReplyMode): Promise<void>;
  // The user's last choice of the monitor switch.
  imessageEnabled(): boolean;
  startMonitor(): Promise<void>;
  stopMonitor(): Promise<void>;
  readWhitelist(): Promise<string[]>;
  writeWhitelist(contacts: string[]): Promise<void>;
}

// Over the page's command client and its storage, where the settings and the switch are kept.
export function createIMessage(client: CommandClient, storage: PageStorage): IMessage {
  // The stored object merged over the defaults; anything that is not an object counts as nothing stored.
  function loadAutoReplySettings(): AutoReplySettings {
    const stored = storage.readJson<unknown>(STORAGE_KEYS.autonomySettings, {});
    const record = stored && typeof stored === "object" && !Array.isArray(stored) ? (stored as Partial<AutoReplySettings>) : {};
    return { ...DEFAULT_AUTO_REPLY_SETTINGS, ...record };
  }

  function saveAutoReplySettings(change: Partial<AutoReplySettings>): AutoReplySettings {
    const next = { ...loadAutoReplySettings(), ...change };
    storage.writeJson(STORAGE_KEYS.autonomySettings, next);
    return next;
  }

  return {
    loadAutoReplySettings,
    saveAutoReplySettings,
    async setReplyMode(mode) {
      saveAutoReplySettings({ replyMode: mode });
      if (client.inShell) await client.call("imessage_reply_mode_set", { mode });
    },
    imessageEnabled: () => storage.readFlag(STORAGE_KEYS.imessageEnabled),
    // Outside the window the monitor does not exist: the switch changes only the stored value.
    async startMonitor() {
      if (client.inShell) await client.call("imessage_monitor_start");
      storage.writeFlag(STORAGE_KEYS.imessageEnabled, true);
    },
    async stopMonitor() {
      if (client.inShell) await client.call("imessage_monitor_stop");
      storage.writeFlag(STORAGE_KEYS.imessageEnabled, false);
    },
    async readWhitelist() {
      if (!client.inShell) return [];
      const list = await client.call("imessage_whitelist_get");
      return Array.isArray(list) ? list.filter((entry): entry is string => typeof entry === "string") : [];
    },
    async writeWhitelist(contacts) {
      if (!client.inShell) return;
      await client.call("imessage_whitelist_set", { contacts });
    },
  };
}
