// The chat's page state and its one send procedure. The view renders a snapshot and calls in;
// every change notifies the subscribers.
import { callCommand, errorText, isShell } from "../../../lib/bridge";
import { DEFAULT_MODEL, StreamCutError, type ChatMessage, type ModelClient } from "../../../lib/ollama";
import type { PageStateStore } from "../../../lib/pageState";
import { peekCloudConfig, type CloudConfig } from "../../../lib/cloudConfig";
import type { Secrets } from "../../../lib/secrets";
import { logInteraction } from "../../../lib/training";
import { STORAGE_KEYS, readText, writeText } from "../../../lib/storage";
import { followUpChips } from "./followUps";
import type { ChatSeams, Mode, Route, RoutePreference } from "./seams";
import { saveConversation as storeSave, type SaveOutcome } from "../store/conversations";
import { newId, type Conversation, type FollowUpChip, type Message } from "../types";

export type Presence = "idle" | "thinking" | "listening" | "focused" | "happy" | "excited";

export interface LoopTaskRow {
  id: string;
  goal: string;
  status: string;
  priority: number;
  step_count: number;
  max_steps: number;
  created_at: string;
  result?: string;
}

export interface ChatState {
  conversations: Conversation[];
  selectedId: string | null;
  input: string;
  sending: boolean;
  mode: Mode;
  preference: RoutePreference;
  chosenTier: string | null;
  customModel: string | null;
  chips: FollowUpChip[];
  presence: Presence;
  canvas: string | null;
  canvasOpen: boolean;
  loopTasks: LoopTaskRow[];
  // Why the backend refused the last save, while it does: the conversations are then kept only in
  // the page's own storage until a save gets through.
  storeProblem: string | null;
}

export interface ChatDeps {
  // The system prompt of one send and the sections the sub-agent team takes separately.
  buildSystemPrompt: (userText: string) => Promise<string>;
  // Answers where the conversation went; a store that does not say counts as the backend's.
  save: (conversation: Conversation) => Promise<SaveOutcome | void>;
  // The local servers' client: the stream and the tiers' ports.
  models: ChatModels;
  // The page's state: the reachable servers and the local model's state, which an answer updates.
  pageState: PageStateStore;
  // The page's secrets: the cloud key of a send, and the session when no seam says.
  secrets: Secrets;
  seams: ChatSeams;
  tierModel?: (tier: string) => string | null;
  now?: () => Date;
}

const IMESSAGE_FAST_MS = 120_000;
const TITLE_LENGTH = 50;
const HISTORY_LENGTH = 20;
const HTML_BLOCK = /```html\n([\s\S]*?)```/;
// A streaming answer is saved at most this far behind what is on screen, so a page that is killed
// mid-answer loses only its last seconds.
export const STREAM_SAVE_MS = 2000;
const PREFERENCES: readonly RoutePreference[] = ["auto", "local", "cloud"];

// The route switch as the user left it; a first start, or a value this version does not know, is
// Auto.
function storedPreference(): RoutePreference {
  const text = readText(STORAGE_KEYS.routePreference);
  return PREFERENCES.find((p) => p === text) ?? "auto";
}

const LOCAL_FAILURE = ["model failed to load", "Ollama error", "unavailable on this hardware", "max retries exceeded"];
const ABORT_FAILURE = ["aborted", "AbortError"];
const NETWORK_FAILURE = ["fetch", "NetworkError", "Failed to fetch"];

const containsAny = (text: string, words: string[]) => words.some((w) => text.includes(w));

// What the placeholder shows for a failure that no fallback answered.
export function failureText(message: string): string {
  const local = containsAny(message, LOCAL_FAILURE);
  const abort = containsAny(message, ABORT_FAILURE);
  if (local && !abort) return message;
  if (abort) return "Request timed out — the model may still be loading. Try again in a moment.";
  return "Connection error: " + message + ". Is Ollama running?";
}

export function isLocalModelFailure(message: string): boolean {
  return containsAny(message, LOCAL_FAILURE) && !containsAny(message, ABORT_FAILURE) && !containsAny(message, NETWORK_FAILURE);
}

// The model client as the chat uses it: the stream, the tiers' ports and (for the model menu) the
// installed models.
export type ChatModels = Pick<ModelClient, "chatText" | "portForTier" | "fallbackPorts" | "address" | "listModels">;

export function choosePort(models: Pick<ChatModels, "portForTier" | "fallbackPorts" | "address">, tier: string | null, reachable: number[]): number {
  const preferred = tier ? models.portForTier(tier) : models.address.mainPort;
  if (reachable.includes(preferred)) return preferred;
  return models.fallbackPorts.find((p) => reachable.includes(p)) ?? preferred;
}

// A failed answer (an error's text, or what came before a failure) was never the model's own turn:
// it is left out of what a model is told came before.
function history(messages: Message[], withoutSystem: boolean): ChatMessage[] {
  return messages
    .filter((m) => m.content && !m.thinking && !m.failed && (!withoutSystem || m.role !== "system"))
    .map((m) => ({ role: m.role, content: m.content }))
    .slice(-HISTORY_LENGTH);
}

type Target = "local" | "cloud";

// What one send carries from step to step.
interface Send {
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

// The saves of one send, one after the other: the conversation as it stands when the send starts
// (the user's message), then every STREAM_SAVE_MS while the answer changes, then at its end.
class SendSaver {
  private last: Conversation | undefined;
  private chain: Promise<void> = Promise.resolve();
  private timer: ReturnType<typeof setTimeout> | undefined;
  private running = true;
  private pending = 0; // saves asked for and not yet ended

  constructor(
    private current: () => Conversation | undefined,
    private save: (conversation: Conversation) => Promise<void>,
  ) {}

  // Saves the conversation now unless this very record was saved already; resolves once every
  // save asked for so far has ended.
  now(): Promise<void> {
    const conversation = this.current();
    if (conversation && conversation !== this.last) {
      this.last = conversation;
      // One save at a time, in order; with none under way this one starts at once. A failed save
      // is logged and the next one tries again; the send goes on.
      const run = () =>
        this.save(conversation)
          .catch((error) => console.error("[conversations] Save while streaming failed:", errorText(error)))
          .finally(() => void this.pending--);
      this.chain = this.pending++ > 0 ? this.chain.then(run) : run();
    }
    return this.chain;
  }

  start(): void {
    void this.now();
    this.arm();
  }

  private arm(): void {
    if (!this.running) return;
    this.timer = setTimeout(() => void this.now().then(() => this.arm()), STREAM_SAVE_MS);
  }

  // No more saves on the timer; resolves once the ones under way have ended.
  stop(): Promise<void> {
    this.running = false;
    clearTimeout(this.timer);
    return this.chain;
  }
}

// A failure whose text is already meant for the user: shown as it is, not as a connection error.
class ShownFailure extends Error {}

// A frame that does not come in time is not waited for.
const FRAME_WAIT_MS = 100;

// Hidden pages get no frames (and their timers are slowed down): nothing is held back there.
function framesComing(): boolean {
  if (typeof requestAnimationFrame !== "function") return false;
  return typeof document === "undefined" || document.visibilityState !== "hidden";
}

// Calls `then` once the next frame has been painted (its animation-frame callbacks, style, layout
// and paint are over), or after FRAME_WAIT_MS when no frame comes.
function afterPaint(then: () => void): void {
  let called = false;
  const once = () => {
    if (called) return;
    called = true;
    clearTimeout(fallback);
    then();
  };
  const fallback = setTimeout(once, FRAME_WAIT_MS);
  requestAnimationFrame(() => setTimeout(once, 0));
}

// Streamed text goes to the view at most once a frame. The first piece is shown at once; pieces
// that come before that frame has been painted are shown together right after it, so a burst of
// lines read in one go costs one render and never holds back the paint of the text before it.
// Outside a page, or in a hidden one, every piece is shown as it comes. Once `halted` answers true
// (the user stopped the answer) nothing more is shown, not even what was held back: the answer
// stays as the user saw it when they clicked.
export class StreamPainter {
  private pending: string | null = null;
  private armed = false;
  private idle: (() => void)[] = [];

  constructor(
    private show: (text: string) => void,
    private halted: () => boolean = () => false,
  ) {}

  push(text: string): void {
    if (this.halted()) {
      this.pending = null;
      return;
    }
    if (!framesComing()) {
      this.pending = null;
      return this.show(text);
    }
    if (this.armed) {
      this.pending = text;
      return;
    }
    this.show(text);
    this.arm();
  }

  private arm(): void {
    this.armed = true;
    afterPaint(() => {
      this.armed = false;
      if (this.halted()) this.pending = null;
      if (this.pending !== null) {
        const text = this.pending;
        this.pending = null;
        this.show(text);
        this.arm();
        return;
      }
      for (const resolve of this.idle.splice(0)) resolve();
    });
  }

  // Shows what is held back now (a stream that failed or stopped leaves its text in place for the
  // caller to read at once).
  flush(): void {
    if (this.pending === null) return;
    const text = this.pending;
    this.pending = null;
    if (!this.halted()) this.show(text);
  }

  // Forgets what is held back: the caller shows a text of its own next.
  drop(): void {
    this.pending = null;
  }

  // Resolves once all the text shown has been painted, so the work after a stream (saving,
  // follow-ups) does not delay the frame that shows its last words.
  painted(): Promise<void> {
    if (!this.armed || !framesComing()) {
      this.flush();
      return Promise.resolve();
    }
    return new Promise((resolve) => this.idle.push(resolve));
  }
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
    preference: storedPreference(),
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

  constructor(private deps: ChatDeps) {}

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

  snapshot(): ChatState {
    return this.state;
  }

  subscribe(listener: (s: ChatState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  update(change: Partial<ChatState>): void {
    // The route switch is the user's choice about where their words may go: it outlives the page.
    if (change.preference && change.preference !== this.state.preference) writeText(STORAGE_KEYS.routePreference, change.preference);
    this.state = { ...this.state, ...change };
    for (const l of Array.from(this.listeners)) l(this.state);
  }

  private now(): Date {
    return this.deps.now ? this.deps.now() : new Date();
  }

  async save(conversation: Conversation): Promise<void> {
    this.noteStore(await this.deps.save(conversation));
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
    if (isShell()) callCommand("imessage_set_active", { active: true }).catch(() => undefined);
    clearTimeout(this.imessageTimer);
    this.imessageTimer = setTimeout(() => {
      // a backend that cannot be told stays as it was; there is nothing else to undo
      if (isShell()) callCommand("imessage_set_active", { active: false }).catch(() => undefined);
    }, IMESSAGE_FAST_MS);
  }

  private async queueGoal(goal: string): Promise<void> {
    this.update({ input: "" });
    try {
      const queue =
        this.deps.seams.queueTask ??
        ((g: string) => callCommand<string>("autonomous_queue_task", { goal: g, maxSteps: 50, priority: 5 }));
      const id = await queue(goal);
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

  signedIn(): boolean {
    if (this.deps.seams.signedIn) return this.deps.seams.signedIn();
    return !!this.deps.secrets.peekAuthTokens()?.accessToken;
  }

  async accessToken(): Promise<string | null> {
    if (this.deps.seams.accessToken) return this.deps.seams.accessToken();
    const secrets = this.deps.secrets;
    // An unreadable secure store means no session: the caller goes on signed out.
    return (secrets.peekAuthTokens() ?? (await secrets.authTokens().catch(() => null)))?.accessToken ?? null;
  }

  // Streams from the vendor API with a key, else from the maker's proxy with a session token.
  private async cloudStream(
    messages: ChatMessage[],
    config: CloudConfig,
    system: string,
    model: string,
    signal: AbortSignal,
    onText: (text: string) => void,
    token?: string | null,
  ): Promise<string> {
    const seams = this.deps.seams;
    let stream: AsyncIterable<string>;
    if (config.apiKey) {
      if (!seams.vendorStream) throw new Error("Cloud streaming is not available in this build");
      stream = seams.vendorStream(messages, { system, model, signal, apiKey: config.apiKey, config });
    } else {
      const session = token ?? (await this.accessToken());
      if (!session) throw new Error("No session — please sign in again");
      if (!seams.proxyStream) throw new Error("Cloud streaming is not available in this build");
      stream = seams.proxyStream(messages, { system, model, signal, token: session });
    }
    return this.paintStream(stream, onText);
  }

  // Collects a stream's pieces into the reply, shown as it grows (see StreamPainter).
  private async paintStream(stream: AsyncIterable<string>, onText: (text: string) => void): Promise<string> {
    const painter = this.painter(onText);
    let reply = "";
    try {
      for await (const piece of stream) {
        reply += piece;
        painter.push(reply);
      }
    } catch (error) {
      // What came before a failure or a stop stays in the bubble, where the failure path reads it.
      painter.flush();
      throw error;
    }
    await painter.painted();
    return reply;
  }

  // A painter for one stream of the running send: it stops showing the moment the user stops.
  private painter(show: (text: string) => void): StreamPainter {
    return new StreamPainter(show, () => this.cancelled);
  }

  private async localText(messages: ChatMessage[], system: string, model: string, signal: AbortSignal, port: number, onText: (t: string) => void) {
    // The main server's address is the client's own default (which a test may point elsewhere).
    const chosen = port === this.deps.models.address.mainPort ? undefined : port;
    return this.paintStream(this.deps.models.chatText(messages, { model, system, signal, port: chosen }), onText);
  }

  // One send: the user's text goes into the selected conversation with a placeholder that the
  // answer fills in. Loop mode only queues the text as a goal.
  async sendMessage(): Promise<void> {
    const typed = this.state.input;
    const text = typed.trim();
    if (!text || this.state.sending) return;
    if (this.state.mode === "loop") return this.queueGoal(text);
    this.keepIMessageFast();

    const send = this.startExchange(typed, text);
    let reply = "";
    try {
      send.system = await this.deps.buildSystemPrompt(text);
      this.noteUserMessage(text);
      const intentChosen = await this.applyIntent(send);
      const teamReply = intentChosen ? null : await this.answerByTeam(send);
      if (teamReply !== null) {
        // The team's answer ends the send: it is not logged for training, noted in the day,
        // offered follow-ups or counted in the statistics, as those belong to a model's answer.
        reply = teamReply;
      } else {
        const answered = await this.answerByModel(send);
        reply = answered.reply;
        this.succeed(text, reply, answered.target);
      }
    } catch (error) {
      reply = await this.fail(error, send);
    } finally {
      await this.finish(send, reply);
    }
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
      config: peekCloudConfig(this.deps.secrets),
      system: "",
      signal: controller.signal,
      saver,
      show,
      streaming: (content: string) => show({ content, thinking: false }),
    };
  }

  // The dream idle timer and the cognitive core hear of every message; their failure is theirs.
  private noteUserMessage(text: string): void {
    try {
      this.deps.seams.onUserMessage?.(text);
    } catch {
      // side effect only
    }
  }

  // An intent rule may frame the text for the model; a chosen rule keeps the team out.
  private async applyIntent(send: Send): Promise<boolean> {
    const intent = this.deps.seams.intent;
    if (!intent) return false;
    const result = await intent(send.userMessageId, send.text, (status) => send.show({ content: status, thinking: true }));
    if (result.frame) send.modelText = send.text + result.frame;
    return result.chosen;
  }

  // The sub-agent team answers the texts it matches, in the window; a team that fails leaves the
  // send to the normal route. Answers null when the team did not answer.
  private async answerByTeam(send: Send): Promise<string | null> {
    const seams = this.deps.seams;
    if (!isShell() || !seams.teamMatches?.(send.text) || !seams.runTeam) return null;
    send.show({ content: "_Routing to specialist agents..._", thinking: true });
    try {
      const sections = seams.teamSections?.() ?? { dream: "", memory: "", observation: "" };
      const team = await seams.runTeam(send.text, {
        persona: send.system,
        dreamContext: sections.dream,
        memoryContext: sections.memory,
        observerContext: sections.observation,
      });
      let reply = team.finalAnswer;
      if (team.agents.length > 1) {
        reply += ` _(${team.agents.join(" + ")} agents, ${Math.round(team.durationMs / 1000)}s)_`;
      }
      send.show({ content: reply, thinking: false });
      return reply;
    } catch (error) {
      console.error("[Quor] Subagent execution failed, falling back to normal routing:", errorText(error));
      return null;
    }
  }

  // The route, the model on it and its server, the answer, and the tools the answer asks for.
  private async answerByModel(send: Send): Promise<{ reply: string; target: Target }> {
    const seams = this.deps.seams;
    const signedIn = this.signedIn();
    const route = await this.routeAndModel(send, signedIn);
    const port = choosePort(this.deps.models, seams.tierOf?.(route.model)?.name ?? null, this.deps.pageState.get().ollamaPorts);
    const { target, reply: answered } = await this.answer(send, route, port, signedIn);
    let reply = answered;
    if (isShell() && reply && seams.tagToolLoop) {
      const { system, signal, show } = send;
      // The follow-ups stream through the loop's own show: the view gets them once a frame.
      const painter = this.painter((t) => show({ content: t }));
      try {
        reply = await seams.tagToolLoop(reply, {
          userText: send.text,
          target,
          model: route.model,
          port,
          system,
          signal,
          show: (t) => painter.push(t),
          cloudFollowUp: (messages, onText) => this.cloudStream(messages, send.config, system, route.model, signal, onText),
          focus: () => this.setPresence("focused"),
        });
      } catch (error) {
        painter.flush();
        throw error;
      }
      painter.drop();
      show({ content: reply });
    }
    return { reply, target };
  }

  // Where the answer comes from. A local route takes the user's own model or chosen tier, and a
  // tier's model is downloaded first (the default model stands in when that fails).
  private async routeAndModel(send: Send, signedIn: boolean): Promise<Route> {
    const seams = this.deps.seams;
    const route: Route = seams.route
      ? await seams.route({ text: send.text, mode: this.state.mode, cloudConfig: send.config, signedIn, preference: this.state.preference })
      : { target: "local", model: DEFAULT_MODEL };
    let model = route.model;
    if (route.target === "local") {
      if (this.state.customModel) model = this.state.customModel;
      else if (this.state.chosenTier) model = this.deps.tierModel?.(this.state.chosenTier) ?? model;
    }
    const tier = seams.tierOf?.(model) ?? null;
    if (route.target === "local" && tier && seams.ensureModel) {
      const ready = await seams.ensureModel(model, (percent) =>
        send.show({ content: `_Downloading ${tier.displayName}... ${percent}%_`, thinking: true }),
      );
      if (!ready) model = DEFAULT_MODEL;
    }
    send.show({ model: route.target });
    return { target: route.target, model };
  }

  // The route's answer: the orchestrator for a complex local request, the cloud when the route
  // asks for it and there is access, else the local model while it may work, else the cloud
  // through the session. With the switch on Local the local model is the only road: its failure
  // is shown rather than the message and the prompt handed to a cloud model.
  private async answer(send: Send, route: Route, port: number, signedIn: boolean): Promise<{ reply: string; target: Target }> {
    const seams = this.deps.seams;
    const page = this.deps.pageState.get();
    const localOnly = this.localOnly();
    const { config, system, signal, streaming } = send;
    const cloudMessages: ChatMessage[] = [...send.pastForCloud, { role: "user", content: send.modelText }];
    if (route.target === "local" && page.serverOnline && seams.isComplexRequest?.(send.text) && seams.orchestrate) {
      return { reply: await this.answerByOrchestrator(send, seams.orchestrate, route.model, port), target: "local" };
    }
    if (route.target === "cloud" && (!!config.apiKey || signedIn)) {
      return { reply: await this.cloudStream(cloudMessages, config, system, route.model, signal, streaming), target: "cloud" };
    }
    if (localOnly || page.localModel !== "failed" || this.state.customModel || page.serverOnline) {
      return { reply: await this.answerLocally(send, route.model, port), target: "local" };
    }
    if (signedIn) {
      console.warn("[Quor] Local model unavailable — falling back to cloud");
      send.show({ model: "cloud" });
      return { reply: await this.cloudStream(cloudMessages, config, system, config.model, signal, streaming), target: "cloud" };
    }
    return { reply: await this.answerThroughSession(send), target: "cloud" };
  }

  // Sub-tasks answered in parallel; a failed orchestration is answered by the one local model.
  private async answerByOrchestrator(send: Send, orchestrate: NonNullable<ChatSeams["orchestrate"]>, model: string, port: number): Promise<string> {
    send.show({ content: "Decomposing task into parallel subtasks...", model: "local", thinking: true });
    try {
      const result = await orchestrate(send.text);
      send.show({
        content: result.finalResponse,
        thinking: false,
        orchestration: {
          agentsUsed: result.agentsUsed,
          durationMs: result.durationMs,
          subtaskDescriptions: result.subtaskDescriptions.slice(0, 5),
        },
      });
      return result.finalResponse;
    } catch {
      console.log("[Orchestrator] Falling back to single-agent mode");
      return this.localText([...send.past, { role: "user", content: send.text }], send.system, model, send.signal, port, send.streaming);
    }
  }

  // The local model, through the native tool loop in the window when it answers or ran a tool,
  // else streamed. A local answer marks the local model as working.
  private async answerLocally(send: Send, model: string, port: number): Promise<string> {
    const seams = this.deps.seams;
    const { system, signal, show, streaming } = send;
    const messages: ChatMessage[] = [...send.past, { role: "user", content: send.modelText }];
    show({ model: "local" });
    let reply: string | null = null;
    if (isShell() && seams.nativeToolLoop) {
      // The loop shows its text token by token: the view gets it once a frame.
      const painter = this.painter((t) => show({ content: t }));
      try {
        const result = await seams.nativeToolLoop(messages, {
          system,
          model,
          signal,
          port: port === this.deps.models.address.mainPort ? undefined : port,
          show: (t) => painter.push(t),
        });
        painter.drop();
        if (result.text || result.usedTools) {
          reply = result.text;
          streaming(reply);
        }
      } catch (error) {
        painter.flush();
        // A stop, or an answer that failed after it began, ends here: asking again would throw
        // away what streamed and start the answer over.
        if (signal.aborted || error instanceof StreamCutError) throw error;
      }
    }
    if (reply === null) reply = await this.localText(messages, system, model, signal, port, streaming);
    this.deps.pageState.update({ localModel: "working", localModelReason: null });
    return reply;
  }

  // The last resort: the maker's proxy with the session's token, the text without its history.
  private async answerThroughSession(send: Send): Promise<string> {
    const token = await this.accessToken();
    if (!token) throw new ShownFailure("Local model unavailable. Sign in to use cloud mode" + ", or download a model in Settings.");
    send.show({ model: "cloud" });
    return this.cloudStream(
      [{ role: "user", content: send.modelText }],
      { ...send.config, apiKey: "" },
      send.system,
      send.config.model,
      send.signal,
      send.streaming,
      token,
    );
  }

  // The route switch as it stands when a cloud road is considered: switched to Local mid-send,
  // the fallback is off too.
  private localOnly(): boolean {
    return this.state.preference === "local";
  }

  // An answer is logged for training, noted in the day's memory, and offers its follow-ups.
  private succeed(userText: string, reply: string, target: Target): void {
    if (!reply) return;
    // Logging for training is best effort; the answer is already shown.
    void logInteraction(userText, reply, target).catch(() => undefined);
    if (isShell()) {
      const entry = userText.slice(0, 80) + " → " + reply.slice(0, 100).replace(/\r?\n/g, " ");
      // The day's memory note is best effort; the chat goes on.
      callCommand("append_daily_memory", { entry }).catch(() => undefined);
    }
    this.update({ chips: followUpChips(reply, userText) });
    try {
      this.deps.seams.refreshStats?.();
    } catch {
      // side effect only
    }
  }

  // Answers the text that stays in the placeholder: what streamed before a stop, the cloud's
  // answer when the local model failed and a session is there, else the failure's text.
  private async fail(error: unknown, send: Send): Promise<string> {
    const { conversationId, placeholderId, show } = send;
    const current = () => this.conversation(conversationId)?.messages.find((m) => m.id === placeholderId)?.content ?? "";
    if (this.cancelled) {
      show({ thinking: false, cut: { reason: "stopped" } });
      return current();
    }
    const message = errorText(error, "");
    if (error instanceof StreamCutError) {
      // What streamed stays, marked as cut; the server's words say why. No fallback answers it
      // again from the start, and it is not an answer: nothing is logged as one.
      const cut = error.kind === "idle" ? { reason: "idle" as const, error: message } : { reason: "error" as const, error: message };
      show({ thinking: false, failed: true, cut });
      return "";
    }
    if (error instanceof ShownFailure) {
      show({ content: message, thinking: false, failed: true });
      return "";
    }
    if (isLocalModelFailure(message) && !this.localOnly()) {
      // An unreadable session is no session: there is no cloud to fall back to, and the local failure stands.
      const token = await this.accessToken().catch(() => null);
      if (token) {
        console.warn("[Quor] Local model failed — falling back to cloud proxy");
        show({ content: "_Switching to cloud…_", thinking: true, model: "cloud" });
        try {
          const reply = await this.cloudStream(
            [...send.pastForCloud, { role: "user", content: send.modelText }],
            send.config,
            send.system,
            send.config.model,
            send.signal,
            (t) => show({ content: t, thinking: false }),
            token,
          );
          show({ content: reply, thinking: false });
          return reply;
        } catch (fallback) {
          const text = "Local model failed. Cloud fallback also failed: " + errorText(fallback, "Cloud fallback failed");
          show({ content: text, thinking: false, failed: true });
          return "";
        }
      }
    }
    show({ content: failureText(message), thinking: false, failed: true });
    return "";
  }

  // After every send: the presence reacts to the answer's length, the conversation is saved, the
  // strategies are reviewed, and an HTML block in the answer opens the Canvas.
  private async finish(send: Send, reply: string): Promise<void> {
    const { conversationId, placeholderId } = send;
    this.controller = null;
    const words = reply.trim() ? reply.trim().split(/\s+/).length : 0;
    // The answer is no longer being written once the chat no longer sends: one change, so no view
    // sees the one without the other.
    this.patch(conversationId, placeholderId, { streaming: undefined }, { sending: false });
    if (words > 200) this.setPresence("excited", 5000);
    else this.setPresence("happy", 3500);
    // The saves while it streamed come first, so none of them lands after the finished answer.
    await send.saver.stop();
    const conversation = this.conversation(conversationId);
    if (conversation) {
      try {
        await this.save(conversation);
      } catch (error) {
        console.error("[conversations] Save after stream failed:", errorText(error));
      }
    }
    try {
      this.deps.seams.reviewStrategies?.();
    } catch {
      // side effect only
    }
    const content = conversation?.messages.find((m) => m.id === placeholderId)?.content ?? "";
    const block = HTML_BLOCK.exec(content);
    if (block) this.update({ canvas: block[1], canvasOpen: true });
  }
}

export function defaultDeps(
  buildSystemPrompt: ChatDeps["buildSystemPrompt"],
  models: ChatModels,
  pageState: PageStateStore,
  secrets: Secrets,
  seams: ChatSeams = {},
): ChatDeps {
  return { buildSystemPrompt, save: storeSave, models, pageState, secrets, seams };
}
