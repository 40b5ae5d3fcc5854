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

let notices: Notice[] = [];
const listeners = new Set<(list: Notice[]) => void>();

function publish(): void {
  for (const listener of Array.from(listeners)) listener(notices);
}

export function addNotice(notice: Notice): void {
  notices = [notice, ...notices.filter((n) => n.id !== notice.id)].slice(0, MAX_NOTICES);
  publish();
}

export function removeNotice(id: string): void {
  notices = notices.filter((n) => n.id !== id);
  publish();
}

export function currentNotices(): Notice[] {
  return notices;
}

export function subscribeNotices(listener: (list: Notice[]) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function resetNotices(): void {
  notices = [];
  listeners.clear();
}
