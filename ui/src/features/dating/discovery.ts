// The swipe stack of both views: the service's candidates, or the seed stack with its notice when
// the service has none or fails. A seed profile's swipe stays in the page.
import type { Dating } from "./service";
import { isSeed, seedStack } from "./seeds";
import { listOf, toCandidate, type Candidate } from "./types";

export interface Stack {
  profiles: Candidate[];
  seeds: boolean;
}

export async function loadDiscovery(dating: Dating): Promise<Stack> {
  try {
    const answer = await dating.call("discover");
    const profiles = answer.ok ? listOf(answer.data?.profiles, toCandidate) : [];
    if (profiles.length) return { profiles, seeds: false };
  } catch {
    // the seed stack below
  }
  return { profiles: seedStack(20), seeds: true };
}

export type SwipeAction = "passed" | "liked";

// Answers whether the like was mutual; a seed profile sends nothing and is never mutual.
export async function swipe(dating: Dating, profile: Candidate, action: SwipeAction): Promise<boolean> {
  if (isSeed(profile.id)) return false;
  const answer = await dating.quiet("swipe", "POST", { candidateProfileId: profile.id, action });
  return answer?.mutual === true;
}

export function handOverText(alias: string, compatibility: number | null): string {
  const percent = compatibility === null ? "" : ` We're ${compatibility}% compatible.`;
  return `Help me with my dating conversation with ${alias}.${percent} Give me personalized advice based on what you know.`;
}
