// Notices raised by the background features; the view shows the newest first, five at most.
import type { Notice } from "../types";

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
