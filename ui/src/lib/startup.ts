// Background loops of the page: each starts at most once per page life, however often the start
// page's start-up runs (a session change runs it again). Closing the page stops them all.
export type Stop = () => void;

// The loops of one page life; its start page keeps them.
export interface Loops {
  // Starts `name` unless it already runs; true when it was started now.
  startOnce(name: string, start: () => Stop | void): boolean;
  started(): string[];
  stop(name: string): void;
  // The page is closing.
  stopAll(): void;
}

export function createLoops(): Loops {
  const loops = new Map<string, Stop | null>();
  const stop = (name: string) => {
    const stopLoop = loops.get(name);
    loops.delete(name);
    try {
      stopLoop?.();
    } catch (error) {
      console.error(`[Quor] ${name} failed to stop:`, error);
    }
  };
  return {
    startOnce(name, start) {
      if (loops.has(name)) return false;
      loops.set(name, null); // claimed before start() so a re-entrant start-up cannot start it twice
      try {
        const stopIt = start();
        loops.set(name, typeof stopIt === "function" ? stopIt : null);
      } catch (error) {
        loops.delete(name);
        console.error(`[Quor] ${name} failed to start:`, error);
        return false;
      }
      return true;
    },
    started: () => Array.from(loops.keys()),
    stop,
    stopAll() {
      for (const name of Array.from(loops.keys()).reverse()) stop(name);
    },
  };
}

// A repeating timer: once after `firstMs`, then every `everyMs` counted from now.
export function every(everyMs: number, run: () => unknown, firstMs?: number): Stop {
  const guarded = () => {
    try {
      const result = run();
      if (result instanceof Promise) result.catch((error) => console.error("[Quor] background run failed:", error));
    } catch (error) {
      console.error("[Quor] background run failed:", error);
    }
  };
  const first = firstMs === undefined ? undefined : setTimeout(guarded, firstMs);
  const interval = setInterval(guarded, everyMs);
  return () => {
    if (first !== undefined) clearTimeout(first);
    clearInterval(interval);
  };
}
