// The improvement dashboard's figures, read from the memory store and the training commands when
// it opens. Outside the window, or when the store's statistics cannot be read, every figure is 0.
import type { DayActivity, Learning } from "../../lib/commandTypes";
import type { TrainingCheck, TrainingStatus } from "../../lib/training";
import type { DashboardApi, DashboardSources } from "./api";

const DAY_MS = 86_400_000;

export interface DashboardStats {
  totalInteractions: number;
  memoriesCount: number;
  memoriesByCategory: Record<string, number>;
  learningsToday: number;
  learningsThisWeek: number;
  lastTrainingDate?: string;
  trainingExamplesCount: number;
  modelAccuracy?: number;
  streakDays: number;
  topCategories: { name: string; count: number }[];
}

export type { Learning };
export type TimelineDay = DayActivity;

export interface Dashboard {
  stats: DashboardStats;
  learnings: Learning[];
  timeline: TimelineDay[];
  check: TrainingCheck;
  status: TrainingStatus;
}

export const EMPTY_STATS: DashboardStats = {
  totalInteractions: 0,
  memoriesCount: 0,
  memoriesByCategory: {},
  learningsToday: 0,
  learningsThisWeek: 0,
  trainingExamplesCount: 0,
  streakDays: 0,
  topCategories: [],
};

// "user_preferences" → "User Preferences"
export function categoryTitle(category: string): string {
  return category
    .split("_")
    .filter((w) => w)
    .map((w) => w[0].toUpperCase() + w.slice(1))
    .join(" ");
}

export function learningKind(entry: Pick<Learning, "type" | "category">): "correction" | "preference" | "memory" {
  if (entry.type === "forget") return "correction";
  if (entry.category === "user_preferences" || entry.category === "custom_instructions") return "preference";
  return "memory";
}

// The store writes UTC text without a zone ("2026-12-16 09:30:00").
export function storeTime(text: string): number {
  const iso = text.includes("T") ? text : text.replace(" ", "T");
  return Date.parse(/[zZ]|[+-]\d{2}:?\d{2}$/.test(iso) ? iso : iso + "Z");
}

// A timeline date ("2026-12-16") as local midnight of that date.
export function localMidnightOf(date: string): number {
  const [y, m, d] = date.split("-").map(Number);
  return new Date(y, (m || 1) - 1, d || 1).getTime();
}

function todayMidnight(now: number): number {
  const t = new Date(now);
  return new Date(t.getFullYear(), t.getMonth(), t.getDate()).getTime();
}

export function streakOf(timeline: TimelineDay[], now: number): number {
  let cursor = todayMidnight(now);
  let streak = 0;
  for (const day of [...timeline].reverse()) {
    const at = localMidnightOf(day.date);
    const d = Math.round((cursor - at) / DAY_MS);
    if (d > 1) break;
    if (day.interactions > 0 || day.learnings > 0) {
      streak++;
      cursor = at;
    }
  }
  return streak;
}

export function learningCounts(learnings: Learning[], now: number): { today: number; week: number } {
  const midnight = todayMidnight(now);
  const t = new Date(now);
  const weekStart = new Date(t.getFullYear(), t.getMonth(), t.getDate() - 7).getTime();
  let today = 0;
  let week = 0;
  for (const entry of learnings) {
    const at = storeTime(entry.timestamp);
    if (!Number.isFinite(at)) continue;
    if (at >= midnight) today++;
    if (at >= weekStart) week++;
  }
  return { today, week };
}

export function topCategoriesOf(categories: Record<string, number>): { name: string; count: number }[] {
  return Object.entries(categories)
    .map(([name, count]) => ({ name: categoryTitle(name), count }))
    .sort((a, b) => b.count - a.count);
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function ageText(at: number, now: number): string {
  const seconds = (now - at) / 1000;
  if (seconds < 60) return "just now";
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${plural(minutes, "min")} ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${plural(hours, "hour")} ago`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `${plural(days, "day")} ago`;
  return new Date(at).toLocaleDateString();
}

export const EMPTY_STORY =
  "Quor is ready to learn from your interactions. The more you use it, the better it gets at understanding your preferences and workflow.";

export function improvementStory(s: DashboardStats): string {
  const sentences: string[] = [];
  if (s.learningsThisWeek > 0) sentences.push(`This week, Quor learned ${s.learningsThisWeek} new ${s.learningsThisWeek === 1 ? "thing" : "things"} about your workflow.`);
  const remembered = s.topCategories.filter((c) => c.count > 0).slice(0, 3);
  if (remembered.length) {
    sentences.push("It remembers " + remembered.map((c) => `${c.count} ${c.name.toLowerCase()} ${c.count === 1 ? "insight" : "insights"}`).join(", ") + ".");
  }
  if (s.modelAccuracy !== undefined) sentences.push(`Your personal model is ${Math.round(s.modelAccuracy * 100)}% aligned with your preferences.`);
  if (s.streakDays > 1) sentences.push(`You've been on a ${s.streakDays}-day streak of using Quor.`);
  if (s.trainingExamplesCount > 0) {
    sentences.push(`${s.trainingExamplesCount} training ${s.trainingExamplesCount === 1 ? "example" : "examples"} collected for your personal model.`);
  }
  return sentences.length ? sentences.join(" ") : EMPTY_STORY;
}

async function readStats(api: DashboardApi, check: Promise<TrainingCheck>, status: Promise<TrainingStatus>): Promise<DashboardStats> {
  if (!api.inWindow()) return { ...EMPTY_STATS };
  try {
    const raw = await api.stats();
    const [c, s] = await Promise.all([check, status]);
    const accuracy = await api.accuracy().catch(() => undefined);
    const now = Date.now();
    const counts = await api.learnings(500).then(
      (v) => learningCounts(v, now),
      () => ({ today: 0, week: 0 }),
    );
    const streak = await api.timeline(60).then(
      (v) => streakOf(v, now),
      () => 0,
    );
    const { categories, interactionCount: interactions, memoryCount } = raw;
    return {
      totalInteractions: interactions,
      memoriesCount: memoryCount,
      memoriesByCategory: categories,
      learningsToday: counts.today,
      learningsThisWeek: counts.week,
      lastTrainingDate: s.lastTrained && s.lastTrained !== "never" ? s.lastTrained : undefined,
      trainingExamplesCount: c.exampleCount,
      // The store's accuracy is 1 − corrections ÷ interactions, and corrections are its only
      // feedback: until one is made it answers 1, whatever the interactions, which measures
      // nothing. An accuracy is shown once there is feedback to have measured it.
      modelAccuracy: interactions > 0 && accuracy !== undefined && accuracy < 1 ? accuracy : undefined,
      streakDays: streak,
      topCategories: topCategoriesOf(categories),
    };
  } catch {
    // A store that cannot be read shows the empty dashboard rather than none.
    return { ...EMPTY_STATS };
  }
}

export async function loadDashboard({ api, training }: DashboardSources): Promise<Dashboard> {
  const check = training.checkTraining();
  const status = training.trainingStatus();
  const shell = api.inWindow();
  const [stats, learnings, timeline, c, s] = await Promise.all([
    readStats(api, check, status),
    shell ? api.learnings(20).catch((): Learning[] => []) : Promise.resolve([]),
    shell ? api.timeline(14).catch((): TimelineDay[] => []) : Promise.resolve([]),
    check,
    status,
  ]);
  return { stats, learnings, timeline, check: c, status: s };
}

// The statistics as last read, for the chat's refresh after each answer and the 60-second tick.
// A refresh after an answer flashes what changed for 2 s; a newer flash restarts the 2 s.
export const FLASH_MS = 2000;

export interface StatsChange {
  totalInteractions: number;
  memoriesCount: number;
  streakDays: number;
}

const NO_CHANGE: StatsChange = { totalInteractions: 0, memoriesCount: 0, streakDays: 0 };

export interface StatsSnapshot {
  stats: DashboardStats;
  flashing: boolean;
  change: StatsChange;
}

export interface StatsStore {
  latest(): StatsSnapshot;
  subscribe(listener: () => void): () => void;
  refresh(flash?: boolean): Promise<void>;
}

export function createStatsStore({ api, training }: DashboardSources): StatsStore {
  let latest: DashboardStats = { ...EMPTY_STATS };
  let flashing = false;
  let change: StatsChange = NO_CHANGE;
  let flashTimer: ReturnType<typeof setTimeout> | undefined;
  const listeners = new Set<() => void>();

  // One object per change, so a view that subscribes sees a new value only when there is one.
  let snapshot: StatsSnapshot = { stats: latest, flashing, change };

  function latestStats(): StatsSnapshot {
    return snapshot;
  }

  function subscribeStats(listener: () => void): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  }

  const publish = () => {
    snapshot = { stats: latest, flashing, change };
    listeners.forEach((l) => l());
  };

  async function refreshStats(flash = false): Promise<void> {
    const check = training.checkTraining();
    const status = training.trainingStatus();
    const before = latest;
    latest = await readStats(api, check, status);
    if (flash) {
      change = {
        totalInteractions: latest.totalInteractions - before.totalInteractions,
        memoriesCount: latest.memoriesCount - before.memoriesCount,
        streakDays: latest.streakDays - before.streakDays,
      };
      flashing = true;
      clearTimeout(flashTimer);
      flashTimer = setTimeout(() => {
        flashing = false;
        change = NO_CHANGE;
        publish();
      }, FLASH_MS);
    }
    publish();
  }

  return { latest: latestStats, subscribe: subscribeStats, refresh: refreshStats };
}
