// The stored dream memories (newest first, 200 at most), the forgetting curve and the merging of
// near-duplicates.
import { STORAGE_KEYS } from "../../lib/storageKeys";
import type { DreamMemory, DreamStorage } from "./types";

export const MAX_MEMORIES = 200;
const DAY_MS = 86_400_000;

function isMemory(value: unknown): value is DreamMemory {
  const m = value as Partial<DreamMemory> | null;
  return !!m && typeof m === "object" && typeof m.id === "string" && typeof m.summary === "string" && typeof m.importance === "number";
}

export function loadMemories(storage: DreamStorage): DreamMemory[] {
  const text = storage.readText(STORAGE_KEYS.dreamMemories);
  if (text === null) return [];
  try {
    const value = JSON.parse(text) as unknown;
    if (Array.isArray(value)) {
      return value.filter(isMemory).map((m) => ({ ...m, entities: Array.isArray(m.entities) ? m.entities.filter((e) => typeof e === "string") : [] }));
    }
  } catch {
    // reported below
  }
  console.warn("[Quor Dream] Stored memories unreadable, starting empty");
  return [];
}

export function saveMemories(storage: DreamStorage, list: DreamMemory[]): void {
  storage.writeJson(STORAGE_KEYS.dreamMemories, list.slice(0, MAX_MEMORIES));
}

export function storeNew(storage: DreamStorage, items: DreamMemory[]): void {
  if (items.length === 0) return;
  saveMemories(storage, [...items, ...loadMemories(storage)]);
}

export function recentMemories(storage: DreamStorage, count = 50): DreamMemory[] {
  return loadMemories(storage).slice(0, count);
}

// Each item fades by 0.95 a day. The age counts from when it was last aged (or last used, if that
// is later), so a second pass on the same day does not age it again by its whole life.
export function applyForgetting(list: DreamMemory[], now: number): { kept: DreamMemory[]; removed: number } {
  const kept: DreamMemory[] = [];
  let removed = 0;
  for (const item of list) {
    const used = typeof item.lastAccessed === "number" ? item.lastAccessed : item.timestamp;
    const since = Math.max(used, typeof item.lastDecayed === "number" ? item.lastDecayed : 0);
    const days = Math.max(0, (now - since) / DAY_MS);
    const factor = (typeof item.decayFactor === "number" ? item.decayFactor : 1) * Math.pow(0.95, days);
    if (factor * item.importance < 2) {
      removed++;
      continue;
    }
    kept.push({ ...item, decayFactor: factor, lastDecayed: now });
  }
  return { kept, removed };
}

function longWords(text: string): Set<string> {
  return new Set(
    text
      .toLowerCase()
      .split(/\s+/)
      .filter((w) => w.length > 3),
  );
}

export function similarity(a: string, b: string): number {
  const wa = longWords(a);
  const wb = longWords(b);
  if (wa.size === 0 || wb.size === 0) return 0;
  let shared = 0;
  for (const w of wa) if (wb.has(w)) shared++;
  return shared / Math.min(wa.size, wb.size);
}

// Going down the list, each item not yet merged keeps the later ones that say nearly the same;
// of two duplicates the more important one stays.
export function mergeDuplicates(list: DreamMemory[]): { kept: DreamMemory[]; merged: number } {
  const merged = new Set<number>();
  const kept: DreamMemory[] = [];
  for (let i = 0; i < list.length; i++) {
    if (merged.has(i)) continue;
    let keeper = list[i];
    for (let j = i + 1; j < list.length; j++) {
      if (merged.has(j)) continue;
      if (similarity(keeper.summary, list[j].summary) > 0.6) {
        merged.add(j);
        if (list[j].importance > keeper.importance) keeper = list[j];
      }
    }
    kept.push(keeper);
  }
  return { kept, merged: merged.size };
}
