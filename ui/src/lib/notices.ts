// Notices raised by the background features (heartbeat, alerts, the autonomous runner, ...); the
// conversation view shows the newest first, five at most. A notice with the id of one already
// shown replaces it.
export interface Notice {
  id: string;
  title: string;
  body: string;
  emoji: string;
  prompt?: string;
  priority: "urgent" | "high" | "medium" | "low";
  timestamp: number | string | Date;
}

export const MAX_NOTICES = 5;

// The page's one list of notices; whoever raises or shows them is handed it.
export interface Notices {
  add(notice: Notice): void;
  remove(id: string): void;
  current(): Notice[];
  subscribe(listener: (list: Notice[]) => void): () => void;
}

export function createNotices(): Notices {
  let notices: Notice[] = [];
  const listeners = new Set<(list: Notice[]) => void>();
  const publish = () => {
    for (const listener of Array.from(listeners)) listener(notices);
  };
  return {
    add(notice) {
      notices = [notice, ...notices.filter((n) => n.id !== notice.id)].slice(0, MAX_NOTICES);
      publish();
    },
    remove(id) {
      notices = notices.filter((n) => n.id !== id);
      publish();
    },
    current: () => notices,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
