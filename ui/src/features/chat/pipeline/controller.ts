// The chat's page state and the start of its one send procedure. The view renders a snapshot and
// calls in; every change notifies the subscribers. What a send does once its placeholder is there
// is the exchange's (exchange.ts).
import { errorText } from "../../../lib/errors";
import type { PageStateStore } from "../../../lib/pageState";
import { peekCloudConfig } from "../../../lib/cloudConfig";
import type { ChatMessage } from "../../../lib/ollama";
import { STORAGE_KEYS, type PageStorage } from "../../../lib/storageKeys";
import type { ChatDeps, ChatModels } from "./deps";
import { backendDictation, type Dictate } from "../voice/voice";
import { Exchange } from "./exchange";
import type { Send } from "./send";
import { SendSaver } from "./saver";
import type { ChatSeams, RoutePreference } from "./seams";
import type { ChatState, LoopTaskRow, Presence } from "./state";
import type { ConversationStore, SaveOutcome } from "../store/conversations";
import { newId, type Conversation, type Message } from "../types";
import type { AnswerOf } from "../../../lib/commandClient";

export { choosePort, type ChatDeps, type ChatModels } from "./deps";
export { failureText, isLocalModelFailure } from "./failures";
export { StreamPainter } from "./painter";
export { STREAM_SAVE_MS } from "./saver";
export type { ChatState, LoopTaskRow, Presence } from "./state";

const IMESSAGE_FAST_MS = 120_000;
const TITLE_LENGTH = 50;
const HISTORY_LENGTH = 20;
const PREFERENCES: readonly RoutePreference[] = ["auto", "local", "cloud"];

// The route switch as the user left it; a first start, or a value this version does not know, is
// Auto.
function storedPreference(storage: PageStorage): RoutePreference {
  const text = storage.readText(STORAGE_KEYS.routePreference);
  return PREFERENCES.find((p) => p === text) ?? "auto";
}

// A failed answer (an error's text, or what came before a failure) was never the model's own turn:
// it is left out of what a model is told came before.
function history(messages: Message[], withoutSystem: boolean): ChatMessage[] {
  return messages
    .filter((m) => m.content && !m.thinking && !m.failed && (!withoutSystem || m.role !== "system"))
    .map((m) => ({ role: m.role, content: m.content }))
    .slice(-HISTORY_LENGTH);
}

export class ChatController {
  // Sends keep the iMessage monitor fast until IMESSAGE_FAST_MS after the latest one.
  private imessageTimer: ReturnType<typeof setTimeout> | undefined;

  private state: ChatState = {
    conversations: [],
    selectedId: null,
    input: "",
    sending: false,
    mode: "ask",
    preference: "auto",
    chosenTier: null,
    customModel: null,
    chips: [],
    presence: "idle",
    canvas: null,
    canvasOpen: false,
    loopTasks: [],
    storeProblem: null,
  };
  private listeners = new Set<(s: ChatState) => void>();
  private controller: AbortController | null = null;
  private presenceTimer: ReturnType<typeof setTimeout> | undefined;
  private cancelled = false;

  private exchange: Exchange;

  constructor(private deps: ChatDeps) {
    this.state.preference = storedPreference(deps.storage);
    this.exchange = new Exchange({
      deps,
      state: () => this.state,
      update: (change) => this.update(change),
      patch: (conversationId, messageId, change, alongside) => this.patch(conversationId, messageId, change, alongside),
      conversation: (id) => this.conversation(id),
      save: (conversation) => this.save(conversation),
      setPresence: (presence, backAfterMs) => this.setPresence(presence, backAfterMs),
      cancelled: () => this.cancelled,
      ended: () => (this.controller = null),
    });
  }

  // The parts plugged into the chat, for the view's own calls (the user, sign-out).
  get seams(): ChatSeams {
    return this.deps.seams;
  }

  get models(): ChatModels {
    return this.deps.models;
  }

  get pageState(): PageStateStore {
    return this.deps.pageState;
  }

  get roles(): ChatDeps["roles"] {
    return this.deps.roles;
  }

  snapshot(): ChatState {
    return this.state;
  }

  subscribe(listener: (s: ChatState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  update(change: Partial<ChatState>): void {
    // The route switch is the user's choice about where their words may go: it outlives the page.
    if (change.preference && change.preference !== this.state.preference) this.deps.storage.writeText(STORAGE_KEYS.routePreference, change.preference);
    this.state = { ...this.state, ...change };
    for (const l of Array.from(this.listeners)) l(this.state);
  }

  private now(): Date {
    return this.deps.now ? this.deps.now() : new Date();
  }

  async save(conversation: Conversation): Promise<void> {
    this.noteStore(await this.deps.save(conversation));
  }

  // The conversation leaves the store (the view drops it from the list).
  deleteConversation(id: string): Promise<void> {
    return this.deps.remove ? this.deps.remove(id) : Promise.resolve();
  }

  // In the window: the loop mode, the update's install and the backend's dictation exist.
  inShell(): boolean {
    return this.deps.api.inShell;
  }

  installUpdate(): AnswerOf<"install_update"> {
    return this.deps.api.installUpdate();
  }

  // The backend's dictation, for a web view without speech recognition; none outside the window.
  dictation(): Dictate | null {
    return backendDictation(this.deps.api);
  }

  // The lasting notice follows the backend's last word on a save: set while it refuses, gone once
  // it takes one.
  noteStore(outcome: SaveOutcome | void): void {
    if (!outcome) return;
    const problem = outcome.ok ? null : outcome.reason;
    if (problem !== this.state.storeProblem) this.update({ storeProblem: problem });
  }

  // The newest conversation is selected once the list is there. The loader reports how the
  // copies kept in the page fared when handed to the backend.
  async load(loader: (report?: (outcome: SaveOutcome) => void) => Promise<Conversation[]>): Promise<void> {
    // A list that cannot be read leaves the sidebar as it is; nothing stored is touched.
    const list = await loader((outcome) => this.noteStore(outcome)).catch(() => []);
    if (list.length === 0) return;
    this.update({ conversations: list, selectedId: this.state.selectedId ?? list[0].id });
  }

  selected(): Conversation | undefined {
    return this.state.conversations.find((c) => c.id === this.state.selectedId);
  }

  private conversation(id: string): Conversation | undefined {
    return this.state.conversations.find((c) => c.id === id);
  }

  // Replaces one message of one conversation; the user may have selected another meanwhile.
  private patch(conversationId: string, messageId: string, change: Partial<Message>, alongside: Partial<ChatState> = {}): void {
    this.update({
      ...alongside,
      conversations: this.state.conversations.map((c) =>
        c.id !== conversationId
          ? c
          : { ...c, messages: c.messages.map((m) => (m.id === messageId ? { ...m, ...change } : m)) },
      ),
    });
  }

  setPresence(presence: Presence, backAfterMs?: number): void {
    clearTimeout(this.presenceTimer);
    this.update({ presence });
    if (backAfterMs !== undefined) this.presenceTimer = setTimeout(() => this.update({ presence: "idle" }), backAfterMs);
  }

  stop(): void {
    if (!this.controller) return;
    this.cancelled = true;
    this.controller.abort(new DOMException("The user stopped the answer", "AbortError"));
  }

  private keepIMessageFast(): void {
    // a monitor that cannot be sped up keeps its own pace; the send goes on
    if (this.deps.api.inShell) this.deps.api.setIMessageActive(true).catch(() => undefined);
    clearTimeout(this.imessageTimer);
    this.imessageTimer = setTimeout(() => {
      // a backend that cannot be told stays as it was; there is nothing else to undo
      if (this.deps.api.inShell) this.deps.api.setIMessageActive(false).catch(() => undefined);
    }, IMESSAGE_FAST_MS);
  }

  private async queueGoal(goal: string): Promise<void> {
    this.update({ input: "" });
    try {
      const id = await this.deps.seams.queueTask(goal);
      const row: LoopTaskRow = {
        id: String(id),
        goal,
        status: "queued",
        priority: 5,
        step_count: 0,
        max_steps: 50,
        created_at: this.now().toISOString(),
      };
      this.update({ loopTasks: [row, ...this.state.loopTasks] });
    } catch (error) {
      console.error("[Loop] Queue failed:", errorText(error));
    }
  }

  // One send: the user's text goes into the selected conversation with a placeholder that the
  // answer fills in. Loop mode only queues the text as a goal.
  async sendMessage(): Promise<void> {
    const typed = this.state.input;
    const text = typed.trim();
    if (!text || this.state.sending) return;
    if (this.state.mode === "loop") return this.queueGoal(text);
    this.keepIMessageFast();

    await this.exchange.run(this.startExchange(typed, text));
  }

  // Adds the user's message and the answer's placeholder (to a new conversation when none is
  // selected, titled by the text) and marks the chat as sending.
  private startExchange(typed: string, text: string): Send {
    const now = this.now();
    let conversations = this.state.conversations;
    let conversation = this.selected();
    if (!conversation) {
      conversation = { id: newId(), title: typed.slice(0, TITLE_LENGTH), messages: [], createdAt: now };
      conversations = [conversation, ...conversations];
    }
    const conversationId = conversation.id;
    const earlier = conversation.messages;
    const userMessage: Message = { id: newId(), role: "user", content: text, timestamp: now };
    const placeholderId = newId();
    const placeholder: Message = { id: placeholderId, role: "assistant", content: "", timestamp: now, thinking: true, streaming: true };
    const title = earlier.length === 0 ? typed.slice(0, TITLE_LENGTH) : conversation.title;
    conversations = conversations.map((c) =>
      c.id === conversationId ? { ...c, title, messages: [...c.messages, userMessage, placeholder] } : c,
    );
    clearTimeout(this.presenceTimer);
    this.update({ conversations, selectedId: conversationId, input: "", sending: true, presence: "thinking", chips: [] });
    const controller = new AbortController();
    this.controller = controller;
    this.cancelled = false;
    const show = (change: Partial<Message>) => this.patch(conversationId, placeholderId, change);
    const saver = new SendSaver(
      () => this.conversation(conversationId),
      (c) => this.save(c),
    );
    saver.start();
    return {
      text,
      modelText: text,
      userMessageId: userMessage.id,
      conversationId,
      placeholderId,
      past: history(earlier, false),
      pastForCloud: history(earlier, true),
      config: peekCloudConfig(this.deps.secrets, this.deps.storage),
      system: "",
      signal: controller.signal,
      saver,
      show,
      streaming: (content: string) => show({ content, thinking: false }),
    };
  }
}

// What compose hands the chat: its dependencies, with save and remove those of its conversation store.
export type ChatHanded = Omit<ChatDeps, "save" | "remove" | "tierModel" | "now"> & { conversations: Pick<ConversationStore, "save" | "remove"> };

export function defaultDeps({ conversations, ...deps }: ChatHanded): ChatDeps {
  return { ...deps, save: conversations.save, remove: conversations.remove };
}
