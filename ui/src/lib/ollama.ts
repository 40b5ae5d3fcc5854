// Client of the local inference servers, spoken to directly over loopback HTTP. The page builds
// one client from the servers' address it is given; every model-server URL is made here. Its
// parts live in modelServer/: the streamed chat, the non-streamed answer with its cloud fallback,
// the models a server holds, and the model test; this file joins them over one address.
import type { ProxyTarget } from "./cloud";
import type { CommandClient } from "./commandClient";
import type { InferenceServerAddress } from "./inferenceServer";
import { createCatalog } from "./modelServer/catalog";
import { chatPayload, streamChat } from "./modelServer/chatStream";
import { createGenerate } from "./modelServer/generate";
import { createInstalledModels, type InstalledModels } from "./modelServer/installed";
import { createModelTest } from "./modelServer/modelTest";
import type { Secrets } from "./secrets";
import { DEFAULT_MODEL, freeBody, isRefusedModel } from "./modelServer/records";
import { tierOfModel } from "./tiers";

export { trimHistory } from "./modelServer/chatStream";
export { StreamCutError } from "./errors";
export { DEFAULT_MODEL, OLLAMA_WEB_ADDRESS, serverErrorText } from "./modelServer/records";
export { ModelMissingError, noModelText } from "./modelServer/installed";
import type {
  ChatMessage,
  ChatOptions,
  GenerateOptions,
  ModelEntry,
  ModelTestResult,
  PullOptions,
  PullOutcome,
  ServerStatus,
  StreamEvent,
  ToolCallEvent,
} from "./modelServer/records";
export type { ChatMessage, ChatOptions, GenerateOptions, ModelEntry, ModelTestResult, PullOptions, PullOutcome, ServerStatus, StreamEvent, ToolCallEvent };

// The context size until the machine's RAM is known.
const FIRST_CONTEXT_SIZE = 4096;

export function contextSizeForRam(ramGB: number): number {
  if (ramGB >= 24) return 16384;
  if (ramGB >= 16) return 8192;
  if (ramGB >= 12) return 4096;
  return 2048;
}

// A pull's percentage from one progress line: only when both counts are there.
export function pullPercent(completed?: number, total?: number): number | null {
  if (typeof completed !== "number" || typeof total !== "number" || total <= 0) return null;
  return Math.round((completed / total) * 100);
}

export interface ModelClientOptions {
  // Whether background model work may fall back to the maker's cloud: data leaves the machine
  // only once the user has switched the cloud on, so without an answer it is off. Asked at each
  // fallback, so switching it off holds at once. A session is needed as well.
  cloudFallbackAllowed?: () => boolean;
  // The maker's proxy the fallback goes to, with the page's one session whose single refresh a
  // 401 shares; a client without it has no cloud fallback.
  proxy?: ProxyTarget;
  // Where the session's token is read for the fallback; a client without them is signed out.
  secrets?: Pick<Secrets, "authTokens" | "peekAuthTokens">;
  // The page's command client: inside the window the client flags a local crash to the backend
  // and asks it for the GPU warning; a client without it is outside the window.
  commands?: Pick<CommandClient, "inShell" | "call">;
}

export interface ModelClient {
  readonly address: InferenceServerAddress;
  // The server of a tier: the main server serves the largest model, the smaller tiers their own.
  portForTier(tier: string): number;
  // The servers a send may fall back to when the tier's own is not reachable, best first.
  readonly fallbackPorts: readonly number[];
  contextSize(): number;
  // Sets the context size from the machine's RAM; a RAM of 0 (unknown) leaves it alone.
  setContextSizeFromRam(ramGB: number): number | null;
  // One request to the main server as the caller words it; the caller reads the answer.
  request(path: string, init?: RequestInit): Promise<Response>;
  chatStream(messages: ChatMessage[], options?: ChatOptions): AsyncGenerator<StreamEvent>;
  chatText(messages: ChatMessage[], options?: ChatOptions): AsyncGenerator<string>;
  generate(prompt: string, options?: GenerateOptions): Promise<string>;
  listModels(): Promise<ModelEntry[]>;
  serverStatus(): Promise<ServerStatus>;
  isServerOnline(): Promise<boolean>;
  // One non-streamed chat request; `fetcher` is there for callers whose tests answer without a
  // server.
  chatOnce(body: Record<string, unknown>, signal?: AbortSignal, fetcher?: typeof fetch): Promise<Response>;
  deleteModel(name: string): Promise<void>;
  pullModelStream(name: string, options?: PullOptions): Promise<PullOutcome>;
  pullModel(name: string, progress: (status: string, completed?: number, total?: number) => void, signal?: AbortSignal): Promise<boolean>;
  testModel(model?: string): Promise<ModelTestResult>;
  // Whether the backend warns that the local models cannot run on this machine's GPU; asked once.
  metalWarning(): Promise<boolean>;
}

// The server refused a request for a model it does not have.
const isNotFound = (error: unknown): boolean => error instanceof Error && error.message.startsWith("Ollama error (404)");

export function createModelClient(address: InferenceServerAddress, options: ModelClientOptions = {}): ModelClient {
  let contextSize = FIRST_CONTEXT_SIZE;
  const base = (port: number = address.mainPort): string => `http://${address.host}:${port}`;

  function portForTier(tier: string): number {
    switch (tier) {
      case "balanced":
        return address.balancedPort;
      case "nano":
      case "fast":
        return address.smallPort;
      default:
        return address.mainPort;
    }
  }

  function setContextSizeFromRam(ramGB: number): number | null {
    if (!(typeof ramGB === "number" && ramGB > 0)) return null;
    contextSize = contextSizeForRam(ramGB);
    return contextSize;
  }

  // A request names a tier's model only when the server has it, else a stand-in it has (or it
  // fails, saying what to pull); each server's list is its own.
  const catalog = createCatalog(base);
  const installed: InstalledModels = createInstalledModels(catalog.modelNames, (model) => tierOfModel(model) !== null);

  // The request is made as the caller starts reading, with the context size and the model choice
  // of that moment. A 404 before the answer began means the kept model has gone: the list is read
  // again and, when it gives another model, that one is asked instead.
  async function* chatStream(messages: ChatMessage[], chat: ChatOptions = {}): AsyncGenerator<StreamEvent> {
    const url = `${base(chat.port)}/api/chat`;
    const open = async (model: string) => {
      const events = streamChat(url, chatPayload(messages, { ...chat, model }, contextSize), chat.signal);
      // The answer's first event, or the refusal before it began.
      return { events, first: await events.next() };
    };
    const { events, first } = await installed.send(chat.model ?? DEFAULT_MODEL, chat.port, open, { refused: (sent) => "error" in sent && isNotFound(sent.error) });
    try {
      if (first.done) return;
      yield first.value;
      yield* events;
    } finally {
      // A caller that stops reading early ends the request.
      await events.return(undefined);
    }
  }

  async function* chatText(messages: ChatMessage[], chat: ChatOptions = {}): AsyncGenerator<string> {
    for await (const event of chatStream(messages, chat)) {
      if (event.type === "text") yield event.content;
      else if (event.type === "tool_call") yield `\n__TOOL_CALL__${event.function.name}__\n`;
      else return;
    }
  }

  function postChat(body: Record<string, unknown>, signal?: AbortSignal, fetcher: typeof fetch = fetch): Promise<Response> {
    return fetcher(`${base()}/api/chat`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
      signal,
    });
  }

  // The main server's chat, once, naming a model it has.
  async function chatOnce(body: Record<string, unknown>, signal?: AbortSignal, fetcher: typeof fetch = fetch): Promise<Response> {
    if (typeof body.model !== "string") return postChat(body, signal, fetcher);
    return installed.send(body.model, undefined, (model) => postChat({ ...body, model }, signal, fetcher), { refused: isRefusedModel, release: freeBody });
  }

  // The model test asks for the model it is given, as it is: whether that one loads is its question.
  const modelTest = createModelTest({ listModels: catalog.listModels, chatOnce: (body, signal) => postChat(body, signal), commands: options.commands });
  const generate = createGenerate(base, installed, {
    allowed: options.cloudFallbackAllowed ?? (() => false),
    proxy: options.proxy,
    secrets: options.secrets,
  }, options.commands);

  return {
    address,
    portForTier,
    fallbackPorts: Object.freeze([address.balancedPort, address.mainPort, address.smallPort]),
    contextSize: () => contextSize,
    setContextSizeFromRam,
    request: (path, init) => fetch(base() + path, init),
    chatStream,
    chatText,
    generate,
    ...catalog,
    chatOnce,
    ...modelTest,
  };
}
