// Metacognition: patterns the assistant has learnt about what works, drawn by the background model
// from the strategies it recorded. Nothing records strategies yet, so a review finds fewer than
// three and does nothing; the insights it would keep are what the prompt's hints read.
import { STORAGE_KEYS } from "../../lib/storageKeys";
import type { StateStore } from "./state";

export interface Insight {
  pattern: string;
  confidence: number;
  evidenceCount: number;
  lastValidated: number;
}

export interface MetacognitionState {
  strategies: { text: string; timestamp: number }[];
  insights: Insight[];
  reflectionsDone: number;
}

const defaults = (): MetacognitionState => ({ strategies: [], insights: [], reflectionsDone: 0 });

function parsePatterns(answer: string): { pattern: string; confidence: number }[] {
  const start = answer.indexOf("[");
  const end = answer.lastIndexOf("]");
  if (start < 0 || end <= start) return [];
  try {
    const value = JSON.parse(answer.slice(start, end + 1)) as unknown;
    if (!Array.isArray(value)) return [];
    return value
      .filter((v): v is { pattern: string; confidence?: unknown } => !!v && typeof v.pattern === "string")
      .map((v) => ({ pattern: v.pattern, confidence: typeof v.confidence === "number" ? Math.min(1, Math.max(0, v.confidence)) : 0.5 }));
  } catch {
    // An answer that is not a JSON list holds no patterns.
    return [];
  }
}

export type Metacognition = ReturnType<typeof createMetacognition>;

export function createMetacognition(store: StateStore) {
  let state: MetacognitionState = defaults();
  let reflecting = false;

  function metacognition(): MetacognitionState {
    return state;
  }

  function initMetacognition(): void {
    state = store.load(STORAGE_KEYS.metacognition, defaults, "[Quor Metacognition]");
    state.insights = state.insights.filter((i: Partial<Insight> | null) => i && typeof i.pattern === "string" && typeof i.confidence === "number");
    console.log(`[Quor Metacognition] Initialized | Insights: ${state.insights.length}`);
  }

  // After a finished chat: with three or more recorded strategies, learn one or two patterns.
  async function reflect(generate: (prompt: string) => Promise<string>): Promise<void> {
    const strategies = state.strategies.slice(0, 10);
    if (strategies.length < 3 || reflecting) return;
    reflecting = true;
    try {
      const answer = await generate(
        "Review these recent strategies and extract 1-2 patterns about what works. " +
          'Return ONLY a JSON array of {"pattern": string, "confidence": number between 0 and 1}.\n\n' +
          strategies.map((s) => "- " + s.text).join("\n"),
      );
      const now = Date.now();
      for (const found of parsePatterns(answer).slice(0, 2)) {
        const known = state.insights.find((i) => i.pattern === found.pattern);
        if (known) {
          known.confidence = (known.confidence + found.confidence) / 2;
          known.evidenceCount += 1;
          known.lastValidated = now;
        } else {
          state.insights.push({ pattern: found.pattern, confidence: found.confidence, evidenceCount: 1, lastValidated: now });
        }
      }
      state.insights = [...state.insights].sort((a, b) => b.confidence * b.evidenceCount - a.confidence * a.evidenceCount).slice(0, 50);
      state.reflectionsDone += 1;
      store.save(STORAGE_KEYS.metacognition, state);
    } catch (error) {
      console.warn("[Quor Metacognition] Reflection failed:", error instanceof Error ? error.message : String(error));
    } finally {
      reflecting = false;
    }
  }

  return { metacognition, initMetacognition, reflect };
}
