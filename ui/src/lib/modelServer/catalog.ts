// The models a local server holds: the list, the server's status read from it, deleting, and
// pulling with progress.
import { errorText } from "../bridge";
import { lines, parseLine } from "./lines";
import type { ModelEntry, PullOptions, PullOutcome, ServerBase, ServerStatus } from "./records";
import { deadline, isAbort } from "./signals";

export interface Catalog {
  listModels(): Promise<ModelEntry[]>;
  // The names the server at `port` (the main one when none) lists, or null when its list cannot be
  // read (a request then meets the server's own failure).
  modelNames(port?: number): Promise<string[] | null>;
  serverStatus(): Promise<ServerStatus>;
  isServerOnline(): Promise<boolean>;
  deleteModel(name: string): Promise<void>;
  pullModelStream(name: string, options?: PullOptions): Promise<PullOutcome>;
  pullModel(name: string, progress: (status: string, completed?: number, total?: number) => void, signal?: AbortSignal): Promise<boolean>;
}

// Pulls a model with progress: the answer's NDJSON lines are read as they come (a line split
// across chunks waits for its end; blank and unreadable lines are skipped). Cancelling the signal
// aborts the request itself.
async function pullModelStream(base: ServerBase, name: string, options: PullOptions = {}): Promise<PullOutcome> {
  const { signal, onProgress } = options;
  let response: Response;
  try {
    response = await fetch(`${base()}/api/pull`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ name, stream: true }),
      signal,
    });
  } catch (error) {
    return isAbort(error, signal) ? { kind: "aborted" } : { kind: "network", message: errorText(error) };
  }
  if (!response.ok) {
    // Only frees the connection: a body that is already closed changes nothing.
    await response.body?.cancel().catch(() => undefined);
    return { kind: "http", status: response.status };
  }
  if (!response.body) return { kind: "ended" };
  try {
    for await (const line of lines(response.body)) {
      const object = parseLine(line);
      if (!object) continue;
      if (object.error !== undefined && object.error !== null) {
        // Only frees the connection: a body that is already closed changes nothing.
        await response.body.cancel().catch(() => undefined);
        return { kind: "error", message: typeof object.error === "string" ? object.error : JSON.stringify(object.error) };
      }
      const status = typeof object.status === "string" ? object.status : "";
      const completed = typeof object.completed === "number" ? object.completed : undefined;
      const total = typeof object.total === "number" ? object.total : undefined;
      onProgress?.(status, completed, total);
      if (status === "success") return { kind: "success" };
    }
    return { kind: "ended" };
  } catch (error) {
    return isAbort(error, signal) ? { kind: "aborted" } : { kind: "network", message: errorText(error) };
  }
}

export function createCatalog(base: ServerBase): Catalog {
  async function getTags(ms: number, port?: number): Promise<Response> {
    const { signal, done } = deadline(ms);
    try {
      return await fetch(`${base(port)}/api/tags`, { signal });
    } finally {
      done();
    }
  }

  async function listModels(): Promise<ModelEntry[]> {
    try {
      const response = await getTags(5000);
      if (!response.ok) return [];
      const body = (await response.json()) as { models?: unknown } | null;
      return Array.isArray(body?.models) ? (body.models as ModelEntry[]) : [];
    } catch {
      // no server or an unreadable list: the list is empty, which is all a caller here can use
      return [];
    }
  }

  async function modelNames(port?: number): Promise<string[] | null> {
    try {
      const response = await getTags(5000, port);
      if (!response.ok) return null;
      const body = (await response.json()) as { models?: unknown } | null;
      if (!Array.isArray(body?.models)) return null;
      return body.models.flatMap((m: unknown) => {
        const entry = (m ?? {}) as { name?: unknown; model?: unknown };
        return [entry.name, entry.model].filter((n): n is string => typeof n === "string");
      });
    } catch {
      // no server, or no list: the request goes as asked and meets the same failure
      return null;
    }
  }

  async function serverStatus(): Promise<ServerStatus> {
    try {
      const response = await getTags(2000);
      if (!response.ok) return { serverOnline: false, modelReady: false };
      // An unreadable list counts as no models.
      const body = (await response.json().catch(() => ({}))) as { models?: unknown } | null;
      const models = Array.isArray(body?.models) ? body.models : [];
      if (models.length === 0) return { serverOnline: true, modelReady: false, error: "No models installed" };
      return { serverOnline: true, modelReady: true };
    } catch {
      // no answer: the server counts as offline
      return { serverOnline: false, modelReady: false };
    }
  }

  // Deletes go to the main server. A refusal (an unknown name, a server error) is a failure too,
  // not only a request that never arrived.
  async function deleteModel(name: string): Promise<void> {
    const response = await fetch(`${base()}/api/delete`, {
      method: "DELETE",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ name }),
    });
    if (!response.ok) throw new Error(`Ollama error (${response.status})`);
  }

  async function pullModel(
    name: string,
    progress: (status: string, completed?: number, total?: number) => void,
    signal?: AbortSignal,
  ): Promise<boolean> {
    const outcome = await pullModelStream(base, name, { onProgress: progress, signal });
    return outcome.kind === "success" || outcome.kind === "ended";
  }

  return {
    listModels,
    modelNames,
    serverStatus,
    isServerOnline: async () => (await serverStatus()).serverOnline,
    deleteModel,
    pullModelStream: (name, options) => pullModelStream(base, name, options),
    pullModel,
  };
}
