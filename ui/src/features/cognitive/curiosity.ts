// Curiosity: names the user mentions that the dream memory does not know, kept as knowledge gaps
// the cognitive panel lists until the user marks them resolved.
import { STORAGE_KEYS } from "../../lib/storageKeys";
import type { StateStore } from "./state";

export interface Gap {
  entity: string;
  firstMentioned: number;
  mentionCount: number;
  contexts: string[];
  resolved: boolean;
  asked: boolean;
  lastAsked: number;
}

export interface CuriosityState {
  gaps: Gap[];
  askedThisSession: boolean;
  lastCuriosityAction: number;
}

const defaults = (): CuriosityState => ({ gaps: [], askedThisSession: false, lastCuriosityAction: 0 });

const PHRASE = /(?:Project|Operation|Team|Company|App)\s+[A-Z][a-z]+/g;

// Capitalised words that do not begin their sentence, and named projects and teams.
export function candidateNames(text: string): string[] {
  const found: string[] = [];
  for (const sentence of text.split(/[.!?]\s+/)) {
    const words = sentence.split(/\s+/).filter((w) => w);
    for (const word of words.slice(1)) {
      const letters = word.replace(/[^\p{L}]/gu, "");
      if (letters.length >= 3 && /^[A-Z][a-z]+$/.test(letters)) found.push(letters);
    }
  }
  found.push(...(text.match(PHRASE) ?? []));
  return found;
}

export type Curiosity = ReturnType<typeof createCuriosity>;

export function createCuriosity(store: StateStore) {
  let state: CuriosityState = defaults();

  function curiosity(): CuriosityState {
    return state;
  }

  function initCuriosity(): void {
    state = store.load(STORAGE_KEYS.curiosity, defaults, "[Quor Curiosity]");
    state.gaps = state.gaps.filter((g: Partial<Gap> | null) => g && typeof g.entity === "string" && typeof g.mentionCount === "number");
    console.log(`[Quor Curiosity] Initialized | Open gaps: ${openGaps().length}`);
  }

  function curiosityMessage(text: string, known: Set<string>): void {
    const now = Date.now();
    const seen = new Set<string>();
    for (const name of candidateNames(text)) {
      const entity = name.toLowerCase();
      if (seen.has(entity) || known.has(entity)) continue;
      seen.add(entity);
      const gap = state.gaps.find((g) => g.entity === entity);
      if (gap) {
        gap.mentionCount += 1;
        gap.contexts = [...gap.contexts, text.slice(0, 100)].slice(-5);
      } else {
        state.gaps.push({ entity, firstMentioned: now, mentionCount: 1, contexts: [text.slice(0, 100)], resolved: false, asked: false, lastAsked: 0 });
      }
    }
    if (state.gaps.length > 30) state.gaps = [...state.gaps].sort((a, b) => b.mentionCount - a.mentionCount).slice(0, 30);
    store.save(STORAGE_KEYS.curiosity, state);
  }

  function curiositySocial(style: unknown, mood: unknown): void {
    if (style === "terse" || style === "urgent" || mood === "frustrated") state.askedThisSession = true;
  }

  function openGaps(): Gap[] {
    return state.gaps.filter((g) => !g.resolved).sort((a, b) => b.mentionCount - a.mentionCount);
  }

  function resolveGap(entity: string): void {
    const gap = state.gaps.find((g) => g.entity.toLowerCase() === entity.toLowerCase());
    if (!gap) return;
    gap.resolved = true;
    store.save(STORAGE_KEYS.curiosity, state);
  }

  return { curiosity, initCuriosity, curiosityMessage, curiositySocial, openGaps, resolveGap };
}
