// Display rules shared by the side panel and the dating page. Every text here is drawn as a plain
// React text node by the views.
import { asObject, depthWithin } from "./service";
import type { Candidate } from "./types";

export const PREVIEW_LIMIT = 220;
export const SEED_NOTICE = "Example profiles — real matches appear as more people join";

export const fitOf = (c: Pick<Candidate, "pre_score">): number | null => (typeof c.pre_score === "number" ? Math.round(c.pre_score * 100) : null);

export const percent = (score: number | null | undefined): number | null =>
  typeof score === "number" && Number.isFinite(score) ? Math.round(score * 100) : null;

const titleCase = (name: string) =>
  name
    .replace(/_/g, " ")
    .split(" ")
    .map((word) => (word ? word[0].toUpperCase() + word.slice(1) : word))
    .join(" ");

// The three highest traits by name.
export function personalityCues(traits: Record<string, number>): string[] {
  return Object.entries(traits)
    .filter(([, v]) => typeof v === "number" && Number.isFinite(v))
    .sort((a, b) => b[1] - a[1])
    .slice(0, 3)
    .map(([name]) => titleCase(name));
}

// The maker's service leaves out what a profile lacks.
export function previewText(c: Pick<Candidate, "display_alias"> & Partial<Pick<Candidate, "quor_bio" | "personality_traits" | "values">>): string {
  const bio = (c.quor_bio ?? "").trim();
  if (bio) return bio.slice(0, PREVIEW_LIMIT);
  const cues = personalityCues(c.personality_traits ?? {});
  if (cues.length) return `Quor reads ${c.display_alias} as ${cues.join(", ")}.`;
  if (c.values?.length) return `Strong signal around ${c.values.slice(0, 3).join(", ")}.`;
  return "Quor flagged this profile for a closer look.";
}

export function shareLabel(level: string): string {
  if (level === "minimal") return "Minimal share";
  if (level === "open") return "Open share";
  return "Balanced share";
}

export function shortDate(stamp: string): string {
  const date = new Date(stamp);
  if (!stamp || Number.isNaN(date.getTime())) return "";
  return date.toLocaleDateString(undefined, { month: "short", day: "numeric" });
}

export const initial = (alias: string) => (alias.trim().at(0) ?? "?").toUpperCase();

// "<m>m" under an hour, "<h>h" under a day, else "<d>d".
export function ageText(stamp: string, now = Date.now()): string {
  const time = new Date(stamp).getTime();
  if (Number.isNaN(time)) return "";
  const minutes = Math.max(0, Math.floor((now - time) / 60000));
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h`;
  return `${Math.floor(hours / 24)}d`;
}

// round(matches / conversations × 100) "%", "—" without conversations.
export function matchRate(conversations: number | null | undefined, matches: number | null | undefined): string {
  if (!conversations || conversations <= 0 || !Number.isFinite(conversations)) return "—";
  return `${Math.round(((matches ?? 0) / conversations) * 100)}%`;
}

// The panel's dimensions (others not shown) and the page's labels (others show their key).
export const PANEL_DIMENSIONS: [string, string][] = [
  ["interests", "Interests"],
  ["humor", "Humor"],
  ["values", "Values"],
  ["lifestyle", "Lifestyle"],
  ["emotional", "Emotional"],
  ["growth", "Growth"],
];
export const PAGE_DIMENSIONS: Record<string, string> = {
  intellectual: "Intellectual",
  emotional: "Emotional",
  lifestyle: "Lifestyle",
  humor: "Humor",
  growth: "Growth",
};

export const ROUND_TOPICS: Record<string, string> = {
  interests: "Interests & Hobbies",
  humor: "Communication & Humor",
  values: "Values & Aspirations",
  lifestyle: "Daily Life & Lifestyle",
  emotional: "Emotional Depth",
};
export const topicLabel = (topic: string) => ROUND_TOPICS[topic] ?? topic;

export interface RoundMessage {
  shared: string;
  question: string;
  vibe: string;
}

// One side's round message: an object, or the JSON text of one. The text is parsed guarded
// (bounded size and depth, wrong shapes read as empty), and only its text fields are used.
const MAX_MESSAGE_TEXT = 100_000;
export function roundMessage(value: unknown): RoundMessage {
  let record: unknown = value;
  if (typeof value === "string") {
    record = null;
    if (value.length <= MAX_MESSAGE_TEXT) {
      try {
        record = JSON.parse(value) as unknown;
      } catch {
        // A text that is not JSON reads as an empty message, like any wrong shape.
        record = null;
      }
    }
  }
  const object = depthWithin(record) ? asObject(record) : null;
  const field = (key: string) => (typeof object?.[key] === "string" ? object[key] : "");
  return { shared: field("shared"), question: field("question"), vibe: field("vibe") };
}

export const chemistry = (a: number | null, b: number | null) => Math.round((((a ?? 0) + (b ?? 0)) / 2) * 100);
