// Turning experiences into memory items with the local model, five at a time.
import type { Cycle, DreamMemory, Experience, Sentiment } from "./types";

export type Generate = (prompt: string, options: { model: string; temperature: number; port: number }) => Promise<string>;

export function extractionPrompt(data: string): string {
  return [
    "Extract key facts and memories from this data. Return a JSON array with objects containing:",
    '- "summary": one-sentence summary of the key fact',
    '- "entities": array of people/projects/tools mentioned',
    '- "sentiment": "positive", "neutral", or "negative"',
    '- "importance": 1-10 (10 = critical, 1 = trivial)',
    "",
    "Only include facts worth remembering long-term. Skip noise.",
    "Return ONLY valid JSON array, no other text.",
    "",
    "Data:",
    data.slice(0, 2500),
  ].join("\n");
}

export function randomSuffix(): string {
  return Array.from({ length: 4 }, () => Math.floor(Math.random() * 36).toString(36)).join("");
}

const SENTIMENTS: Sentiment[] = ["positive", "neutral", "negative"];
const unique = (list: string[]) => Array.from(new Set(list));

// One batch's answer: the array's elements as items, or one raw item for an answer that has an
// array that does not parse, or nothing.
export function itemsFromAnswer(answer: string, batch: Experience[], cycle: Cycle, now: number): DreamMemory[] {
  const source = batch[0]?.source ?? "conversation";
  const batchEntities = unique(batch.flatMap((e) => e.entities));
  const start = answer.indexOf("[");
  const end = answer.lastIndexOf("]");
  if (start < 0 || end <= start) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(answer.slice(start, end + 1));
  } catch {
    // An answer that is not JSON is kept below as one raw memory, like any other shape.
    parsed = undefined;
  }
  if (!Array.isArray(parsed)) {
    if (answer.length <= 10) return [];
    return [
      {
        id: `dream_${cycle}_${now}_raw`,
        timestamp: now,
        source,
        summary: answer.slice(0, 200),
        entities: batchEntities.slice(0, 5),
        sentiment: "neutral",
        importance: 3,
        lastAccessed: now,
        decayFactor: 1,
        dreamCycle: cycle,
      },
    ];
  }
  return parsed
    .filter((e): e is Record<string, unknown> => !!e && typeof e === "object" && !Array.isArray(e))
    .map((e) => {
      const own = Array.isArray(e.entities) ? e.entities.filter((x): x is string => typeof x === "string") : [];
      const importance = typeof e.importance === "number" && Number.isFinite(e.importance) ? Math.min(10, Math.max(1, e.importance)) : 5;
      return {
        id: `dream_${cycle}_${now}_${randomSuffix()}`,
        timestamp: now,
        source,
        summary: typeof e.summary === "string" ? e.summary : "",
        entities: unique([...own, ...batchEntities]).slice(0, 10),
        sentiment: SENTIMENTS.includes(e.sentiment as Sentiment) ? (e.sentiment as Sentiment) : "neutral",
        importance,
        lastAccessed: now,
        decayFactor: 1,
        dreamCycle: cycle,
      };
    });
}

// A failing model call fails the whole extraction (and so the cycle).
export async function extractMemories(experiences: Experience[], model: string, cycle: Cycle, generate: Generate, port: number): Promise<DreamMemory[]> {
  const out: DreamMemory[] = [];
  for (let i = 0; i < experiences.length; i += 5) {
    const batch = experiences.slice(i, i + 5);
    const data = batch.map((e) => `[${e.source}] ${e.text}`).join("\n\n");
    const answer = await generate(extractionPrompt(data), { model, temperature: 0.3, port });
    out.push(...itemsFromAnswer(answer, batch, cycle, Date.now()));
  }
  return out;
}
