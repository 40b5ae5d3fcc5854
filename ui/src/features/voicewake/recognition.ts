// The web view's speech recognition as voice wake uses it, and what the user is told about where
// it listens.
import { webViewRecognizer, type SpeechRecognizer, type SpeechRecognizerConstructor, type SpeechResultEvent } from "../../lib/speechRecognition";

// Voice wake's names for the shared recognizer shapes.
export type WakeResultEvent = SpeechResultEvent;
export type WakeRecognition = SpeechRecognizer;
export type WakeRecognitionConstructor = SpeechRecognizerConstructor;
export { webViewRecognizer };

export const NO_RECOGNIZER = "This web view has no speech recognition, so voice wake cannot listen here.";
export const MIC_DENIED = "Microphone access was denied, so voice wake is off. Allow the microphone and switch it on again.";

// Where the words are turned into text. The recognizer is the web view's, not ours, and the
// common ones send the audio to their maker's servers, so this says so rather than promising that
// nothing leaves the machine.
export function recognitionNote(agent: string, hasRecognizer: boolean): string {
  if (!hasRecognizer) return NO_RECOGNIZER;
  const base = "Uses the web view's Speech Recognition.";
  if (/Chrome\/|Chromium\/|Edg\//.test(agent)) {
    return `${base} In this browser speech is recognised by Google's online speech service: while voice wake listens, what the microphone hears is sent there, not kept on this machine.`;
  }
  if (/AppleWebKit\//.test(agent)) {
    return `${base} Speech is recognised by Apple's speech service, which may send what the microphone hears to Apple's servers.`;
  }
  return `${base} Speech is recognised by the browser's own speech service, which may send what the microphone hears off this machine.`;
}
