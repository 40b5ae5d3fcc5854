// How a failed answer is worded, and which failures the cloud may answer instead.

const LOCAL_FAILURE = ["model failed to load", "Ollama error", "unavailable on this hardware", "max retries exceeded"];
const ABORT_FAILURE = ["aborted", "AbortError"];
const NETWORK_FAILURE = ["fetch", "NetworkError", "Failed to fetch"];

// The engines' own words for a request that reached no server at all (Chromium, WebKit, Firefox,
// Node). They say nothing to the user; the cloud says its own, so at the end of a send these are
// the local server's.
const UNREACHABLE = new Set(["Failed to fetch", "Load failed", "NetworkError when attempting to fetch resource.", "fetch failed"]);
const LOCAL_UNREACHABLE_TEXT = "Ollama offline: the local model server could not be reached.";

const containsAny = (text: string, words: string[]) => words.some((w) => text.includes(w));

// What the placeholder shows for a failure that no fallback answered. Only a request that reached
// no server is worded as a connection error; any other failure (the server's own words, a model it
// does not have) is shown as it is, since the server was there.
export function failureText(message: string): string {
  const local = containsAny(message, LOCAL_FAILURE);
  const abort = containsAny(message, ABORT_FAILURE);
  if (local && !abort) return message;
  if (abort) return "Request timed out — the model may still be loading. Try again in a moment.";
  if (UNREACHABLE.has(message)) return LOCAL_UNREACHABLE_TEXT;
  if (containsAny(message, NETWORK_FAILURE)) return "Connection error: " + message + ". Is Ollama running?";
  return message;
}

export function isLocalModelFailure(message: string): boolean {
  return containsAny(message, LOCAL_FAILURE) && !containsAny(message, ABORT_FAILURE) && !containsAny(message, NETWORK_FAILURE);
}

// A failure whose text is already meant for the user: shown as it is, not as a connection error.
export class ShownFailure extends Error {}
