// The count of waiting background results on the sidebar's "Background" button: read at once and
// every 60 s. A failed read keeps the count it had (the badge only decorates the window).
import type { PageStateStore } from "../../../lib/pageState";
import { every, type Stop } from "../../../lib/startup";
import type { ChatApi } from "../api";

export const BRIEFING_EVERY_MS = 60_000;

export async function refreshBriefingCount(api: Pick<ChatApi, "peekBriefing">, state: Pick<PageStateStore, "update">): Promise<void> {
  try {
    const results = await api.peekBriefing();
    if (Array.isArray(results)) state.update({ waitingResults: results.length });
  } catch {
    // keep the previous count
  }
}

export function startBriefingCount(api: Pick<ChatApi, "peekBriefing">, state: Pick<PageStateStore, "update">): Stop {
  void refreshBriefingCount(api, state);
  return every(BRIEFING_EVERY_MS, () => refreshBriefingCount(api, state));
}
