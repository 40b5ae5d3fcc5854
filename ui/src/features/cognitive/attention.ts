// Attention: how readily the assistant would speak up unasked, by phase, stress and recent
// activity. Nothing else reads it yet; it lives in memory only.
import type { Phase } from "./circadian";

function phaseThreshold(phase: Phase): number {
  if (phase === "night" || phase === "deep_night") return 0.7;
  if (phase === "dawn") return 0.3;
  return 0.45;
}

export type Attention = ReturnType<typeof createAttention>;

export function createAttention() {
  let threshold = 0.4;
  let lastActivity = 0;

  function initAttention(phase: Phase): void {
    threshold = phaseThreshold(phase);
    lastActivity = 0;
    console.log(`[Quor Attention] Initialized | Threshold: ${threshold.toFixed(2)}`);
  }

  function attentionValence(polarity: number, arousal: number): void {
    if (arousal > 0.5 && polarity < -0.2) threshold = Math.min(0.8, threshold + 0.1);
  }

  function attentionActivity(): void {
    lastActivity = Date.now();
    threshold = Math.max(0.3, threshold - 0.05);
  }

  function attention(phase: Phase): { threshold: number; mode: "dormant" | "focused" | "alert" | "relaxed" } {
    const since = Date.now() - lastActivity;
    const mode = phase === "night" ? "dormant" : since < 30_000 ? "focused" : since < 300_000 ? "alert" : "relaxed";
    return { threshold, mode };
  }

  return { initAttention, attentionValence, attentionActivity, attention };
}
