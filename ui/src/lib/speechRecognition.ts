// The little of the web view's speech recognition that the page uses (its types are not in the
// DOM library), and where the web view has a recognizer at all.

export interface SpeechAlternative {
  transcript: string;
}

export interface SpeechResult {
  // The web view always sets it; voice wake reads results as they come and never asks.
  readonly isFinal?: boolean;
  readonly length: number;
  [index: number]: SpeechAlternative;
}

export interface SpeechResultEvent {
  resultIndex: number;
  results: { readonly length: number; [index: number]: SpeechResult };
}

export interface SpeechErrorEvent {
  error: string;
}

export interface SpeechRecognizer {
  continuous: boolean;
  interimResults: boolean;
  lang: string;
  maxAlternatives: number;
  onresult: ((event: SpeechResultEvent) => void) | null;
  onerror: ((event: SpeechErrorEvent) => void) | null;
  onend: (() => void) | null;
  start(): void;
  stop(): void;
  abort?(): void;
}

export type SpeechRecognizerConstructor = new () => SpeechRecognizer;

// The web view's recognizer, the standard name first; null outside a browser or where it has none
// (WebKitGTK, the window's web view on Linux, has none at all).
export function webViewRecognizer(): SpeechRecognizerConstructor | null {
  if (typeof window === "undefined") return null;
  const scope = window as unknown as { SpeechRecognition?: SpeechRecognizerConstructor; webkitSpeechRecognition?: SpeechRecognizerConstructor };
  return scope.SpeechRecognition ?? scope.webkitSpeechRecognition ?? null;
}
