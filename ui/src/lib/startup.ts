// Background loops of the page: each starts at most once per page life, however often the start
// page's start-up runs (a session change runs it again). Closing the page stops them all.
export type Stop = () => void;

const loops = new Map<string, Stop | null>();

// Starts `name` unless it already runs; true when it was started now.
export function startOnce(name: string, start: () => Stop | void): boolean {
  if (loops.has(name)) return false;
  loops.set(name, null); // claimed before start() so a re-entrant start-up cannot start it twice
  try {
    const stop = start();
    loops.set(name, typeof stop === "function" ? stop : null);
  } catch (error) {
    loops.delete(name);
    console.error(`[Quor] ${name} failed to start:`, error);
    return false;
  }
  return true;
}

export function startedLoops(): string[] {
  return Array.from(loops.keys());
}

export function stopLoop(name: string): void {
  const stop = loops.get(name);
  loops.delete(name);
  try {
    stop?.();
  } catch (error) {
    console.error(`[Quor] ${name} failed to stop:`, error);
  }
}

// The page is closing (or a test begins a new page life).
export function stopAllLoops(): void {
  for (const name of Array.from(loops.keys()).reverse()) stopLoop(name);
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
