// Timers that belong to a component: each one started through `later` is cleared when the
// component goes, so no callback runs against a view that is no longer there.
import { useCallback, useEffect, useRef, useState } from "react";

export function useTimers(): (run: () => void, ms: number) => void {
  const pending = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const timers = pending.current;
    return () => {
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
    };
  }, []);
  return useCallback((run: () => void, ms: number) => {
    const timer = setTimeout(() => {
      pending.current.delete(timer);
      run();
    }, ms);
    pending.current.add(timer);
  }, []);
}

// A "copied" mark that shows for `ms` after each copy, cleared with the component.
export function useCopiedMark(ms = 2000): [boolean, () => void] {
  const later = useTimers();
  const [copied, setCopied] = useState(false);
  const mark = useCallback(() => {
    setCopied(true);
    later(() => setCopied(false), ms);
  }, [later, ms]);
  return [copied, mark];
}
