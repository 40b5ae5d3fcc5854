// The dream cycles: light, deep and REM passes over recent experiences when the user has been idle
// for ten minutes, a deep and a REM pass each night, and the morning briefing they leave.
import type { Notices } from "../../lib/notices";
import type { Observation } from "../../lib/observations";
import { STORAGE_KEYS } from "../../lib/storageKeys";
import type { ModelRoles, Role } from "../../lib/tiers";
import type { DreamApi } from "./api";
import { recentExperiences, type ActionSource } from "./experiences";
import { extractMemories, randomSuffix, type Generate } from "./extract";
import { findBridges, loadGraph, rebuildGraph } from "./graph";
import { dreamContext } from "./section";
import { applyForgetting, loadMemories, mergeDuplicates, recentMemories, saveMemories, storeNew } from "./memories";
import type { Briefing, Cycle, DreamGraph, DreamMemory, DreamStorage, Experience } from "./types";

export const IDLE_MS = 600_000;
export const NIGHT_CHECK_MS = 1_800_000;
const SEQUENCE: Cycle[] = ["light", "light", "light", "deep", "deep", "rem"];
const HOUR_MS = 3_600_000;


export function remPrompt(a: string, b: string, shared: string[]): string {
  return (
    `You notice that "${a}" and "${b}" both connect to ${shared.join(", ")}.\n` +
    "Is there a meaningful insight or connection between these?\n" +
    'If yes, write ONE sentence capturing the insight. If no useful connection, respond with just "SKIP".'
  );
}

// A night runs from the evening to 04:00: it is named by the date four hours earlier, so a run
// before midnight and one after it are the same night.
export function nightKey(now: number): string {
  return new Date(now - 4 * HOUR_MS).toDateString();
}

// The briefing is for the morning after that night.
export function briefingDate(now: number): string {
  const night = new Date(now - 4 * HOUR_MS);
  return new Date(night.getFullYear(), night.getMonth(), night.getDate() + 1).toDateString();
}

function readBriefing(storage: DreamStorage): Briefing | null {
  const text = storage.readText(STORAGE_KEYS.morningDreamBriefing);
  if (text === null) return null;
  try {
    const value = JSON.parse(text) as Partial<Briefing> | null;
    if (!value || typeof value.date !== "string" || !Array.isArray(value.insights)) return null;
    return value as Briefing;
  } catch {
    // An unreadable briefing is no briefing to show.
    return null;
  }
}

export interface DreamDeps {
  // Background model work: the local server only, unless the user switched the cloud on (the
  // fallback policy of the model client decides that; nothing here turns it on).
  generate: Generate;
  // The nano tier's server, where the dream work runs.
  nanoPort: number;
  // The background and orchestrator roles' models the cycles write with.
  roles: Pick<ModelRoles, "tierForRole">;
  // The tools' action log.
  actions: ActionSource;
  // Where the morning briefing is shown.
  notices: Pick<Notices, "add">;
  // The observer's recent observations.
  observations: () => Observation[];
  // Where the memories, the graph and the night's marks are kept.
  storage: DreamStorage;
  // The backend's memory, one of the experiences' sources.
  api: DreamApi;
}

export interface Dreams {
  init(): () => void;
  stop(): void;
  markActivity(): void;
  // The idle timer fired: the next cycle of the sequence, unless the user came back or one runs.
  idleDream(): Promise<void>;
  nightlyDream(): Promise<void>;
  // From 04:00 to 14:00 of its date the briefing becomes a notice, once; after that it is removed.
  showBriefingIfDue(): void;
  isDreaming(): boolean;
  recentExperiences(since: number): Promise<Experience[]>;
  // The names the newest memories hold.
  knownEntities(): string[];
  // The system prompt's long-term memory for the names in a message (see section.ts).
  context(entities: string[], reinforce?: boolean): string;
}

export function createDreams({ generate, nanoPort, roles, actions, notices, observations, storage, api }: DreamDeps): Dreams {
  const modelOf = (role: Role) => roles.tierForRole(role).model ?? "gemma4:e2b";
  const port = () => nanoPort;
  let running = false;
  let cycleCount = 0;
  let lastActivity = 0;
  let idleTimer: ReturnType<typeof setTimeout> | null = null;
  let nightTimer: ReturnType<typeof setInterval> | null = null;
  const shownBriefings = new Set<string>();
  let graph: DreamGraph = { nodes: new Map(), edges: [] };
  const experiencesSince = (since: number) => recentExperiences(since, { actions, observations, storage, api });

  function isDreaming(): boolean {
    return running;
  }

  async function light(): Promise<DreamMemory[]> {
    const experiences = await experiencesSince(Date.now() - 21_600_000);
    if (experiences.length === 0) return [];
    return extractMemories(experiences, modelOf("background"), "light", generate, port());
  }

  async function deep(): Promise<DreamMemory[]> {
    const experiences = await experiencesSince(Date.now() - 86_400_000);
    if (experiences.length === 0) return [];
    const fresh = await extractMemories(experiences, modelOf("orchestrator"), "deep", generate, port());
    const stored = loadMemories(storage);
    graph = rebuildGraph(storage, [...stored.slice(0, 200), ...fresh]);
    const forgotten = applyForgetting(stored, Date.now());
    if (forgotten.removed > 0) {
      saveMemories(storage, forgotten.kept);
      console.log(`[Quor Dream] Forgetting curve: pruned ${forgotten.removed} decayed memories`);
    }
    const deduped = mergeDuplicates(forgotten.kept);
    if (deduped.merged > 0) {
      saveMemories(storage, deduped.kept);
      console.log(`[Quor Dream] Dedup: merged ${deduped.merged} duplicate memories`);
    }
    return fresh;
  }

  async function rem(): Promise<DreamMemory[]> {
    const bridges = findBridges(graph);
    const out: DreamMemory[] = [];
    for (const bridge of bridges.slice(0, 3)) {
      let answer: string;
      try {
        answer = await generate(remPrompt(bridge.a, bridge.b, bridge.shared), { model: modelOf("background"), temperature: 0.7, port: port() });
      } catch {
        // A failed pair only loses its dream; the other bridges still dream.
        continue;
      }
      const text = answer.trim();
      if (!text || text.includes("SKIP") || text.length <= 10) continue;
      const now = Date.now();
      out.push({
        id: `dream_rem_${now}_${randomSuffix()}`,
        timestamp: now,
        source: "conversation",
        summary: "💡 " + text.slice(0, 200),
        entities: [bridge.a, bridge.b, ...bridge.shared],
        sentiment: "neutral",
        importance: 6,
        lastAccessed: now,
        decayFactor: 1,
        dreamCycle: "rem",
      });
    }
    return out;
  }

  const RUN: Record<Cycle, () => Promise<DreamMemory[]>> = { light, deep, rem };

  async function idleDream(): Promise<void> {
    if (Date.now() - lastActivity < IDLE_MS || running) return;
    running = true;
    const cycle = SEQUENCE[cycleCount % SEQUENCE.length];
    cycleCount++;
    try {
      console.log(`[Quor Dream] Starting ${cycle.toUpperCase()} cycle (${((cycleCount - 1) % SEQUENCE.length) + 1}/6)...`);
      const items = await RUN[cycle]();
      storeNew(storage, items);
      console.log(`[Quor Dream] ${cycle} cycle: ${items.length} new memories`);
    } catch (error) {
      console.error(`[Quor Dream] ${cycle} cycle failed:`, error);
    } finally {
      running = false;
    }
  }

  function markActivity(): void {
    lastActivity = Date.now();
    if (idleTimer !== null) clearTimeout(idleTimer);
    idleTimer = setTimeout(() => {
      idleTimer = null;
      void idleDream();
    }, IDLE_MS);
  }

  async function nightlyDream(): Promise<void> {
    const now = Date.now();
    const hour = new Date(now).getHours();
    if (!(hour >= 23 || hour < 4) || running) return;
    const key = nightKey(now);
    if (storage.readText(STORAGE_KEYS.lastNightDream) === key) return;
    running = true;
    try {
      console.log("[Quor Dream] Running nightly deep dream cycle...");
      storage.writeText(STORAGE_KEYS.lastNightDream, key);
      const deepItems = await deep();
      const remItems = await rem();
      const items = [...deepItems, ...remItems];
      if (items.length > 0) {
        storeNew(storage, items);
        const insights = items
          .filter((m) => m.importance >= 5)
          .sort((a, b) => b.importance - a.importance)
          .slice(0, 5)
          .map((m) => (m.dreamCycle === "rem" ? "💡 " : "📝 ") + m.summary);
        if (insights.length > 0) {
          const briefing: Briefing = { date: briefingDate(now), insights, totalMemories: items.length, remInsights: remItems.length };
          storage.writeJson(STORAGE_KEYS.morningDreamBriefing, briefing);
        }
      }
      console.log(`[Quor Dream] Nightly dream complete: ${items.length} memories (${deepItems.length} deep, ${remItems.length} REM)`);
    } catch (error) {
      console.error("[Quor Dream] Nightly dream failed:", error);
    } finally {
      running = false;
    }
  }

  function showBriefingIfDue(): void {
    const briefing = readBriefing(storage);
    if (!briefing) return;
    const start = Date.parse(briefing.date);
    if (!Number.isFinite(start)) return;
    const hours = (Date.now() - start) / HOUR_MS;
    if (hours > 14) {
      storage.removeKey(STORAGE_KEYS.morningDreamBriefing);
      return;
    }
    if (hours < 4 || shownBriefings.has(briefing.date)) return;
    shownBriefings.add(briefing.date);
    const now = Date.now();
    const insights = briefing.insights.map(String);
    notices.add({
      id: "dream_briefing_" + now,
      title: `Quor dreamed last night (${briefing.totalMemories} memories)`,
      body: insights.join("\n"),
      emoji: "🌙",
      prompt: "Here's what I processed while you were away:\n\n" + insights.join("\n") + "\n\nWant me to elaborate on any of these insights?",
      priority: "medium",
      timestamp: now,
    });
  }

  function initDreams(): () => void {
    graph = loadGraph(storage);
    markActivity();
    if (nightTimer !== null) clearInterval(nightTimer);
    nightTimer = setInterval(() => {
      void nightlyDream().finally(() => showBriefingIfDue());
    }, NIGHT_CHECK_MS);
    console.log("[Quor Dream] Initialized — Light/Deep/REM cycles, 10min idle trigger, nightly deep dreams");
    showBriefingIfDue();
    return stopDreams;
  }

  function stopDreams(): void {
    if (idleTimer !== null) clearTimeout(idleTimer);
    if (nightTimer !== null) clearInterval(nightTimer);
    idleTimer = null;
    nightTimer = null;
  }

  return {
    init: initDreams,
    stop: stopDreams,
    markActivity,
    idleDream,
    nightlyDream,
    showBriefingIfDue,
    isDreaming,
    recentExperiences: experiencesSince,
    knownEntities: () => recentMemories(storage, 100).flatMap((m) => m.entities),
    context: (entities, reinforce) => dreamContext(storage, graph, entities, reinforce),
  };
}
