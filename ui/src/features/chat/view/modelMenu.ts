// What the sidebar's model status and model menu show, worked out from the page state and the
// chat's choices, so the component only draws it.
import type { PageState } from "../../../lib/pageState";
import { CHAT_MODES, TIERS, tierForMode, type ChatModeId, type ModelRoles, type TierId } from "../../../lib/tiers";
import type { LoopTaskRow } from "../pipeline/controller";

export type StatusDot = "green" | "amber" | "red";

export interface Choice {
  mode: string;
  chosenTier: string | null;
  customModel: string | null;
}

export function modelStatus(page: Pick<PageState, "serverOnline" | "localModel">, choice: Choice): { dot: StatusDot; label: string } {
  if (!page.serverOnline) return { dot: "red", label: "Ollama offline" };
  if (page.localModel === "failed") return { dot: "amber", label: "Model unavailable" };
  if (choice.customModel) return { dot: "green", label: choice.customModel };
  const chosen = choice.chosenTier && Object.hasOwn(TIERS, choice.chosenTier) ? TIERS[choice.chosenTier as TierId] : null;
  return { dot: "green", label: (chosen ?? tierForMode(choice.mode)).displayName };
}

export const MODE_TIPS: Record<ChatModeId, string> = {
  ask: "Direct answers — fastest response",
  plan: "Step-by-step reasoning — more thorough",
  autopilot: "Full autonomy — executes multi-step tasks",
};

export const MENU_MODES = CHAT_MODES.map((m) => ({ ...m, tip: MODE_TIPS[m.id] }));

export interface TierChoice {
  id: TierId;
  displayName: string;
  size: string;
  speed: string;
  current: boolean;
  disabled: boolean;
  note: string | null;
  tooltip: string | null;
}

// The chat tiers of the menu. The power tier needs 16 GB; a RAM not yet known (0) does not block it.
export function chatTierChoices(choice: Choice, ramGB: number): TierChoice[] {
  const current = choice.customModel ? null : (choice.chosenTier ?? tierForMode(choice.mode).id);
  return (["fast", "balanced", "power"] as const).map((id) => {
    const tier = TIERS[id];
    const short = id === "power" && ramGB > 0 && ramGB < 16;
    return {
      id,
      displayName: tier.displayName,
      size: tier.size,
      speed: tier.speed,
      current: current === id,
      disabled: short,
      note: short ? "needs 16 GB" : null,
      tooltip: short ? "Requires 16 GB RAM (you have " + ramGB + " GB)" : null,
    };
  });
}

export function featureModels(roles: Pick<ModelRoles, "tierForRole">): { label: string; displayName: string }[] {
  return [
    { label: "Observer", displayName: roles.tierForRole("observer").displayName },
    { label: "Auto-reply", displayName: roles.tierForRole("autoreply").displayName },
    { label: "Tools", displayName: roles.tierForRole("tools").displayName },
  ];
}

// Installed models outside the default family, offered as custom models.
export function otherModels(installed: { name: string }[]): string[] {
  return installed.map((m) => m.name).filter((name) => typeof name === "string" && !name.startsWith("gemma4:"));
}

// The line under the mode switch.
export function modeSubtitle(mode: string, tasks: LoopTaskRow[]): string {
  if (mode === "loop") {
    const { running, queued } = loopCounts(tasks);
    return "Loop — " + running + " running, " + queued + " queued";
  }
  const tier = tierForMode(mode);
  return tier.displayName + " (" + tier.size + ")";
}

export function loopCounts(tasks: LoopTaskRow[]): { running: number; queued: number } {
  return {
    running: tasks.filter((t) => t.status === "running").length,
    queued: tasks.filter((t) => t.status === "queued").length,
  };
}

export function loopMarker(task: LoopTaskRow): string {
  if (task.status === "running") return "[" + task.step_count + "/" + task.max_steps + "]";
  if (task.status === "done") return "✓";
  if (task.status === "failed") return "✗";
  return "·";
}
