// The model tiers the page offers, the chat modes with their default tier, and the tier every
// in-page role uses. A role's tier can be replaced by the user through `quor_model_overrides`
// (an object from role to tier id); the conversation view's model menu writes the "chat" role.
import { STORAGE_KEYS, type PageStorage } from "./storageKeys";

export type TierId = "nano" | "fast" | "balanced" | "power" | "cloud" | "cloud_fast";

export interface Tier {
  id: TierId;
  model: string | null; // the model's name in the local server; none for the cloud tiers
  displayName: string;
  size: string;
  speed: string;
  cloud: boolean;
}

export const TIERS: Record<TierId, Tier> = {
  nano: { id: "nano", model: "gemma4:e2b", displayName: "Gemma 4 Nano", size: "2.3B", speed: "Instant", cloud: false },
  fast: { id: "fast", model: "gemma4:e2b", displayName: "Gemma 4 Nano", size: "2.3B", speed: "Very fast", cloud: false },
  balanced: { id: "balanced", model: "gemma4:e4b", displayName: "Gemma 4", size: "4.5B", speed: "Fast", cloud: false },
  power: { id: "power", model: "gemma4:26b", displayName: "Gemma 4 Pro", size: "26B MoE", speed: "Moderate", cloud: false },
  cloud: { id: "cloud", model: null, displayName: "Claude Sonnet 4.6", size: "Cloud", speed: "Fast", cloud: true },
  cloud_fast: { id: "cloud_fast", model: null, displayName: "Claude Haiku", size: "Cloud", speed: "Very fast", cloud: true },
};

export const isTierId = (id: unknown): id is TierId => typeof id === "string" && Object.hasOwn(TIERS, id);

export type ChatModeId = "ask" | "plan" | "autopilot";

export const CHAT_MODES: { id: ChatModeId; name: string; tier: TierId }[] = [
  { id: "ask", name: "Ask", tier: "balanced" },
  { id: "plan", name: "Plan", tier: "power" },
  { id: "autopilot", name: "Autopilot", tier: "balanced" },
];

export type Role =
  | "chat"
  | "observer"
  | "autoreply"
  | "tools"
  | "orchestrator"
  | "background"
  | "agent_researcher"
  | "agent_coder"
  | "agent_messenger"
  | "agent_scheduler"
  | "agent_observer";

export const ROLE_TIERS: Record<Role, TierId> = {
  chat: "balanced",
  observer: "nano",
  autoreply: "nano",
  tools: "fast",
  orchestrator: "balanced",
  background: "nano",
  agent_researcher: "power",
  agent_coder: "balanced",
  agent_messenger: "nano",
  agent_scheduler: "nano",
  agent_observer: "nano",
};

// The tier each role runs on: the user's overrides, kept in the page's storage, over the defaults.
// The page builds one and hands it to each part that picks a model by its role.
export interface ModelRoles {
  // The tier of the user's override for the role, else its default; an override naming no tier is
  // ignored rather than breaking every caller.
  tierForRole(role: Role): Tier;
  // The tier the user chose for a role, if any (not the default).
  roleOverride(role: Role): TierId | null;
  setRoleOverride(role: Role, tier: TierId): void;
}

export function createModelRoles(storage: Pick<PageStorage, "readJson" | "writeJson">): ModelRoles {
  function overrides(): Record<string, unknown> {
    const value = storage.readJson<unknown>(STORAGE_KEYS.modelOverrides, {});
    return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  }
  return {
    tierForRole(role) {
      const chosen = overrides()[role];
      return TIERS[isTierId(chosen) ? chosen : ROLE_TIERS[role]];
    },
    roleOverride(role) {
      const chosen = overrides()[role];
      return isTierId(chosen) ? chosen : null;
    },
    setRoleOverride(role, tier) {
      storage.writeJson(STORAGE_KEYS.modelOverrides, { ...overrides(), [role]: tier });
    },
  };
}

// The loop input mode uses the ask mode's tier; a mode not in the table has the balanced tier.
export function tierForMode(mode: string): Tier {
  const id = mode === "loop" ? "ask" : mode;
  return TIERS[CHAT_MODES.find((m) => m.id === id)?.tier ?? "balanced"];
}

// The local tier whose model this is (the first in table order), or none.
export function tierOfModel(model: string): Tier | null {
  return Object.values(TIERS).find((tier) => !tier.cloud && tier.model === model) ?? null;
}

// How the page names a local model: its tier's display name, else the server's own name for it.
export function modelDisplayName(model: string): string {
  return tierOfModel(model.replace(/:latest$/, ""))?.displayName ?? model;
}

// Cloud tiers are always there; a local tier when the local server lists its model (with or
// without ":latest").
export function isTierInstalled(tier: Tier, installed: { name: string }[]): boolean {
  if (tier.cloud || !tier.model) return true;
  return installed.some((m) => m.name === tier.model || m.name.replace(/:latest$/, "") === tier.model);
}

export type PullProgress = (status: string, percent: number) => void;

// Makes a local tier's model available, downloading it when the server does not have it yet.
export async function ensureTier(
  tier: Tier,
  progress: PullProgress,
  models: {
    list: () => Promise<{ name: string }[]>;
    pull: (name: string, progress: (status: string, completed?: number, total?: number) => void) => Promise<boolean>;
  },
): Promise<boolean> {
  if (tier.cloud || !tier.model) return true;
  // An unreachable server lists nothing: the pull below says whether the model can be had.
  if (isTierInstalled(tier, await models.list().catch(() => []))) return true;
  console.log(`[Quor Models] Pulling ${tier.displayName} (${tier.model})...`);
  try {
    return await models.pull(tier.model, (status, completed, total) =>
      progress(status, total ? Math.round(((completed ?? 0) / total) * 100) : 0),
    );
  } catch {
    // a failed pull answers false, as a pull that ended without the model does
    return false;
  }
}
