// The backend commands the chat's own parts send, over the page's command client.
import type { CommandClient } from "../../lib/commandClient";

export interface ChatApi {
  // The background results waiting for the user, left waiting (the sheet takes them).
  peekBriefing(): Promise<unknown>;
}

export function createChatApi(client: CommandClient): ChatApi {
  return {
    peekBriefing: () => client.call<unknown>("background_peek_briefing"),
  };
}
