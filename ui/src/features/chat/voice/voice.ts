// The microphone of the conversation view: dictation through the web view's speech recognition,
// or, in a window whose web view has none, through the backend's dictation command.
import type { ChatApi } from "../api";
import { webViewRecognizer, type SpeechErrorEvent, type SpeechRecognizer, type SpeechRecognizerConstructor, type SpeechResultEvent } from "../../../lib/speechRecognition";

export type VoiceState = "idle" | "listening";

export type RecognitionResultEvent = SpeechResultEvent;
export type RecognitionErrorEvent = SpeechErrorEvent;
export type Recognition = SpeechRecognizer;
export type RecognitionConstructor = SpeechRecognizerConstructor;

export const MIC_DENIED = "Microphone access denied. Enable it in System Settings → Privacy → Microphone.";
export const START_FAILED = "Could not start voice recognition";
export const voiceErrorText = (code: string) => "Voice error: " + code;
export const DICTATION_FAILED = "Dictation failed. Check microphone permissions.";
export const DICTATION_SECS = 10;

// The backend's dictation: listens for `durationSecs` and answers the text it heard.
export type Dictate = (durationSecs: number) => Promise<string>;

// The backend's dictation in the window; none outside it.
export function backendDictation(api: Pick<ChatApi, "inShell" | "dictate">): Dictate | null {
  if (!api.inShell) return null;
  return async (durationSecs) => {
    const text = await api.dictate(durationSecs);
    return typeof text === "string" ? text : "";
  };
}


// The recognizer the web view offers, standard name first; null outside a browser or without one.
export const speechRecognition = webViewRecognizer;

export interface VoiceInputOptions {
  // Left out: the web view's own (`speechRecognition()`); null: none.
  recognizer?: RecognitionConstructor | null;
  // Used only without a recognizer (the chat hands the backend's in the window); left out or null: none.
  dictate?: Dictate | null;
  setInput: (text: string) => void;
  setPresence: (presence: "listening" | "idle") => void;
  // Either form of the voice state, as the caller prefers.
  setVoiceState?: (state: VoiceState) => void;
  setListening?: (listening: boolean) => void;
}

export class VoiceInput {
  private readonly options: VoiceInputOptions;
  private readonly recognizer: RecognitionConstructor | null;
  private readonly dictate: Dictate | null;
  // Counts dictations through the backend; an answer for an older one, or after the view has
  // gone, is dropped.
  private dictation = 0;
  // The recognizer of the running dictation; events of any other one are stale and ignored.
  private current: Recognition | null = null;
  // The last recognizer started whose end has not been seen; a new start stops it first.
  private live: Recognition | null = null;
  private collected = "";
  // Whether this dictation has written into the input yet; until then the user's own text stays.
  private wrote = false;
  private restartOnEnd = false;
  private state: VoiceState = "idle";

  constructor(options: VoiceInputOptions) {
    this.options = options;
    this.recognizer = options.recognizer === undefined ? speechRecognition() : options.recognizer;
    const dictate = options.dictate ?? null;
    this.dictate = this.recognizer ? null : dictate;
  }

  available(): boolean {
    return !!this.recognizer || !!this.dictate;
  }

  // The backend's dictation runs for its fixed time and cannot be stopped early.
  stoppable(): boolean {
    return !!this.recognizer;
  }

  listening(): boolean {
    return this.state === "listening";
  }

  // The microphone button.
  toggle(): void {
    if (this.listening()) {
      if (this.stoppable()) this.stop();
    } else this.start();
  }

  // Begins a new dictation, replacing a recognizer that still runs.
  start(): void {
    this.collected = "";
    this.wrote = false;
    this.setState("listening");
    if (this.recognizer) this.launch();
    else void this.dictateOnce();
  }

  private async dictateOnce(): Promise<void> {
    const run = ++this.dictation;
    let text: string;
    try {
      text = (await this.dictate!(DICTATION_SECS)).trim();
    } catch {
      text = DICTATION_FAILED;
    }
    if (run !== this.dictation) return;
    if (text) this.options.setInput(text);
    this.setState("idle");
  }

  // Stops listening at the user's request; what the input shows stays there. When idle already
  // it changes nothing, so an unmount cannot reset a presence that someone else set.
  stop(): void {
    if (!this.listening() && !this.current) return;
    // A backend dictation still running writes nothing once stopped.
    this.dictation++;
    const recognizer = this.current;
    this.current = null;
    this.restartOnEnd = false;
    if (recognizer) {
      try {
        recognizer.stop();
      } catch {
        // Already ended.
      }
    }
    this.setState("idle");
  }

  // For the view's unmount: nothing may write into the input afterwards.
  dispose(): void {
    this.stop();
    if (this.live) this.discard(this.live);
  }

  private setState(state: VoiceState): void {
    this.state = state;
    this.options.setVoiceState?.(state);
    this.options.setListening?.(state === "listening");
    this.options.setPresence(state);
  }

  private discard(recognizer: Recognition): void {
    if (this.live === recognizer) this.live = null;
    try {
      if (recognizer.abort) recognizer.abort();
      else recognizer.stop();
    } catch {
      // Already ended.
    }
  }

  private launch(): void {
    if (this.live) this.discard(this.live);
    this.current = null;
    this.restartOnEnd = false;
    const Ctor = this.recognizer;
    let recognizer: Recognition;
    try {
      if (!Ctor) throw new Error("no speech recognition");
      recognizer = new Ctor();
      recognizer.continuous = true;
      recognizer.interimResults = true;
      recognizer.lang = "en-US";
      recognizer.maxAlternatives = 1;
      recognizer.onresult = (event) => this.onResult(recognizer, event);
      recognizer.onerror = (event) => this.onError(recognizer, event);
      recognizer.onend = () => this.onEnd(recognizer);
      this.current = recognizer;
      this.live = recognizer;
      recognizer.start();
    } catch {
      this.current = null;
      this.live = null;
      this.finish(START_FAILED);
    }
  }

  // Ends the dictation with a text in the input.
  private finish(text: string): void {
    this.current = null;
    this.restartOnEnd = false;
    this.options.setInput(text);
    this.setState("idle");
  }

  private onResult(recognizer: Recognition, event: RecognitionResultEvent): void {
    if (recognizer !== this.current) return;
    let interim = "";
    for (let i = event.resultIndex; i < event.results.length; i++) {
      const result = event.results[i];
      const transcript = result[0].transcript;
      if (result.isFinal) this.collected += transcript + " ";
      else interim += transcript;
    }
    this.wrote = true;
    this.options.setInput((this.collected + interim).trim());
  }

  private onError(recognizer: Recognition, event: RecognitionErrorEvent): void {
    if (recognizer !== this.current) return;
    const code = event.error;
    if (code === "no-speech") {
      // The recognizer ends after this error; a fresh one carries on with the same dictation.
      this.restartOnEnd = true;
      return;
    }
    this.finish(code === "not-allowed" ? MIC_DENIED : voiceErrorText(code));
  }

  private onEnd(recognizer: Recognition): void {
    if (this.live === recognizer) this.live = null;
    if (recognizer !== this.current) return;
    if (this.restartOnEnd) {
      this.launch();
      return;
    }
    this.current = null;
    if (this.wrote) this.options.setInput(this.collected.trim());
    this.setState("idle");
  }
}
