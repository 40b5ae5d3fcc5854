// The Cognitive Development Index: one number and a stage from the cognitive core's state, kept as
// a snapshot so the panel can still show the last one when the core cannot be read.
import { STORAGE_KEYS, type PageStorage } from "../../lib/storageKeys";

// The page's storage, where the last index is kept.
export type GrowthStorage = Pick<PageStorage, "readJson" | "writeJson">;

// What the panel reads of the cognitive core (the page hands the reader in).
export interface CognitiveSource {
  daysTracked: number;
  patterns: { id: string; sequence: string[]; occurrenceCount: number; status: string }[];
  trust: { toolName: string; trustScore: number; policy: string }[];
  insights: { confidence: number; evidenceCount: number }[];
  reflectionsDone: number;
  accuracy: number;
  calibrationError: number;
  gaps: { entity: string; mentionCount: number; asked: boolean; resolved: boolean }[];
}

export type SystemName = "attention" | "valence" | "metacognition" | "habits" | "circadian" | "social" | "curiosity" | "confidence";

export interface Growth {
  overall: number;
  stage: string;
  daysActive: number;
  systems: Record<SystemName, number>;
}

export const SYSTEM_LABELS: [SystemName, string][] = [
  ["attention", "Attention"],
  ["valence", "Emotional Awareness"],
  ["metacognition", "Self-Reflection"],
  ["habits", "Habit Formation"],
  ["circadian", "Circadian Rhythm"],
  ["social", "Social Intelligence"],
  ["curiosity", "Curiosity"],
  ["confidence", "Confidence"],
];

export function stageOf(overall: number): string {
  if (overall >= 85) return "sage";
  if (overall >= 65) return "adult";
  if (overall >= 45) return "adolescent";
  if (overall >= 25) return "child";
  if (overall >= 10) return "infant";
  return "newborn";
}

export function computeGrowth(s: CognitiveSource): Growth {
  const c = Math.min(100, 15 * s.daysTracked);
  const d = Math.min(100, 8 * s.patterns.filter((p) => p.status !== "dormant").length + 10 * s.trust.filter((t) => t.policy !== "ask").length);
  const m = Math.min(100, Math.max(0, (1 - s.calibrationError) * 50 + 50 * s.accuracy));
  const u = Math.min(100, 10 * s.insights.length + 2 * s.reflectionsDone);
  const h = Math.min(100, 15 * s.gaps.filter((g) => g.resolved).length + 5 * s.gaps.length);
  const p = Math.min(100, 0.5 * c + 0.3 * d + 20);
  const x = Math.min(100, 0.4 * c + 0.3 * u + 20);
  const g = Math.min(100, 0.5 * c + 0.2 * d + 20);
  const overall = Math.round(0.1 * p + 0.1 * x + 0.15 * u + 0.2 * d + 0.15 * c + 0.1 * g + 0.05 * h + 0.15 * m);
  if (!Number.isFinite(overall)) throw new Error("index is not a number");
  return {
    overall,
    stage: stageOf(overall),
    daysActive: s.daysTracked,
    systems: { attention: p, valence: x, metacognition: u, habits: d, circadian: c, social: g, curiosity: h, confidence: m },
  };
}

export function storedGrowth(storage: GrowthStorage): Growth | null {
  const value = storage.readJson<unknown>(STORAGE_KEYS.growth, null);
  const g = value as Partial<Growth> | null;
  return g && typeof g === "object" && typeof g.overall === "number" && g.systems && typeof g.systems === "object" ? (g as Growth) : null;
}

// Computed at each opening and stored; when the computation fails the stored one is shown.
export function growthNow(read: () => CognitiveSource, storage: GrowthStorage): Growth | null {
  try {
    const growth = computeGrowth(read());
    storage.writeJson(STORAGE_KEYS.growth, growth);
    return growth;
  } catch (error) {
    console.warn("[Quor Growth] Index unavailable, showing the stored one:", error instanceof Error ? error.message : String(error));
    return storedGrowth(storage);
  }
}
