// The seams of a chat with none of the page's other parts plugged in: the road that needs none of
// them (no intent rule, no team, no orchestration, the local model without tools, no cloud
// stream), with the session read from the page's secrets as the page's own session seams read it.
// A test hands in the seams it looks at.
import type { ChatSeams } from "../../src/features/chat/pipeline/seams";
import type { ChatDeps } from "../../src/features/chat/pipeline/deps";
import { createChatApi } from "../../src/features/chat/api";
import type { CommandClient } from "../../src/lib/commandClient";
import type { PageStorage } from "../../src/lib/storage";
import { createModelRoles } from "../../src/lib/tiers";
import { DEFAULT_MODEL } from "../../src/lib/ollama";
import type { Secrets } from "../../src/lib/secrets";

const missing = (part: string) => async () => {
  throw new Error(`${part} is not part of this chat`);
};

async function* noCloudStream(): AsyncGenerator<string> {
  throw new Error("Cloud streaming is not available in this build");
}

export function bareSeams(secrets: Secrets, change: Partial<ChatSeams> = {}): ChatSeams {
  return {
    route: async () => ({ target: "local", model: DEFAULT_MODEL }),
    tierOf: () => null,
    ensureModel: async () => true,
    vendorStream: noCloudStream,
    proxyStream: noCloudStream,
    signedIn: () => !!secrets.peekAuthTokens()?.accessToken,
    // An unreadable secure store means no session.
    accessToken: async () => (secrets.peekAuthTokens() ?? (await secrets.authTokens().catch(() => null)))?.accessToken ?? null,
    currentUser: () => null,
    keptForThisRunOnly: () => false,
    signOut: async () => undefined,
    intent: async () => ({ chosen: false }),
    teamMatches: () => false,
    runTeam: missing("The sub-agent team"),
    isComplexRequest: () => false,
    orchestrate: missing("The orchestrator"),
    // Neither answers nor runs a tool: the chat streams from the local model.
    nativeToolLoop: async () => ({ text: "", usedTools: false }),
    tagToolLoop: async (reply) => reply,
    queueTask: missing("The autonomous runner"),
    onUserMessage: () => undefined,
    reviewStrategies: () => undefined,
    refreshStats: () => undefined,
    teamSections: () => ({ dream: "", memory: "", observation: "" }),
    ...change,
  };
}

// What compose hands the chat of a page with this client and storage: its commands, the storage,
// and the model roles with their overrides kept there.
export function chatHanded({ client, storage }: { client: CommandClient; storage: PageStorage }): Pick<ChatDeps, "api" | "storage" | "roles"> {
  return { api: createChatApi(client), storage, roles: createModelRoles(storage) };
}
