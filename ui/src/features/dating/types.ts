// The dating records as the views use them. Everything comes from the service (or the seed
// generator) and is checked field by field here, so a missing or odd field shows as nothing
// instead of breaking a view.
import { otherSideStatus } from "../../lib/datingMatch";
import { asObject, type Json } from "./service";

export type Status = "pending" | "accepted" | "declined";

export interface Candidate {
  id: string;
  display_alias: string;
  age_range: string;
  location_city: string;
  interests: string[];
  values: string[];
  communication_style: string;
  quor_bio: string;
  personality_traits: Record<string, number>;
  share_level: string;
  pre_score: number | null;
}

export interface Pitch {
  summary: string;
  highlights: string[];
  compatibility_note: string;
}

export interface Match {
  id: string;
  other_alias: string;
  compatibility_score: number | null;
  compatibility_dimensions: Record<string, number>;
  matched_at: string;
  my_status: string;
  their_status: string;
  match_summary: string;
  quor_pitch: Pitch | null;
  conversation_id: string;
  contact_revealed: boolean;
}

export interface MatchMessage {
  id: string;
  sender_id: string;
  body: string;
  created_at: string;
  is_mine: boolean;
  alias: string;
}

export interface Tips {
  insights: string[];
  style_tips: string[];
  good_topics: string[];
  avoid_topics: string[];
  suggested_replies: string[];
}

export const text = (value: unknown): string => (typeof value === "string" ? value : typeof value === "number" ? String(value) : "");
export const number = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);
export const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v) => typeof v === "string") : []);

export function scores(value: unknown): Record<string, number> {
  const out: Record<string, number> = {};
  for (const [key, v] of Object.entries(asObject(value) ?? {})) if (number(v) !== null) out[key] = v as number;
  return out;
}

export function listOf<T>(value: unknown, read: (item: Json) => T | null): T[] {
  if (!Array.isArray(value)) return [];
  const out: T[] = [];
  for (const item of value) {
    const record = asObject(item);
    const read1 = record ? read(record) : null;
    if (read1) out.push(read1);
  }
  return out;
}

export function toCandidate(r: Json): Candidate | null {
  const id = text(r.id);
  if (!id) return null;
  return {
    id,
    display_alias: text(r.display_alias),
    age_range: text(r.age_range),
    location_city: text(r.location_city),
    interests: texts(r.interests),
    values: texts(r.values),
    communication_style: text(r.communication_style),
    quor_bio: text(r.quor_bio),
    personality_traits: scores(r.personality_traits),
    share_level: text(r.share_level),
    pre_score: number(r.pre_score),
  };
}

export function toMatch(r: Json): Match | null {
  const id = text(r.id);
  if (!id) return null;
  const pitch = asObject(r.quor_pitch);
  return {
    id,
    other_alias: text(r.other_alias),
    compatibility_score: number(r.compatibility_score),
    compatibility_dimensions: scores(r.compatibility_dimensions),
    matched_at: text(r.matched_at),
    my_status: text(r.my_status),
    their_status: otherSideStatus(r),
    match_summary: text(r.match_summary),
    quor_pitch: pitch
      ? { summary: text(pitch.summary), highlights: texts(pitch.highlights), compatibility_note: text(pitch.compatibility_note) }
      : null,
    conversation_id: text(r.conversation_id),
    contact_revealed: r.contact_revealed === true,
  };
}

export function toMessage(r: Json): MatchMessage | null {
  return {
    id: text(r.id),
    sender_id: text(r.sender_id),
    body: text(r.body),
    created_at: text(r.created_at),
    is_mine: r.is_mine === true,
    alias: text(r.alias),
  };
}

export function toTips(value: unknown): Tips | null {
  const r = asObject(value);
  if (!r) return null;
  return {
    insights: texts(r.insights),
    style_tips: texts(r.style_tips),
    good_topics: texts(r.good_topics),
    avoid_topics: texts(r.avoid_topics),
    suggested_replies: texts(r.suggested_replies),
  };
}

// A profile answer counts only when it holds a profile that is not deactivated.
export function activeProfile(data: Json | null): Json | null {
  const profile = asObject(data?.profile);
  return profile && profile.status !== "deactivated" ? profile : null;
}

// The match lists of both views.
export const isNew = (m: Match) => m.my_status === "pending";
export const isActive = (m: Match) => m.my_status === "accepted" && m.their_status === "accepted";
export const isWaiting = (m: Match) => m.my_status === "accepted" && m.their_status !== "accepted";
