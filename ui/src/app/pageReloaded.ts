// The shell loads the page again when the window's web process was lost (it crashed, or was ended
// for the memory it took), and tells the new page so once, through this event; the page says it
// in a notice. The conversation comes back as after a restart: an answer that was being written
// is cut where its last save left it.
import type { Notice } from "../lib/notices";

export const PAGE_RELOADED_EVENT = "page-reloaded";

// The notice for the event's payload, the loss's reason ("crashed" or "memory"; any other reads as
// a crash).
export function pageReloadedNotice(reason: unknown, now: number): Notice {
  const memory = reason === "memory";
  return {
    id: PAGE_RELOADED_EVENT,
    title: "Page reloaded",
    body:
      "The window's page stopped unexpectedly" +
      (memory ? " (it ran out of memory)" : "") +
      " and was reloaded; an answer in progress was cut off.",
    emoji: "⚠️",
    priority: "high",
    timestamp: now,
  };
}
