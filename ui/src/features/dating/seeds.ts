// The stand-by pool of example dating profiles, shown while the service has no candidates. Every
// profile is drawn from its own seeded generator, so the pool is the same on every machine and
// page load; the stack drawn from it changes with the minute. Seed profiles never reach the
// service (their ids begin with "seed_").
import type { Candidate } from "./types";

const TWO_32 = 2 ** 32;

// A seed as the 32-bit state: reduced modulo 2^32 (after dropping a fraction), so a large seed
// such as 1337 × the minute keeps all of its low bits instead of being clamped or lost to
// floating-point rounding in the generator's integer steps.
export function seedState(seed: number): number {
  if (!Number.isFinite(seed)) return 0;
  const whole = Math.trunc(seed);
  return ((whole % TWO_32) + TWO_32) % TWO_32;
}

// The published Mulberry32 generator: numbers in [0, 1).
export function mulberry32(seed: number): () => number {
  let state = seedState(seed) | 0;
  return () => {
    state = (state + 0x6d2b79f5) | 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / TWO_32;
  };
}

export function pick<T>(list: readonly T[], draw: () => number): T {
  return list[Math.floor(draw() * list.length)];
}

// A Fisher-Yates pass over a copy, from the last element down to the second.
export function shuffled<T>(list: readonly T[], draw: () => number): T[] {
  const copy = list.slice();
  for (let i = copy.length - 1; i >= 1; i--) {
    const j = Math.floor(draw() * (i + 1));
    [copy[i], copy[j]] = [copy[j], copy[i]];
  }
  return copy;
}

export const take = <T>(list: readonly T[], k: number, draw: () => number): T[] => shuffled(list, draw).slice(0, k);

const CITIES = [
  "Stockholm", "Gothenburg", "Malmö", "Uppsala", "Oslo", "Bergen", "Copenhagen", "Aarhus", "Helsinki", "Tampere",
  "Reykjavík", "Berlin", "Hamburg", "Munich", "Cologne", "Vienna", "Zurich", "Geneva", "Amsterdam", "Rotterdam",
  "Utrecht", "Brussels", "Antwerp", "Paris", "Lyon", "Marseille", "Barcelona", "Madrid", "Valencia", "Lisbon",
  "Porto", "Milan", "Rome", "Bologna", "Turin", "Dublin", "London", "Manchester", "Edinburgh", "Glasgow",
  "Bristol", "Prague", "Warsaw", "Kraków", "Budapest", "Tallinn", "Riga", "Vilnius", "New York", "Toronto",
  "Montreal", "Vancouver",
] as const;

const AGE_RANGES = ["22–27", "24–29", "25–32", "27–34", "28–35", "30–37", "32–39", "35–42"] as const;
const STYLES = ["direct", "thoughtful", "playful", "analytical", "empathetic", "spontaneous"] as const;

const INTERESTS = [
  "hiking", "climbing", "running", "cycling", "swimming", "yoga", "surfing", "skiing", "sailing", "tennis",
  "photography", "film", "painting", "ceramics", "writing", "poetry", "jazz", "vinyl records", "live music", "piano",
  "guitar", "singing", "dancing", "theatre", "stand-up comedy", "board games", "chess", "video games", "cooking", "baking",
  "coffee", "wine", "craft beer", "gardening", "foraging", "birdwatching", "astronomy", "camping", "travel", "languages",
  "history", "philosophy", "psychology", "science", "podcasts", "reading", "sci-fi", "design", "architecture", "programming",
  "startups", "open source", "volunteering", "animals", "meditation", "fashion", "museums",
] as const;

const VALUES = [
  "honesty", "kindness", "curiosity", "ambition", "loyalty", "humor", "empathy", "freedom", "family", "growth",
  "adventure", "stability", "creativity", "courage", "balance", "generosity", "independence", "patience", "respect", "integrity",
  "playfulness", "calm", "justice", "community", "learning", "simplicity", "authenticity", "gratitude", "resilience", "openness",
] as const;

const SHARE_LEVELS = ["minimal", "balanced", "balanced", "open"] as const;

export const TRAITS = [
  "openness", "conscientiousness", "extraversion", "agreeableness", "humor",
  "empathy", "creativity", "ambition", "curiosity", "spontaneity",
] as const;

const NAMES = [
  "Alex", "Sam", "Robin", "Kim", "Noa", "Elin", "Maja", "Leo", "Nora", "Hugo",
  "Alva", "Oskar", "Ella", "Liam", "Saga", "Axel", "Freja", "Emil", "Ines", "Theo",
  "Clara", "Jonas", "Mira", "Felix", "Lina", "Viktor", "Ida", "Anton", "Selma", "Isak",
  "Wilma", "Malte", "Tove", "Erik", "Stella", "Otto", "Astrid", "Nils", "Signe", "Gustav",
  "Luna", "Adam", "Vera", "Elias", "Ebba", "Max", "Alice", "Loke", "Juni", "Olle",
  "Hanna", "Filip", "Moa", "Arvid", "Lova", "Sixten", "Iris", "Tage", "Edith", "Melvin",
  "Agnes", "Vincent", "Ronja", "Albin", "Tilde", "Sigge", "Nova", "Benjamin", "Siri", "Lucas",
  "Ellen", "Harry", "Elsa", "Charlie", "Linnea", "Jack", "Matilda", "Noel", "Emma", "Ivar",
  "Julia", "August", "Leah", "Milo", "Tyra", "Frank", "Sara", "Dante", "Lea", "Kai",
  "Amelia", "Rafael", "Esme", "Jamie", "Yara", "Omar", "Zoe", "Teo", "Ada", "River",
] as const;

type Fill = { alias: string; first: string; second: string; value: string };
const BIOS: ((f: Fill) => string)[] = [
  (f) => `Quiet intensity. ${f.alias} has a deep ${f.first} practice and a tendency to ask the second question, not just the first.`,
  (f) => `${f.alias} lights up talking about ${f.first} and ${f.second}. Their Quor says ${f.value} comes first.`,
  (f) => `Weekends are for ${f.first}. ${f.alias} is looking for someone who values ${f.value} as much as they do.`,
  (f) => `${f.alias}'s Quor describes them as warm, a little nerdy about ${f.first}, and fiercely into ${f.value}.`,
  (f) => `Equal parts ${f.first} and ${f.second}. ${f.alias} would rather have one real conversation than ten small talks.`,
  (f) => `${f.alias} collects stories from ${f.first} and wants to hear yours.`,
  (f) => `Ask ${f.alias} about ${f.second} and clear your evening. Their Quor flagged ${f.value} as a deal maker.`,
  (f) => `Their Quor says ${f.alias} is the friend who plans the ${f.first} trip and remembers everyone's snacks.`,
  (f) => `${f.alias} believes in ${f.value}, good coffee, and finishing the ${f.first} project they started.`,
  (f) => `Curious by default. ${f.alias} moves between ${f.first} and ${f.second} without losing the thread.`,
  (f) => `${f.alias}'s idea of a great date: ${f.first}, then a long walk talking about ${f.value}.`,
  (f) => `Soft-spoken until ${f.first} comes up. ${f.alias}'s Quor calls them steady and surprising.`,
  (f) => `${f.alias} is learning that ${f.value} matters more than plans. Still plans ${f.second} weekends, though.`,
  (f) => `Their Quor noticed ${f.alias} laughs most when talking about ${f.first}.`,
  (f) => `${f.alias} is into ${f.first}, ${f.second}, and people who mean what they say.`,
  (f) => `Half ${f.first} enthusiast, half ${f.second} apprentice. ${f.alias} leads with ${f.value}.`,
  (f) => `${f.alias}'s Quor says they give honest feedback and great ${f.first} recommendations.`,
  (f) => `Mornings for ${f.first}, evenings for ${f.second}. ${f.alias} is looking for someone to share both.`,
  (f) => `${f.alias} thinks ${f.value} is underrated and ${f.first} is the best way to clear a head.`,
  (f) => `A ${f.first} person through and through. ${f.alias}'s Quor says they listen like it matters.`,
  (f) => `${f.alias} will happily debate ${f.second} and then cook you dinner anyway.`,
  (f) => `Their Quor sees ${f.alias} as grounded in ${f.value}, with a restless streak for ${f.first}.`,
  (f) => `${f.alias} is here for slow conversations and fast ${f.first} plans.`,
  (f) => `Calm, funny, and quietly obsessed with ${f.first}. ${f.alias} values ${f.value} above all.`,
  (f) => `${f.alias}'s Quor says: ask about ${f.second}, stay for the ${f.first} stories.`,
];

// The lists' sizes are fixed (the picks depend on them); the names in them are ours.
export const SEED_LISTS: Record<string, readonly unknown[]> = { cities: CITIES, interests: INTERESTS, values: VALUES, names: NAMES, bios: BIOS };

const round2 = (x: number) => Math.round(x * 100) / 100;

export function seedProfile(i: number): Candidate {
  const draw = mulberry32(7919 * i + 12345);
  const location_city = pick(CITIES, draw);
  const age_range = pick(AGE_RANGES, draw);
  const communication_style = pick(STYLES, draw);
  const n = 4 + Math.floor(3 * draw());
  const interests = take(INTERESTS, n, draw);
  const m = 3 + Math.floor(3 * draw());
  const values = take(VALUES, m, draw);
  const share_level = pick(SHARE_LEVELS, draw);
  const personality_traits: Record<string, number> = {};
  for (const trait of TRAITS) personality_traits[trait] = round2(0.35 + 0.6 * draw());
  const pre_score = round2(0.58 + 0.38 * draw());
  const alias = NAMES[i % 100];
  const bio = BIOS[i % 25]({ alias, first: interests[0], second: interests[1] ?? interests[0], value: values[0] });
  return {
    id: "seed_" + String(i + 1).padStart(3, "0"),
    display_alias: alias,
    age_range,
    location_city,
    interests,
    values,
    communication_style,
    quor_bio: bio,
    personality_traits,
    share_level,
    pre_score,
  };
}

export const POOL_SIZE = 500;
// Generated once, when the page code loads.
export const SEED_POOL: readonly Candidate[] = Array.from({ length: POOL_SIZE }, (_, i) => seedProfile(i));

export const currentMinute = (now = Date.now()) => Math.floor(now / 60000);

// `count` profiles of the pool in an order fixed by the seed (the current minute by default).
export function seedStack(count = 20, seed?: number): Candidate[] {
  const draw = mulberry32(1337 * (seed ?? currentMinute()));
  return shuffled(SEED_POOL, draw).slice(0, Math.min(count, POOL_SIZE));
}

export const isSeed = (id: string) => id.startsWith("seed_");
