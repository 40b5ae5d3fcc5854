export { VoiceWake, type WakeListener, type VoiceWakeOptions } from "./listener";
export { recognitionNote, webViewRecognizer, NO_RECOGNIZER, MIC_DENIED, type WakeRecognition, type WakeRecognitionConstructor, type WakeResultEvent } from "./recognition";
export { playChime, showBadge, BADGE_TEXT, BADGE_MS } from "./signals";
