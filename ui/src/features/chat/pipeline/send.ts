// What one send carries from step to step, and what its steps read and change of the chat.
import type { CloudConfig } from "../../../lib/cloudConfig";
import type { ChatMessage } from "../../../lib/ollama";
import type { Conversation, Message } from "../types";
import type { ChatDeps } from "./deps";
import type { SendSaver } from "./saver";
import type { ChatState, Presence } from "./state";

export type Target = "local" | "cloud";

export interface Send {
  text: string; // the user's text, trimmed
  modelText: string; // what the model is given: the text and an intent rule's frame
  userMessageId: string;
  conversationId: string;
  placeholderId: string;
  past: ChatMessage[]; // the earlier messages for the local model
  pastForCloud: ChatMessage[]; // the same without system messages
  config: CloudConfig;
  system: string; // the system prompt, once built
  signal: AbortSignal; // stopped by the stop control
  saver: SendSaver;
  show: (change: Partial<Message>) => void; // changes the placeholder
  streaming: (content: string) => void; // shows streamed text in the placeholder
}

// What an exchange reads and changes of the chat it runs in.
export interface ExchangeHost {
  readonly deps: ChatDeps;
  state(): ChatState;
  update(change: Partial<ChatState>): void;
  // Replaces one message of one conversation.
  patch(conversationId: string, messageId: string, change: Partial<Message>, alongside?: Partial<ChatState>): void;
  conversation(id: string): Conversation | undefined;
  save(conversation: Conversation): Promise<void>;
  setPresence(presence: Presence, backAfterMs?: number): void;
  // Whether the user stopped the running send.
  cancelled(): boolean;
  // The send is over: the stop control has nothing left to stop.
  ended(): void;
}
