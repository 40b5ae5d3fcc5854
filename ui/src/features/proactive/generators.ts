// The six alert generators. Each yields an alert or nothing; a generator whose command or request
// fails yields nothing.
import { otherSideStatus } from "../../lib/datingMatch";
import type { DatingCalls } from "../../lib/dating";
import type { Observation } from "../../lib/observations";
import { upcomingMeeting } from "./meeting";
import type { AnswerOf } from "../../lib/commandClient";

export type Priority = "urgent" | "high" | "medium" | "low";

export interface Alert {
  id: string;
  title: string;
  body: string;
  emoji: string;
  prompt?: string;
  priority: Priority;
  timestamp: number;
}

export interface AlertDeps {
  now: () => number;
  calendarToday: () => AnswerOf<"calendar_today">;
  systemBattery: () => AnswerOf<"system_battery">;
  idleSeconds: () => AnswerOf<"idle_seconds">;
  imessageRead: (limit: number) => AnswerOf<"imessage_read">;
  observations: () => Observation[];
  accessToken: () => Promise<string | null>;
  // A GET on a path of the maker's dating service; resolves to the parsed JSON body, or null when
  // not OK.
  datingGet: (path: string, token: string) => Promise<unknown>;
}

// Observations older than this say nothing about what the user is doing now.
export const FRESH_OBSERVATION_MS = 600_000;

const text = (value: unknown) => (typeof value === "string" ? value : "");

// Epoch milliseconds; a text stamp is RFC 3339, or the backend's SQLite text, which is UTC
// without saying so ("2026-12-16 18:04:05").
function observationTime(observation: Observation): number {
  const stamp: unknown = observation.timestamp;
  if (typeof stamp === "number") return stamp;
  if (typeof stamp !== "string") return Number.NaN;
  const sqlite = /^\d{4}-\d\d-\d\d \d\d:\d\d(:\d\d(\.\d+)?)?$/.test(stamp);
  return Date.parse(sqlite ? stamp.replace(" ", "T") + "Z" : stamp);
}

// The recent observations of the last ten minutes, newest first.
export function freshObservations(list: Observation[], now: number): Observation[] {
  return list.filter((o) => {
    const age = now - observationTime(o);
    // a stamp a little ahead of this clock (rounding, a second clock) still counts as now
    return Number.isFinite(age) && age > -60_000 && age < FRESH_OBSERVATION_MS;
  });
}

export async function meetingAlert(deps: AlertDeps): Promise<Alert | null> {
  const now = deps.now();
  const meeting = upcomingMeeting(text(await deps.calendarToday()), now);
  if (!meeting) return null;
  return {
    id: `meeting-${meeting.hour}-${meeting.minute}`,
    title: "Meeting starting soon",
    body: `"${meeting.name}" starts in ${meeting.minutes} minutes`,
    emoji: "📅",
    prompt:
      `My meeting "${meeting.name}" starts in ${meeting.minutes} minutes. ` +
      "Help me prepare: enable Do Not Disturb and give me a brief summary of what I should have ready.",
    priority: "high",
    timestamp: now,
  };
}

export async function batteryAlert(deps: AlertDeps): Promise<Alert | null> {
  const { raw } = await deps.systemBattery();
  if (!raw.includes("discharging")) return null;
  const match = /(\d+)%/.exec(raw);
  if (!match) return null;
  const percent = Number(match[1]);
  const timestamp = deps.now();
  if (percent <= 10) {
    return {
      id: "battery-critical",
      title: "Battery critical",
      body: `${percent}% remaining. Plug in soon or I'll pause to save power.`,
      emoji: "🪫",
      prompt: `My battery is at ${percent}%. Show me the top 3 processes using the most CPU so I can close power-hungry apps.`,
      priority: "urgent",
      timestamp,
    };
  }
  if (percent <= 20) {
    return {
      id: "battery-low",
      title: "Battery getting low",
      body: `${percent}% remaining on battery.`,
      emoji: "🔋",
      priority: "medium",
      timestamp,
    };
  }
  return null;
}

export async function stuckAlert(deps: AlertDeps): Promise<Alert | null> {
  const recent = freshObservations(deps.observations(), deps.now());
  if (recent.length < 4) return null;
  const newest = recent.slice(0, 4);
  const app = newest[0].app;
  if (!newest.every((o) => o.app === app)) return null;
  const head = newest[0].summary.toLowerCase().slice(0, 20);
  const alike = newest.every((o) => {
    const summary = o.summary.toLowerCase();
    return summary === "same" || summary === "idle" || summary.includes(head);
  });
  if (!alike) return null;
  const idle = await deps.idleSeconds();
  if (!(idle > 120)) return null;
  return {
    id: "stuck-idle",
    title: "Need a hand?",
    body: `You've been looking at ${app} for a while. Can I help?`,
    emoji: "🤔",
    prompt: `I've been in ${app} for a while and might be stuck. Take a look at my screen and suggest what I should do next.`,
    priority: "low",
    timestamp: deps.now(),
  };
}

const ERROR_WORDS = ["error", "failed", "crash", "exception", "panic", "fatal", "denied", "not found"];

export async function screenErrorAlert(deps: AlertDeps): Promise<Alert | null> {
  const newest = freshObservations(deps.observations(), deps.now()).at(0);
  if (!newest) return null;
  const summary = newest.summary.toLowerCase();
  if (!ERROR_WORDS.some((word) => summary.includes(word))) return null;
  return {
    id: "error-detected",
    title: "Error detected",
    body: `I noticed something went wrong in ${newest.app}`,
    emoji: "🔴",
    prompt: `I noticed an error in ${newest.app}. Take a high-res look at my screen and help me understand and fix the issue.`,
    priority: "high",
    timestamp: deps.now(),
  };
}

export async function unrepliedAlert(deps: AlertDeps): Promise<Alert | null> {
  const messages = await deps.imessageRead(5);
  const fromOthers = messages.filter((m) => m.is_from_me !== true).length;
  const firstThree = messages.slice(0, 3);
  if (fromOthers < 3 || firstThree.length < 3 || firstThree.some((m) => m.is_from_me === true)) return null;
  return {
    id: "unreplied-messages",
    title: "Unread messages piling up",
    body: `You have ${fromOthers} messages waiting for a reply`,
    emoji: "💬",
    prompt: "Read my latest iMessages and help me draft quick replies for each one.",
    priority: "medium",
    timestamp: deps.now(),
  };
}

interface Match {
  id: string;
  my_status?: unknown;
  other_alias?: unknown;
  compatibility_score?: unknown;
}

function listOf(body: unknown, key: string): Record<string, unknown>[] {
  const value = body && typeof body === "object" ? (body as Record<string, unknown>)[key] : undefined;
  return Array.isArray(value) ? value.filter((v): v is Record<string, unknown> => !!v && typeof v === "object") : [];
}

export async function datingAlert(deps: AlertDeps): Promise<Alert | null> {
  const token = await deps.accessToken();
  if (!token) return null;
  const matches = listOf(await deps.datingGet("matches", token), "matches").filter(
    (m): m is Record<string, unknown> & Match => typeof m.id === "string" || typeof m.id === "number",
  );
  const alias = (m: Match) => text(m.other_alias);
  const pending = matches.filter((m) => m.my_status === "pending");
  if (pending.length === 0) {
    const since = deps.now() - 600_000;
    for (const match of matches.filter((m) => m.my_status === "accepted" && otherSideStatus(m) === "accepted")) {
      const chat = await deps.datingGet(`matches/${encodeURIComponent(String(match.id))}/chat?since=${since}`, token);
      const theirs = listOf(chat, "messages").filter((m) => m.is_mine === false);
      if (theirs.length === 0) continue;
      const newest = text(theirs[theirs.length - 1].body).slice(0, 80) || "...";
      return {
        id: `dating-msg-${match.id}`,
        title: `${alias(match)} sent you a message`,
        body: `"${newest}"`,
        emoji: "💬",
        prompt: `My dating match ${alias(match)} just messaged me. Help me craft a great reply — use what you know about our compatibility.`,
        priority: "medium",
        timestamp: deps.now(),
      };
    }
    return null;
  }
  const match = pending[0];
  const score = Math.round(100 * (typeof match.compatibility_score === "number" ? match.compatibility_score : 0));
  const tips = await deps.datingGet(`matches/${encodeURIComponent(String(match.id))}/tips`, token);
  const insight = firstInsight(tips && typeof tips === "object" ? (tips as { tips?: unknown }).tips : undefined);
  const tip = insight ? `\n💡 ${insight}` : "";
  return {
    id: `dating-match-${match.id}`,
    title: "💘 Your Quor found someone special",
    body: `${alias(match)} — ${score}% compatible${tip}`,
    emoji: "✨",
    prompt:
      `I have a new dating match with ${alias(match)} (${score}% compatible)! ` +
      (insight ? `My AI learned: "${insight}"` : "") +
      " Tell me what you know about them from the AI-to-AI conversation — their personality, what we have in common, and suggest an opening line.",
    priority: "medium",
    timestamp: deps.now(),
  };
}

function firstInsight(tips: unknown): string {
  const insights = tips && typeof tips === "object" ? (tips as { insights?: unknown }).insights : undefined;
  return Array.isArray(insights) && typeof insights[0] === "string" ? insights[0] : "";
}

// A GET on the dating service through the page's dating object, with the bearer token; null when
// the answer is not OK.
export function datingGetWith(dating: Pick<DatingCalls, "request">): AlertDeps["datingGet"] {
  return async (path, token) => {
    const response = await dating.request(path, { token, headers: { "Content-Type": "application/json" } });
    if (!response.ok) return null;
    return response.json();
  };
}
