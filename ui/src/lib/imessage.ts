// The auto-reply settings and the page's switches for the backend's iMessage monitor. The reply
// engine, the settings cards and the intent rules all go through here, so the stored record and
// the commands stay one thing.
import { callCommand, isShell } from "./bridge";
import { readFlag, readJson, STORAGE_KEYS, writeFlag, writeJson } from "./storage";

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

// The stored object merged over the defaults; anything that is not an object counts as nothing stored.
export function loadAutoReplySettings(): AutoReplySettings {
  const stored = readJson<unknown>(STORAGE_KEYS.autonomySettings, {});
  const record = stored && typeof stored === "object" && !Array.isArray(stored) ? (stored as Partial<AutoReplySettings>) : {};
  return { ...DEFAULT_AUTO_REPLY_SETTINGS, ...record };
}

export function saveAutoReplySettings(change: Partial<AutoReplySettings>): AutoReplySettings {
  const next = { ...loadAutoReplySettings(), ...change };
  writeJson(STORAGE_KEYS.autonomySettings, next);
  return next;
}

export async function setReplyMode(mode: ReplyMode): Promise<void> {
  saveAutoReplySettings({ replyMode: mode });
  if (isShell()) await callCommand("imessage_reply_mode_set", { mode });
}

// The user's last choice of the monitor switch.
export function imessageEnabled(): boolean {
  return readFlag(STORAGE_KEYS.imessageEnabled);
}

// Outside the window the monitor does not exist: the switch changes only the stored value.
export async function startMonitor(): Promise<void> {
  if (isShell()) await callCommand("imessage_monitor_start");
  writeFlag(STORAGE_KEYS.imessageEnabled, true);
}

export async function stopMonitor(): Promise<void> {
  if (isShell()) await callCommand("imessage_monitor_stop");
  writeFlag(STORAGE_KEYS.imessageEnabled, false);
}

export async function readWhitelist(): Promise<string[]> {
  if (!isShell()) return [];
  const list = await callCommand<unknown>("imessage_whitelist_get");
  return Array.isArray(list) ? list.filter((entry): entry is string => typeof entry === "string") : [];
}

export async function writeWhitelist(contacts: string[]): Promise<void> {
  if (!isShell()) return;
  await callCommand("imessage_whitelist_set", { contacts });
}
