// The backend commands the chat's own parts send, over the page's command client.
import type { AnswerOf, CommandArgs, CommandClient } from "../../lib/commandClient";
import { createTraining } from "../../lib/training";

// The backend's conversation store.
export interface ConversationCommands {
  readonly inShell: boolean;
  listConversations(): AnswerOf<"conversations_list">;
  getConversation(id: string): AnswerOf<"conversations_get">;
  saveConversation(conversation: CommandArgs["conversations_save"]): AnswerOf<"conversations_save">;
  deleteConversation(id: string): AnswerOf<"conversations_delete">;
}

export interface ChatApi extends ConversationCommands {
  // In the window the chat notes its answers in the day and runs the native tool loop and the team.
  readonly inShell: boolean;
  // The background results waiting for the user, left waiting (the sheet takes them).
  peekBriefing(): AnswerOf<"background_peek_briefing">;
  // Whether the user is at the chat: the iMessage monitor answers faster while they are.
  setIMessageActive(active: boolean): AnswerOf<"imessage_set_active">;
  appendDailyMemory(entry: string): AnswerOf<"append_daily_memory">;
  // Best effort: one exchange for the local model's training.
  logInteraction(userMessage: string, assistantResponse: string, modelSource: string): Promise<void>;
  // Listens for `durationSecs` and answers the text it heard.
  dictate(durationSecs: number): AnswerOf<"voice_dictate">;
  installUpdate(): AnswerOf<"install_update">;
}

export function createChatApi(client: CommandClient): ChatApi {
  const training = createTraining(client);
  return {
    get inShell() {
      return client.inShell;
    },
    peekBriefing: () => client.call("background_peek_briefing"),
    setIMessageActive: (active) => client.call("imessage_set_active", { active }),
    appendDailyMemory: (entry) => client.call("append_daily_memory", { entry }),
    listConversations: () => client.call("conversations_list"),
    getConversation: (id) => client.call("conversations_get", { id }),
    saveConversation: (conversation) => client.call("conversations_save", conversation),
    deleteConversation: (id) => client.call("conversations_delete", { id }),
    dictate: (durationSecs) => client.call("voice_dictate", { durationSecs }),
    installUpdate: () => client.call("install_update"),
    logInteraction: (userMessage, assistantResponse, modelSource) => training.logInteraction(userMessage, assistantResponse, modelSource),
  };
}
