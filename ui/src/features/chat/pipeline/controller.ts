// The chat's page state and its one send procedure. The view renders a snapshot and calls in;
// every change notifies the subscribers.
import { callCommand, errorText, isShell } from "../../../lib/bridge";
import { FALLBACK_PORTS, INFERENCE_SERVER } from "../../../lib/inferenceServer";
import { chatText, DEFAULT_MODEL, portForTier, type ChatMessage } from "../../../lib/ollama";
import { pageState, updatePageState } from "../../../lib/pageState";
import { peekCloudConfig, type CloudConfig } from "../../../lib/cloudConfig";
import { getAuthTokens, peekAuthTokens } from "../../../lib/secrets";
import { logInteraction } from "../../../lib/training";
import { followUpChips } from "./followUps";
import type { ChatSeams, Mode, Route, RoutePreference } from "./seams";
import { saveConversation as storeSave } from "../store/conversations";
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
}

export interface ChatDeps {
  // The system prompt of one send and the sections the sub-agent team takes separately.
  buildSystemPrompt: (userText: string) => Promise<string>;
  save: (conversation: Conversation) => Promise<void>;
  seams: ChatSeams;
  tierModel?: (tier: string) => string | null;
  now?: () => Date;
}

const MAIN_PORT = INFERENCE_SERVER.mainPort;
const IMESSAGE_FAST_MS = 120_000;
const TITLE_LENGTH = 50;
const HISTORY_LENGTH = 20;
const HTML_BLOCK = /```html\n([\s\S]*?)```/;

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

export function choosePort(model: string, tier: string | null, reachable: number[]): number {
  const preferred = tier ? portForTier(tier) : MAIN_PORT;
  if (reachable.includes(preferred)) return preferred;
  return FALLBACK_PORTS.find((p) => reachable.includes(p)) ?? preferred;
}

function history(messages: Message[], withoutSystem: boolean): ChatMessage[] {
  return messages
    .filter((m) => m.content && !m.thinking && (!withoutSystem || m.role !== "system"))
    .map((m) => ({ role: m.role, content: m.content }))
    .slice(-HISTORY_LENGTH);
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
// Outside a page, or in a hidden one, every piece is shown as it comes.
export class StreamPainter {
  private pending: string | null = null;
  private armed = false;
  private idle: (() => void)[] = [];

  constructor(private show: (text: string) => void) {}

  push(text: string): void {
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
    this.show(text);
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

let imessageTimer: ReturnType<typeof setTimeout> | undefined;

export class ChatController {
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

  snapshot(): ChatState {
    return this.state;
  }

  subscribe(listener: (s: ChatState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  update(change: Partial<ChatState>): void {
    this.state = { ...this.state, ...change };
    for (const l of Array.from(this.listeners)) l(this.state);
  }

  private now(): Date {
    return this.deps.now ? this.deps.now() : new Date();
  }

  save(conversation: Conversation): Promise<void> {
    return this.deps.save(conversation);
  }

  // The newest conversation is selected once the list is there.
  async load(loader: () => Promise<Conversation[]>): Promise<void> {
    const list = await loader().catch(() => []);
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
  private patch(conversationId: string, messageId: string, change: Partial<Message>): void {
    this.update({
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
    if (isShell()) callCommand("imessage_set_active", { active: true }).catch(() => undefined);
    clearTimeout(imessageTimer);
    imessageTimer = setTimeout(() => {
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
    return !!peekAuthTokens()?.accessToken;
  }

  async accessToken(): Promise<string | null> {
    if (this.deps.seams.accessToken) return this.deps.seams.accessToken();
    return (peekAuthTokens() ?? (await getAuthTokens().catch(() => null)))?.accessToken ?? null;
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
    const painter = new StreamPainter(onText);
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

  private async localText(messages: ChatMessage[], system: string, model: string, signal: AbortSignal, port: number, onText: (t: string) => void) {
    // The main server's address is the client's own default (which a test may point elsewhere).
    const chosen = port === MAIN_PORT ? undefined : port;
    return this.paintStream(chatText(messages, { model, system, signal, port: chosen }), onText);
  }

  async sendMessage(): Promise<void> {
    const typed = this.state.input;
    const text = typed.trim();
    if (!text || this.state.sending) return;
    const seams = this.deps.seams;

    // 1. Loop mode queues the goal and nothing else.
    if (this.state.mode === "loop") return this.queueGoal(text);

    // 2. The iMessage monitor polls fast until 120 s after the last send.
    this.keepIMessageFast();

    // 3. Conversation, user message and placeholder.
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
    const placeholder: Message = { id: placeholderId, role: "assistant", content: "", timestamp: now, thinking: true };
    const title = earlier.length === 0 ? typed.slice(0, TITLE_LENGTH) : conversation.title;
    conversations = conversations.map((c) =>
      c.id === conversationId ? { ...c, title, messages: [...c.messages, userMessage, placeholder] } : c,
    );
    clearTimeout(this.presenceTimer);
    this.update({ conversations, selectedId: conversationId, input: "", sending: true, presence: "thinking", chips: [] });
    const controller = new AbortController();
    this.controller = controller;
    this.cancelled = false;
    const signal = controller.signal;
    const show = (change: Partial<Message>) => this.patch(conversationId, placeholderId, change);
    const streaming = (content: string) => show({ content, thinking: false });

    const past = history(earlier, false);
    const pastForCloud = history(earlier, true);
    let reply = "";
    let modelText = text;
    const config = peekCloudConfig();
    let system = "";

    try {
      // 4. System prompt.
      system = await this.deps.buildSystemPrompt(text);

      // 5. Dream idle timer and cognitive core.
      try {
        seams.onUserMessage?.(text);
      } catch {
        // side effect only
      }

      // 6. Intent fast path.
      let intentChosen = false;
      if (seams.intent) {
        const intent = await seams.intent(userMessage.id, text);
        intentChosen = intent.chosen;
        if (intent.frame) modelText = text + intent.frame;
      }

      // 7. Sub-agent team.
      let answeredByTeam = false;
      if (!intentChosen && isShell() && seams.teamMatches?.(text) && seams.runTeam) {
        show({ content: "_Routing to specialist agents..._", thinking: true });
        try {
          const sections = seams.teamSections?.() ?? { dream: "", memory: "", observation: "" };
          const team = await seams.runTeam(text, {
            persona: system,
            dreamContext: sections.dream,
            memoryContext: sections.memory,
            observerContext: sections.observation,
          });
          reply = team.finalAnswer;
          if (team.agents.length > 1) {
            reply += ` _(${team.agents.join(" + ")} agents, ${Math.round(team.durationMs / 1000)}s)_`;
          }
          show({ content: reply, thinking: false });
          answeredByTeam = true;
        } catch (error) {
          console.error("[Quor] Subagent execution failed, falling back to normal routing:", errorText(error));
        }
      }

      if (!answeredByTeam) {
        // 8. Route.
        const signedIn = this.signedIn();
        const route: Route = seams.route
          ? await seams.route({ text, mode: this.state.mode, cloudConfig: config, signedIn, preference: this.state.preference })
          : { target: "local", model: DEFAULT_MODEL };
        let model = route.model;
        if (route.target === "local") {
          if (this.state.customModel) model = this.state.customModel;
          else if (this.state.chosenTier) model = this.deps.tierModel?.(this.state.chosenTier) ?? model;
        }

        // 9. Model availability.
        const tier = seams.tierOf?.(model) ?? null;
        if (route.target === "local" && tier && seams.ensureModel) {
          const ready = await seams.ensureModel(model, (percent) =>
            show({ content: `_Downloading ${tier.displayName}... ${percent}%_`, thinking: true }),
          );
          if (!ready) model = DEFAULT_MODEL;
        }
        show({ model: route.target });

        // 10. Port.
        const port = choosePort(model, seams.tierOf?.(model)?.name ?? null, pageState().ollamaPorts);

        // 11. Answer.
        const page = pageState();
        const cloudAccess = !!config.apiKey || signedIn;
        const localMessages: ChatMessage[] = [...past, { role: "user", content: modelText }];
        const cloudMessages: ChatMessage[] = [...pastForCloud, { role: "user", content: modelText }];
        let target: "local" | "cloud" = route.target;
        if (
          route.target === "local" &&
          page.serverOnline &&
          seams.isComplexRequest?.(text) &&
          seams.orchestrate
        ) {
          show({ content: "Decomposing task into parallel subtasks...", model: "local", thinking: true });
          try {
            const result = await seams.orchestrate(text);
            reply = result.finalResponse;
            show({
              content: reply,
              thinking: false,
              orchestration: {
                agentsUsed: result.agentsUsed,
                durationMs: result.durationMs,
                subtaskDescriptions: result.subtaskDescriptions.slice(0, 5),
              },
            });
          } catch {
            console.log("[Orchestrator] Falling back to single-agent mode");
            reply = await this.localText([...past, { role: "user", content: text }], system, model, signal, port, streaming);
          }
        } else if (route.target === "cloud" && cloudAccess) {
          reply = await this.cloudStream(cloudMessages, config, system, model, signal, streaming);
        } else if (page.localModel !== "failed" || this.state.customModel || page.serverOnline) {
          target = "local";
          show({ model: "local" });
          let done = false;
          if (isShell() && seams.nativeToolLoop) {
            try {
              const result = await seams.nativeToolLoop(localMessages, {
                system,
                model,
                signal,
                port: port === MAIN_PORT ? undefined : port,
                show: (t) => show({ content: t }),
              });
              if (result.text || result.usedTools) {
                reply = result.text;
                streaming(reply);
                done = true;
              }
            } catch (error) {
              if (signal.aborted) throw error;
            }
          }
          if (!done) reply = await this.localText(localMessages, system, model, signal, port, streaming);
          updatePageState({ localModel: "working", localModelReason: null });
        } else if (signedIn) {
          console.warn("[Quor] Local model unavailable — falling back to cloud");
          target = "cloud";
          show({ model: "cloud" });
          reply = await this.cloudStream(cloudMessages, config, system, config.model, signal, streaming);
        } else {
          const token = await this.accessToken();
          if (!token) throw new ShownFailure("Local model unavailable. Sign in to use cloud mode" + ", or download a model in Settings.");
          target = "cloud";
          show({ model: "cloud" });
          reply = await this.cloudStream(
            [{ role: "user", content: modelText }],
            { ...config, apiKey: "" },
            system,
            config.model,
            signal,
            streaming,
            token,
          );
        }

        // 12. Tag-based tool loop.
        if (isShell() && reply && seams.tagToolLoop) {
          reply = await seams.tagToolLoop(reply, { target, model, port, system, signal, show: (t) => show({ content: t }) });
          show({ content: reply });
        }
        this.succeed(text, reply, target);
      } else {
        this.succeed(text, reply, "local");
      }
    } catch (error) {
      reply = await this.fail(error, conversationId, placeholderId, pastForCloud, modelText, config, system, signal);
    } finally {
      await this.finish(conversationId, placeholderId, reply);
    }
  }

  // 13.
  private succeed(userText: string, reply: string, target: "local" | "cloud"): void {
    if (!reply) return;
    void logInteraction(userText, reply, target).catch(() => undefined);
    if (isShell()) {
      const entry = userText.slice(0, 80) + " → " + reply.slice(0, 100).replace(/\r?\n/g, " ");
      callCommand("append_daily_memory", { entry }).catch(() => undefined);
    }
    this.update({ chips: followUpChips(reply, userText) });
    try {
      this.deps.seams.refreshStats?.();
    } catch {
      // side effect only
    }
  }

  // 14. Answers the text that stays in the placeholder.
  private async fail(
    error: unknown,
    conversationId: string,
    placeholderId: string,
    cloudHistory: ChatMessage[],
    modelText: string,
    config: CloudConfig,
    system: string,
    signal: AbortSignal,
  ): Promise<string> {
    const show = (change: Partial<Message>) => this.patch(conversationId, placeholderId, change);
    const current = () => this.conversation(conversationId)?.messages.find((m) => m.id === placeholderId)?.content ?? "";
    if (this.cancelled) {
      show({ thinking: false });
      return current();
    }
    const message = errorText(error, "");
    if (error instanceof ShownFailure) {
      show({ content: message, thinking: false });
      return "";
    }
    if (isLocalModelFailure(message)) {
      const token = await this.accessToken().catch(() => null);
      if (token) {
        console.warn("[Quor] Local model failed — falling back to cloud proxy");
        show({ content: "_Switching to cloud…_", thinking: true, model: "cloud" });
        try {
          const reply = await this.cloudStream(
            [...cloudHistory, { role: "user", content: modelText }],
            config,
            system,
            config.model,
            signal,
            (t) => show({ content: t, thinking: false }),
            token,
          );
          show({ content: reply, thinking: false });
          return reply;
        } catch (fallback) {
          const text = "Local model failed. Cloud fallback also failed: " + errorText(fallback, "Cloud fallback failed");
          show({ content: text, thinking: false });
          return "";
        }
      }
    }
    show({ content: failureText(message), thinking: false });
    return "";
  }

  // 15.
  private async finish(conversationId: string, placeholderId: string, reply: string): Promise<void> {
    this.controller = null;
    const words = reply.trim() ? reply.trim().split(/\s+/).length : 0;
    this.update({ sending: false });
    if (words > 200) this.setPresence("excited", 5000);
    else this.setPresence("happy", 3500);
    const conversation = this.conversation(conversationId);
    if (conversation) {
      try {
        await this.deps.save(conversation);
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

export function defaultDeps(buildSystemPrompt: ChatDeps["buildSystemPrompt"], seams: ChatSeams = {}): ChatDeps {
  return { buildSystemPrompt, save: storeSave, seams };
}
