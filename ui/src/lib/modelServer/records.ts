// The records the model client speaks in, shared by its parts and by every caller.

export const DEFAULT_MODEL = "gemma4:e4b";
export const OLLAMA_WEB_ADDRESS = "https://ollama.com";

export interface ChatMessage {
  role: "system" | "user" | "assistant" | "tool";
  content: string;
  images?: string[];
  tool_calls?: unknown[];
  // On a "tool" message: the call it answers.
  tool_name?: string;
  tool_call_id?: string;
}

export interface ToolCallEvent {
  type: "tool_call";
  id?: string;
  function: { name: string; arguments: Record<string, unknown> };
}

export type StreamEvent = { type: "text"; content: string } | ToolCallEvent | { type: "done" };

export interface ChatOptions {
  model?: string;
  temperature?: number;
  top_p?: number;
  contextSize?: number;
  system?: string;
  signal?: AbortSignal;
  tools?: unknown[];
  port?: number;
  background?: boolean;
}

export interface GenerateOptions {
  model?: string;
  temperature?: number;
  system?: string;
  signal?: AbortSignal;
  port?: number;
}

export interface ServerStatus {
  serverOnline: boolean;
  modelReady: boolean;
  error?: string;
}

export interface ModelTestResult {
  ok: boolean;
  workingModel?: string;
  error?: string;
}

export interface ModelEntry {
  name: string;
  [key: string]: unknown;
}

// How a streamed pull ended. The server reports a failed pull inside the stream as an `error`
// line (an unknown model, a lost registry connection), with HTTP 200: that is a failure, never a
// finished download.
export type PullOutcome =
  | { kind: "success" } // a "success" line came
  | { kind: "ended" } // the stream ended without one
  | { kind: "error"; message: string } // an `error` line came
  | { kind: "http"; status: number }
  | { kind: "network"; message: string }
  | { kind: "aborted" };

export interface PullOptions {
  signal?: AbortSignal;
  onProgress?: (status: string, completed?: number, total?: number) => void;
}

// The server words its errors as {"error": "..."}: the user reads the words, not the JSON. A body
// of any other shape is given as it is.
export function serverErrorText(body: string): string {
  try {
    const value = JSON.parse(body) as unknown;
    if (value && typeof value === "object" && "error" in value) {
      const error = (value as { error: unknown }).error;
      if (typeof error === "string" && error.trim()) return error;
      if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
        return (error as { message: string }).message;
      }
    }
  } catch {
    // not JSON: the body is the text
  }
  return body;
}

// Where each part of the client sends its requests: the base address of one of the servers, the
// main one when no port is named.
export type ServerBase = (port?: number) => string;

// A local request is tried this many times before it fails.
export const ATTEMPTS = 3;

// Only frees the connection of an answer left unread: a body that is already closed changes nothing.
export async function freeBody(response: Response): Promise<void> {
  await response.body?.cancel().catch(() => undefined);
}

// A server's answer that it does not have the model the request named.
export const isRefusedModel = (sent: { value: Response } | { error: unknown }): boolean => "value" in sent && sent.value.status === 404;
