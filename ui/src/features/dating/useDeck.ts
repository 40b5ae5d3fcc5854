// The swipe stack's state in both views: what is shown, where in it the user is, and the next
// stack fetched once the last card is swiped.
import { useCallback, useRef, useState } from "react";
import { loadDiscovery } from "./discovery";
import type { Dating } from "./service";
import type { Candidate } from "./types";

export function useDeck(dating: Dating) {
  const [stack, setStack] = useState<Candidate[]>([]);
  const [position, setPosition] = useState(0);
  const [seeds, setSeeds] = useState(false);
  const [discovering, setDiscovering] = useState(false);
  // What a click reads: two swipes in quick succession must not both see the position of the
  // last render (the second would swipe the same card again and the deck advance only once).
  const deck = useRef<{ stack: Candidate[]; position: number }>({ stack: [], position: 0 });

  const discover = useCallback(async () => {
    setDiscovering(true);
    const next = await loadDiscovery(dating);
    deck.current = { stack: next.profiles, position: 0 };
    setStack(next.profiles);
    setSeeds(next.seeds);
    setPosition(0);
    setDiscovering(false);
  }, [dating]);

  // After a swipe: the next card, or a new stack after the last one.
  const advance = () => {
    const { stack: shown, position: at } = deck.current;
    if (at + 1 >= shown.length) void discover();
    else {
      deck.current.position = at + 1;
      setPosition(at + 1);
    }
  };

  // The card a swipe acts on now.
  const current = (): Candidate | undefined => deck.current.stack[deck.current.position];

  return { stack, position, seeds, discovering, discover, advance, current };
}
