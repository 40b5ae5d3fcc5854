// The messaging channels the settings show as switches. iMessage and SMS are always on; the
// others keep their switch in local storage.
import { STORAGE_KEYS, type PageStorage } from "../../lib/storageKeys";
import type { Channel } from "../../lib/toolSettings";

export type { Channel };

const CHANNELS: readonly Channel[] = [
  { id: "imessage", name: "iMessage", icon: "💬", enabled: true, connected: true, requiresSetup: false },
  { id: "sms", name: "SMS", icon: "📱", enabled: true, connected: true, requiresSetup: false },
  {
    id: "whatsapp",
    name: "WhatsApp",
    icon: "🟢",
    enabled: false,
    connected: false,
    requiresSetup: true,
    setupInstructions: "Open WhatsApp on your Mac and make sure you're logged in.",
  },
  {
    id: "telegram",
    name: "Telegram",
    icon: "✈️",
    enabled: false,
    connected: false,
    requiresSetup: true,
    setupInstructions: "Telegram integration requires a Telegram Bot token. Create one via @BotFather.",
  },
  {
    id: "slack",
    name: "Slack",
    icon: "💼",
    enabled: false,
    connected: false,
    requiresSetup: true,
    setupInstructions: "Slack integration requires a Slack Bot token. Create a Slack app and install it to your workspace.",
  },
];

const ALWAYS_ON = new Set(["imessage", "sms"]);

function stored(storage: PageStorage): Record<string, unknown> | null {
  const text = storage.readText(STORAGE_KEYS.channelsConfig);
  if (text === null) return {};
  try {
    const value = JSON.parse(text) as unknown;
    return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    // A stored text that is not JSON is no config: only the always-on channels read as on.
    return null;
  }
}

function channelList(storage: PageStorage): Channel[] {
  const config = stored(storage) ?? {};
  return CHANNELS.map((channel) => {
    if (ALWAYS_ON.has(channel.id)) return { ...channel, enabled: true };
    const entry = config[channel.id];
    const enabled = !!entry && typeof entry === "object" && (entry as { enabled?: unknown }).enabled === true;
    return { ...channel, enabled };
  });
}

function setChannel(storage: PageStorage, id: string, enabled: boolean): void {
  try {
    const config = stored(storage) ?? {};
    const previous = config[id] && typeof config[id] === "object" ? (config[id] as Record<string, unknown>) : {};
    config[id] = { ...previous, enabled };
    storage.writeText(STORAGE_KEYS.channelsConfig, JSON.stringify(config));
  } catch {
    // the switch lives for this page only
  }
}

export interface Channels {
  channelList(): Channel[];
  setChannel(id: string, enabled: boolean): void;
}

export function createChannels(storage: PageStorage): Channels {
  return {
    channelList: () => channelList(storage),
    setChannel: (id, enabled) => setChannel(storage, id, enabled),
  };
}
