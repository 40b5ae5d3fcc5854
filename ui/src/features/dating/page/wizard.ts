// The profile wizard's record and its choices. The record is kept under quor_dating_onboarding
// while the wizard is shown, so a signed-out user's answers survive the trip to the sign-in page.
import { STORAGE_KEYS, type PageStorage } from "../../../lib/storageKeys";
import { asObject, depthWithin } from "../service";

export interface WizardRecord {
  age_range: string;
  gender: string;
  seeking: string[];
  location_city: string;
  location_country: string;
  relationship_goal: string;
  personality_big5: Record<string, number>;
  interests: string[];
  values: string[];
  humor_style: string[];
  love_languages: string[];
  deal_breakers: string[];
  hidden_topics: string[];
  interest_categories: Record<string, unknown>;
  ai_interview_answers: Record<string, unknown>;
  personality_traits: Record<string, unknown>;
  lifestyle_signals: Record<string, unknown>;
  daily_routine: { morning_person: boolean; exercise_frequency: string; cooking: string; social_battery: string };
  social_style: string;
  communication_style: string;
  quor_bio: string;
  share_level: string;
  match_pace: string;
  [key: string]: unknown;
}

export function initialRecord(): WizardRecord {
  return {
    age_range: "25-30",
    gender: "male",
    seeking: ["female"],
    location_city: "",
    location_country: "",
    relationship_goal: "long_term",
    personality_big5: { openness: 0.7, conscientiousness: 0.6, extraversion: 0.5, agreeableness: 0.7, emotional_stability: 0.6 },
    interests: [],
    values: [],
    humor_style: [],
    love_languages: [],
    deal_breakers: [],
    hidden_topics: [],
    interest_categories: {},
    ai_interview_answers: {},
    personality_traits: {},
    lifestyle_signals: {},
    daily_routine: { morning_person: false, exercise_frequency: "sometimes", cooking: "enjoy", social_battery: "medium" },
    social_style: "balanced",
    communication_style: "thoughtful and warm",
    quor_bio: "",
    share_level: "balanced",
    match_pace: "standard",
  };
}

// The stored record, or null; one that is not an object (or is nested past reason) is none.
export function storedRecord(storage: Pick<PageStorage, "readJson">): Record<string, unknown> | null {
  const value = storage.readJson<unknown>(STORAGE_KEYS.datingOnboarding, null);
  return depthWithin(value) ? asObject(value) : null;
}

// A stored record over the initial values: each field only when it has the initial value's kind,
// so a damaged record cannot put a text where a list is drawn.
export function mergedRecord(stored: Record<string, unknown> | null): WizardRecord {
  const record = initialRecord();
  if (!stored) return record;
  for (const [key, initial] of Object.entries(record)) {
    const value = stored[key];
    if (value === undefined || value === null) continue;
    if (Array.isArray(initial)) {
      if (Array.isArray(value)) record[key] = value.filter((v) => typeof v === "string");
    } else if (typeof initial === "object") {
      const object = asObject(value);
      if (object) record[key] = { ...(initial as object), ...object };
    } else if (typeof value === typeof initial) {
      record[key] = value;
    }
  }
  return record;
}

export const storeRecord = (storage: Pick<PageStorage, "writeJson">, record: WizardRecord) => storage.writeJson(STORAGE_KEYS.datingOnboarding, record);
export const forgetRecord = (storage: Pick<PageStorage, "removeKey">) => storage.removeKey(STORAGE_KEYS.datingOnboarding);
export const profileBody = (record: Record<string, unknown>) => ({ ...record, onboarding_completed: true });

export const STEP_LABELS = ["Basics", "Personality", "Interests", "Values", "Lifestyle", "Communication", "Boundaries", "Preview"];

export const AGE_RANGES = ["18-24", "25-30", "31-35", "36-40", "41-50", "50+"];
export const GENDERS: [string, string][] = [
  ["male", "Male"],
  ["female", "Female"],
  ["non_binary", "Non-binary"],
  ["other", "Other"],
];
export const GOALS: [string, string][] = [
  ["long_term", "Long-term relationship"],
  ["casual", "Casual dating"],
  ["friends_first", "Friends first"],
  ["not_sure", "Not sure yet"],
];
export const BIG5: [string, string, string][] = [
  ["openness", "Practical & Conventional", "Creative & Curious"],
  ["conscientiousness", "Spontaneous & Flexible", "Organized & Disciplined"],
  ["extraversion", "Quiet & Reserved", "Outgoing & Energetic"],
  ["agreeableness", "Direct & Analytical", "Warm & Cooperative"],
  ["emotional_stability", "Sensitive & Intense", "Calm & Resilient"],
];
export const INTEREST_GROUPS: [string, string[]][] = [
  ["Creative", ["Art", "Music", "Writing", "Photography", "Film", "Design", "Cooking", "Crafts"]],
  ["Active", ["Hiking", "Running", "Yoga", "Gym", "Cycling", "Swimming", "Dancing", "Rock Climbing"]],
  ["Intellectual", ["Reading", "Science", "History", "Philosophy", "Podcasts", "Learning Languages", "Chess", "Debate"]],
  ["Social", ["Travel", "Board Games", "Concerts", "Festivals", "Dining Out", "Wine Tasting", "Volunteering", "Karaoke"]],
  ["Tech", ["Programming", "Gaming", "AI/ML", "Startups", "Crypto", "Gadgets", "Open Source", "3D Printing"]],
  ["Nature", ["Gardening", "Camping", "Birdwatching", "Surfing", "Skiing", "Stargazing", "Animals", "Foraging"]],
];
export const VALUE_CHOICES = [
  "Honesty", "Kindness", "Ambition", "Creativity", "Family", "Freedom", "Adventure", "Stability",
  "Humor", "Loyalty", "Growth", "Spirituality", "Justice", "Empathy", "Courage", "Simplicity",
];
export const MAX_TOGGLED_VALUES = 8;
export const MIN_VALUES = 3;
export const EXERCISE = ["never", "sometimes", "regularly", "daily"];
export const SOCIAL: [string, string][] = [
  ["introvert", "Introvert — small groups"],
  ["balanced", "Ambivert — depends"],
  ["extrovert", "Extrovert — the more the merrier"],
];
export const COOKING: [string, string][] = [
  ["never", "never cook"],
  ["basic", "basic meals"],
  ["enjoy", "enjoy cooking"],
  ["passionate", "passionate chef"],
];
export const HUMOR = ["Dry/deadpan", "Sarcastic", "Wordplay/puns", "Self-deprecating", "Dark humor", "Slapstick", "Observational", "Absurdist"];
export const LOVE_LANGUAGES = ["Words of affirmation", "Quality time", "Acts of service", "Physical touch", "Receiving gifts"];
export const DEAL_BREAKERS = [
  "Smoking", "Excessive drinking", "No ambition", "Dishonesty", "Poor hygiene", "Negativity",
  "Closed-mindedness", "No sense of humor", "Controlling behavior", "Doesn't want kids", "Wants kids", "Long distance",
];
export const PRIVACY: [string, string][] = [
  ["minimal", "3 interests, age range, city only"],
  ["balanced", "Interests, personality, values, style, bio"],
  ["open", "Everything + lifestyle signals and daily patterns"],
];
export const PACE: [string, string][] = [
  ["slow", "Slow (1/day)"],
  ["standard", "Standard (2-3/day)"],
  ["eager", "Eager (all at once)"],
];

// A toggle in a list: off when on; on only while the list is under `max`.
export function toggled(list: string[], item: string, max = Infinity): string[] {
  if (list.includes(item)) return list.filter((x) => x !== item);
  return list.length < max ? [...list, item] : list;
}

// A text of one's own: appended trimmed, once.
export function appended(list: string[], item: string): string[] {
  const value = item.trim();
  return value && !list.includes(value) ? [...list, value] : list;
}
