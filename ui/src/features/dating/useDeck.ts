// The swipe stack's state in both views: what is shown, where in it the user is, and the next
// stack fetched once the last card is swiped.
import { useCallback, useState } from "react";
import { loadDiscovery } from "./discovery";
import type { Candidate } from "./types";

export function useDeck() {
  const [stack, setStack] = useState<Candidate[]>([]);
  const [position, setPosition] = useState(0);
  const [seeds, setSeeds] = useState(false);
  const [discovering, setDiscovering] = useState(false);

  const discover = useCallback(async () => {
    setDiscovering(true);
    const next = await loadDiscovery();
    setStack(next.profiles);
    setSeeds(next.seeds);
    setPosition(0);
    setDiscovering(false);
  }, []);

  // After a swipe: the next card, or a new stack after the last one.
  const advance = () => {
    if (position + 1 >= stack.length) void discover();
    else setPosition(position + 1);
  };

  return { stack, position, seeds, discovering, discover, advance };
}
