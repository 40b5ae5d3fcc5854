// The little of the web view's speech recognition that voice wake uses (its types are not in the
// DOM library), where the web view has one, and what the user is told about where it listens.

export interface WakeAlternative {
  transcript: string;
}

export interface WakeResult {
  readonly length: number;
  [index: number]: WakeAlternative;
}

export interface WakeResultEvent {
  resultIndex: number;
  results: { readonly length: number; [index: number]: WakeResult };
}

export interface WakeRecognition {
  continuous: boolean;
  interimResults: boolean;
  lang: string;
  maxAlternatives: number;
  onresult: ((event: WakeResultEvent) => void) | null;
  onerror: ((event: { error: string }) => void) | null;
  onend: (() => void) | null;
  start(): void;
  stop(): void;
}

export type WakeRecognitionConstructor = new () => WakeRecognition;

// The web view's recognizer, the standard name first; null where it has none (WebKitGTK, the
// window's web view on Linux, has none at all).
export function webViewRecognizer(): WakeRecognitionConstructor | null {
  if (typeof window === "undefined") return null;
  const scope = window as unknown as { SpeechRecognition?: WakeRecognitionConstructor; webkitSpeechRecognition?: WakeRecognitionConstructor };
  return scope.SpeechRecognition ?? scope.webkitSpeechRecognition ?? null;
}

export const NO_RECOGNIZER = "This web view has no speech recognition, so voice wake cannot listen here.";
export const MIC_DENIED = "Microphone access was denied, so voice wake is off. Allow the microphone and switch it on again.";

// Where the words are turned into text. The recognizer is the web view's, not ours, and the
// common ones send the audio to their maker's servers, so this says so rather than promising that
// nothing leaves the machine.
export function recognitionNote(agent: string, hasRecognizer: boolean): string {
  if (!hasRecognizer) return NO_RECOGNIZER;
  const base = "Uses the web view's Speech Recognition. Microphone access is required.";
  if (/Chrome\/|Chromium\/|Edg\//.test(agent)) {
    return `${base} In this browser speech is recognised by Google's online speech service: while voice wake listens, what the microphone hears is sent there, not kept on this machine.`;
  }
  if (/AppleWebKit\//.test(agent)) {
    return `${base} Speech is recognised by Apple's speech service, which may send what the microphone hears to Apple's servers.`;
  }
  return `${base} Speech is recognised by the browser's own speech service, which may send what the microphone hears off this machine.`;
}
