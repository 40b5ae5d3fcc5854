// The unread count on the sidebar's "Dating" button, read from the maker's service now and then
// on a timer that backs off while the service refuses the session (a 401 the client's one refresh
// did not cure).
import type { DatingCalls } from "../../../lib/dating";

export const BADGE_INTERVAL_MS = 60_000;
export const BADGE_MAX_INTERVAL_MS = 600_000;

export interface DatingBadgeOptions {
  // The page's dating object: the session's access token and the dating service's paths.
  dating: Pick<DatingCalls, "accessToken" | "request">;
  setUnread: (count: number) => void;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

// The text of a count badge: nothing for none, the number up to 9, then "9+".
export function badgeText(count: number): string {
  if (!Number.isFinite(count) || count <= 0) return "";
  return count > 9 ? "9+" : String(Math.floor(count));
}

function unreadOf(body: unknown): number {
  const value = (body as { unreadCount?: unknown } | null)?.unreadCount;
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0;
}

// Asks at once, then keeps asking until the returned function is called.
export function startDatingBadge(options: DatingBadgeOptions): () => void {
  const setTimer = options.setTimer ?? ((run, ms) => setTimeout(run, ms));
  const clearTimer = options.clearTimer ?? ((handle) => clearTimeout(handle as ReturnType<typeof setTimeout>));
  let wait = BADGE_INTERVAL_MS;
  let timer: unknown = undefined;
  let stopped = false;
  const aborter = new AbortController();

  const check = async (): Promise<void> => {
    const token = await options.dating.accessToken();
    if (stopped) return;
    if (!token) {
      // Signed out: no count belongs to anybody.
      options.setUnread(0);
      return;
    }
    try {
      const response = await options.dating.request("notifications", { method: "GET", token, signal: aborter.signal });
      // eslint-disable-next-line @typescript-eslint/no-unnecessary-condition -- stopped while the request was out
      if (stopped) return;
      if (response.status === 401) {
        wait = Math.min(wait * 2, BADGE_MAX_INTERVAL_MS);
        return;
      }
      if (!response.ok) return;
      const body = await response.json();
      // eslint-disable-next-line @typescript-eslint/no-unnecessary-condition -- stopped while the body was read
      if (stopped) return;
      options.setUnread(unreadOf(body));
      wait = BADGE_INTERVAL_MS;
    } catch {
      // Network failures and unreadable answers leave the badge and the wait as they are.
    }
  };

  const round = async (): Promise<void> => {
    timer = undefined;
    await check();
    if (!stopped) timer = setTimer(() => void round(), wait);
  };

  void round();
  return () => {
    if (stopped) return;
    stopped = true;
    if (timer !== undefined) clearTimer(timer);
    timer = undefined;
    aborter.abort();
  };
}
