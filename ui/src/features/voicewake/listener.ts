// Voice wake: one continuous recognizer per page that waits for a trigger phrase, signals it and
// hands what was said after the phrase to its wake listeners. The recognizer ends on its own
// (silence, the web view's limits), so it is started again for as long as voice wake is on; every
// restart looks at the listening flag and at which recognizer it belongs to, so stopping ends the
// cycle and a recognizer that was dropped never comes back.
import type { PageStorage } from "../../lib/storageKeys";
import {
  DEFAULT_VOICE_WAKE_SETTINGS,
  readVoiceWakeSettings,
  writeVoiceWakeSettings,
  type VoiceWakeControl,
  type VoiceWakeSettings,
} from "../../lib/voiceWake";
import {
  MIC_DENIED,
  NO_RECOGNIZER,
  recognitionNote,
  webViewRecognizer,
  type WakeRecognition,
  type WakeRecognitionConstructor,
  type WakeResultEvent,
} from "./recognition";
import { playChime, showBadge } from "./signals";

export type WakeListener = (trigger: string, command: string) => void;

export interface VoiceWakeOptions {
  // Left out: the web view's own; null: none.
  recognizer?: WakeRecognitionConstructor | null;
  chime?: () => void;
  badge?: () => void;
  language?: () => string;
  agent?: () => string;
}

// Errors after which the recognizer is simply started again.
const RETRY_ERRORS = new Set(["no-speech", "aborted"]);
// Errors that no restart can mend: starting again would fail the same way, twice a second.
const DENIED_ERRORS = new Set(["not-allowed", "service-not-allowed"]);

const RESTART_AFTER_WAKE_MS = 100;
const RESTART_MS = 500;

function cleanSettings(settings: VoiceWakeSettings): VoiceWakeSettings {
  const triggers = Array.isArray(settings.triggers) ? settings.triggers.filter((t): t is string => typeof t === "string") : null;
  return {
    enabled: settings.enabled === true,
    triggers: triggers ?? [...DEFAULT_VOICE_WAKE_SETTINGS.triggers],
    sensitivity: typeof settings.sensitivity === "number" ? settings.sensitivity : DEFAULT_VOICE_WAKE_SETTINGS.sensitivity,
  };
}

export class VoiceWake {
  private readonly storage: PageStorage;
  private readonly options: VoiceWakeOptions;
  private recognizer: WakeRecognition | null = null;
  private listening = false;
  private denied: string | null = null;
  private readonly wakeListeners = new Set<WakeListener>();
  private readonly changeListeners = new Set<(listening: boolean) => void>();

  // The settings are kept in the page's storage.
  constructor(storage: PageStorage, options: VoiceWakeOptions = {}) {
    this.storage = storage;
    this.options = options;
  }

  private recognizerClass(): WakeRecognitionConstructor | null {
    return this.options.recognizer === undefined ? webViewRecognizer() : this.options.recognizer;
  }

  readSettings(): VoiceWakeSettings {
    return cleanSettings(readVoiceWakeSettings(this.storage));
  }

  // Merges, stores, then starts or stops to match. Where there is nothing to listen with, voice
  // wake stays off, and so does the stored switch, so the card does not show it on.
  saveSettings(change: Partial<VoiceWakeSettings>): VoiceWakeSettings {
    let next = cleanSettings({ ...this.readSettings(), ...change });
    if (next.enabled && !this.recognizerClass()) next = { ...next, enabled: false };
    if (change.enabled === true) this.denied = null;
    writeVoiceWakeSettings(this.storage, next);
    if (next.enabled && !this.listening) this.start();
    else if (!next.enabled && this.listening) this.stop();
    return next;
  }

  isListening(): boolean {
    return this.listening;
  }

  unavailableReason(): string | null {
    if (!this.recognizerClass()) return NO_RECOGNIZER;
    return this.denied;
  }

  recognitionNote(): string {
    const agent = this.options.agent?.() ?? (typeof navigator === "undefined" ? "" : navigator.userAgent);
    return recognitionNote(agent, !!this.recognizerClass());
  }

  subscribe(listener: WakeListener): () => void {
    this.wakeListeners.add(listener);
    return () => this.wakeListeners.delete(listener);
  }

  onListeningChange(listener: (listening: boolean) => void): () => void {
    this.changeListeners.add(listener);
    return () => this.changeListeners.delete(listener);
  }

  // The registry's view of this listener, for the settings card.
  control(): VoiceWakeControl {
    return {
      saveSettings: (change) => this.saveSettings(change),
      isListening: () => this.isListening(),
      onListeningChange: (listener) => this.onListeningChange(listener),
      unavailableReason: () => this.unavailableReason(),
      recognitionNote: () => this.recognitionNote(),
    };
  }

  start(): void {
    if (this.listening) return;
    const Recognizer = this.recognizerClass();
    if (!Recognizer) {
      console.log("[Quor VoiceWake] SpeechRecognition not available");
      return;
    }
    const triggers = this.readSettings().triggers;
    let recognizer: WakeRecognition;
    try {
      recognizer = new Recognizer();
      recognizer.continuous = true;
      recognizer.interimResults = true;
      recognizer.lang = this.options.language?.() || (typeof navigator !== "undefined" && navigator.language) || "en-US";
      recognizer.maxAlternatives = 3;
      recognizer.onresult = (event) => this.onResult(recognizer, event);
      recognizer.onerror = (event) => this.onError(recognizer, event.error);
      recognizer.onend = () => this.onEnd(recognizer);
    } catch (error) {
      console.error("[Quor VoiceWake] Start failed:", error);
      return;
    }
    this.recognizer = recognizer;
    this.setListening(true);
    try {
      recognizer.start();
      console.log("[Quor VoiceWake] Listening for: " + triggers.join(", "));
    } catch (error) {
      console.error("[Quor VoiceWake] Start failed:", error);
      this.recognizer = null;
      this.setListening(false);
    }
  }

  stop(): void {
    const recognizer = this.recognizer;
    this.recognizer = null;
    const was = this.listening;
    this.listening = false;
    if (!was && !recognizer) return; // never started: nothing to stop or to report
    try {
      recognizer?.stop();
    } catch {
      // Already ended.
    }
    console.log("[Quor VoiceWake] Stopped");
    if (was) this.notify();
  }

  private setListening(listening: boolean): void {
    if (this.listening === listening) return;
    this.listening = listening;
    this.notify();
  }

  private notify(): void {
    for (const listener of [...this.changeListeners]) {
      try {
        listener(this.listening);
      } catch (error) {
        console.error("[Quor VoiceWake] Listener failed:", error);
      }
    }
  }

  private current(recognizer: WakeRecognition): boolean {
    return this.listening && this.recognizer === recognizer;
  }

  // Starts the same recognizer again after `ms`, unless voice wake was stopped (or restarted
  // with another recognizer) meanwhile. A start that fails (it is still running) is ignored.
  private restartLater(recognizer: WakeRecognition, ms: number): void {
    setTimeout(() => {
      if (!this.current(recognizer)) return;
      try {
        recognizer.start();
      } catch {
        // Still running, or gone: the next end tries again.
      }
    }, ms);
  }

  private onResult(recognizer: WakeRecognition, event: WakeResultEvent): void {
    if (!this.current(recognizer)) return;
    const triggers = this.readSettings().triggers;
    const results = event.results;
    for (let i = Math.max(0, event.resultIndex); i < results.length; i++) {
      const transcript = results[i][0].transcript.toLowerCase().trim();
      for (const trigger of triggers) {
        const phrase = trigger.toLowerCase().trim();
        if (!phrase || !transcript.includes(phrase)) continue;
        console.log(`[Quor VoiceWake] Wake word detected: "${trigger}" in "${transcript}"`);
        (this.options.chime ?? playChime)();
        (this.options.badge ?? showBadge)();
        const command = transcript.slice(transcript.lastIndexOf(phrase) + phrase.length).trim();
        for (const listener of [...this.wakeListeners]) {
          try {
            listener(trigger, command);
          } catch (error) {
            console.error("[Quor VoiceWake] Wake listener failed:", error);
          }
        }
        // A fresh session, so the phrase just heard is not heard again in the next results.
        try {
          recognizer.stop();
        } catch {
          // Already ended.
        }
        this.restartLater(recognizer, RESTART_AFTER_WAKE_MS);
        return;
      }
    }
  }

  private onError(recognizer: WakeRecognition, code: string): void {
    if (!this.current(recognizer)) return;
    if (RETRY_ERRORS.has(code)) {
      this.restartLater(recognizer, RESTART_MS);
      return;
    }
    console.error("[Quor VoiceWake] Error: " + code);
    if (DENIED_ERRORS.has(code)) {
      this.denied = MIC_DENIED;
      writeVoiceWakeSettings(this.storage, { ...this.readSettings(), enabled: false });
      this.stop();
    }
  }

  private onEnd(recognizer: WakeRecognition): void {
    if (!this.current(recognizer)) return;
    this.restartLater(recognizer, RESTART_MS);
  }
}
