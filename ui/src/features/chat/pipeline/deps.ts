// What the chat is built from: the page's parts it calls and the branches other features plug in.
import type { ModelClient } from "../../../lib/ollama";
import type { PageStateStore } from "../../../lib/pageState";
import type { Secrets } from "../../../lib/secrets";
import type { SaveOutcome } from "../store/conversations";
import type { Conversation } from "../types";
import type { ChatSeams } from "./seams";
import type { ChatApi } from "../api";
import type { PageStorage } from "../../../lib/storageKeys";
import type { ModelRoles } from "../../../lib/tiers";

export interface ChatDeps {
  // The system prompt of one send and the sections the sub-agent team takes separately.
  buildSystemPrompt: (userText: string) => Promise<string>;
  // Answers where the conversation went; a store that does not say counts as the backend's.
  save: (conversation: Conversation) => Promise<SaveOutcome | void>;
  // Takes a conversation out of the store; a chat without one only drops it from its list.
  remove?: (id: string) => Promise<void>;
  // The local servers' client: the stream and the tiers' ports.
  models: ChatModels;
  // The page's state: the reachable servers and the local model's state, which an answer updates.
  pageState: PageStateStore;
  // The page's secrets: the cloud key of a send.
  secrets: Secrets;
  seams: ChatSeams;
  // The chat's backend commands, and where the route switch is kept.
  api: ChatApi;
  storage: PageStorage;
  // The tier of each role: the model menu shows the features' and keeps the user's chat tier.
  roles: Pick<ModelRoles, "tierForRole" | "setRoleOverride">;
  tierModel?: (tier: string) => string | null;
  now?: () => Date;
}

// The model client as the chat uses it: the stream, the tiers' ports and (for the model menu) the
// installed models.
export type ChatModels = Pick<ModelClient, "chatText" | "portForTier" | "fallbackPorts" | "address" | "listModels">;

export function choosePort(models: Pick<ChatModels, "portForTier" | "fallbackPorts" | "address">, tier: string | null, reachable: number[]): number {
  const preferred = tier ? models.portForTier(tier) : models.address.mainPort;
  if (reachable.includes(preferred)) return preferred;
  return models.fallbackPorts.find((p) => reachable.includes(p)) ?? preferred;
}
