// The panel's match list and whether the user has an active profile, read together.
import { useCallback, useState } from "react";
import type { Dating } from "./service";
import { activeProfile, listOf, toMatch, type Match } from "./types";

export function useMatches(dating: Dating) {
  const [matches, setMatches] = useState<Match[]>([]);
  const [hasProfile, setHasProfile] = useState(false);
  const [loading, setLoading] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const load = useCallback(async () => {
    setLoading(true);
    const [list, profile] = await Promise.all([dating.quiet("matches"), dating.quiet("profile")]);
    if (list) setMatches(listOf(list.matches, toMatch));
    setHasProfile(!!activeProfile(profile));
    setLoading(false);
    setLoaded(true);
  }, [dating]);
  return { matches, setMatches, hasProfile, loading, loaded, load };
}
