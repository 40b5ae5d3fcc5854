// The backend commands the chat's own parts send, over the page's command client.
import type { CommandClient } from "../../lib/commandClient";
import { createTraining } from "../../lib/training";

export interface ChatApi {
  // In the window the chat notes its answers in the day and runs the native tool loop and the team.
  readonly inShell: boolean;
  // The background results waiting for the user, left waiting (the sheet takes them).
  peekBriefing(): Promise<unknown>;
  // Whether the user is at the chat: the iMessage monitor answers faster while they are.
  setIMessageActive(active: boolean): Promise<unknown>;
  appendDailyMemory(entry: string): Promise<unknown>;
  // Best effort: one exchange for the local model's training.
  logInteraction(userMessage: string, assistantResponse: string, modelSource: string): Promise<void>;
}

export function createChatApi(client: CommandClient): ChatApi {
  const training = createTraining(client);
  return {
    get inShell() {
      return client.inShell;
    },
    peekBriefing: () => client.call<unknown>("background_peek_briefing"),
    setIMessageActive: (active) => client.call("imessage_set_active", { active }),
    appendDailyMemory: (entry) => client.call("append_daily_memory", { entry }),
    logInteraction: (userMessage, assistantResponse, modelSource) => training.logInteraction(userMessage, assistantResponse, modelSource),
  };
}
