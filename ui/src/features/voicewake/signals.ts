// What the user sees and hears when a wake phrase is caught: a short rising chime and a badge at
// the top of the window.
import "./voicewake.css";

type AudioContextConstructor = new () => AudioContext;

function audioContext(): AudioContextConstructor | null {
  if (typeof window === "undefined") return null;
  const scope = window as unknown as { AudioContext?: AudioContextConstructor; webkitAudioContext?: AudioContextConstructor };
  return scope.AudioContext ?? scope.webkitAudioContext ?? null;
}

// A sine tone at 880 Hz stepping up to 1320 Hz after 0.08 s, fading from 0.15 to 0.001 by
// 0.25 s. Sound is a courtesy: any failure is ignored.
export function playChime(Context: AudioContextConstructor | null = audioContext()): void {
  if (!Context) return;
  try {
    const context = new Context();
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    const now = context.currentTime;
    oscillator.type = "sine";
    oscillator.frequency.setValueAtTime(880, now);
    oscillator.frequency.setValueAtTime(1320, now + 0.08);
    gain.gain.setValueAtTime(0.15, now);
    gain.gain.exponentialRampToValueAtTime(0.001, now + 0.25);
    oscillator.connect(gain);
    gain.connect(context.destination);
    oscillator.start(now);
    oscillator.stop(now + 0.25);
    setTimeout(() => {
      // The chime is over; a context already closed changes nothing.
      context.close().catch(() => undefined);
    }, 500);
  } catch {
    // No audio output: the badge still shows.
  }
}

export const BADGE_TEXT = "✦ Listening...";
export const BADGE_MS = 1500;

// The badge, announced at once to assistive technology, fades in and out (CSS) and is removed
// after 1.5 s. A second wake within that time replaces it and starts its time again.
export function showBadge(doc: Document = document): void {
  doc.querySelector(".voicewake-badge")?.remove();
  const badge = doc.createElement("div");
  badge.className = "voicewake-badge";
  badge.setAttribute("role", "status");
  badge.setAttribute("aria-live", "assertive");
  badge.textContent = BADGE_TEXT;
  doc.body.append(badge);
  setTimeout(() => badge.remove(), BADGE_MS);
}
