// The voice-wake settings and the control of its listener. The listener itself is the voice-wake
// feature's; the page hands its control to the settings card, which switches it without knowing it.
import { STORAGE_KEYS, type PageStorage } from "./storageKeys";

export interface VoiceWakeSettings {
  enabled: boolean;
  triggers: string[];
  sensitivity: number;
}

export const DEFAULT_VOICE_WAKE_SETTINGS: VoiceWakeSettings = {
  enabled: false,
  triggers: ["hey quor", "quor", "computer"],
  sensitivity: 0.7,
};

// Kept in the page's storage, which the caller hands in.
export function readVoiceWakeSettings(storage: Pick<PageStorage, "readJson">): VoiceWakeSettings {
  const stored = storage.readJson<unknown>(STORAGE_KEYS.voicewakeConfig, {});
  const record = stored && typeof stored === "object" && !Array.isArray(stored) ? (stored as Partial<VoiceWakeSettings>) : {};
  return { ...DEFAULT_VOICE_WAKE_SETTINGS, ...record };
}

export function writeVoiceWakeSettings(storage: Pick<PageStorage, "writeJson">, settings: VoiceWakeSettings): void {
  storage.writeJson(STORAGE_KEYS.voicewakeConfig, settings);
}

export interface VoiceWakeControl {
  // Merges, stores, and starts or stops the listener to match `enabled`.
  saveSettings: (change: Partial<VoiceWakeSettings>) => VoiceWakeSettings;
  isListening: () => boolean;
  // Called when listening starts or stops, so a card can redraw.
  onListeningChange: (listener: (listening: boolean) => void) => () => void;
  // Why the listener cannot run here (no speech recogniser), or null.
  unavailableReason: () => string | null;
  // Where speech is turned into text with the recognizer this web view has, for the card's note.
  recognitionNote?: () => string;
}
