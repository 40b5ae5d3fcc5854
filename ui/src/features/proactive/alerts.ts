// The proactive alerts: a round every 60 s (first 30 s after start) runs the six generators
// together and raises each alert that is not muted, at most one of each id per ten minutes, as a
// notification and to the subscribers.
import type { Commands } from "../../lib/commands";
import { every, type Stop } from "../../lib/startup";
import {
  batteryAlert,
  datingAlert,
  meetingAlert,
  datingGetWith,
  screenErrorAlert,
  stuckAlert,
  unrepliedAlert,
  type Alert,
  type AlertDeps,
} from "./generators";
import type { DatingCalls } from "../../lib/dating";
import type { AnswerOf } from "../../lib/commandClient";

export const ALERTS_FIRST_MS = 30_000;
export const ALERTS_EVERY_MS = 60_000;
export const MUTE_MS = 600_000;

const GENERATORS = [meetingAlert, batteryAlert, stuckAlert, screenErrorAlert, unrepliedAlert, datingAlert];

export type AlertSubscriber = (alert: Alert) => void;

// The commands the generators and the system notice run.
export type AlertCommands = Pick<Commands, "calendarToday" | "systemBattery" | "idleSeconds" | "imessageRead" | "notify">;

export interface AlertOptions extends Partial<AlertDeps> {
  wrappers: AlertCommands;
  // The page's dating object, which the dating alert reads its matches through.
  dating: Pick<DatingCalls, "request">;
  // The recent observations are the page's own list, so they are always handed in.
  observations: AlertDeps["observations"];
  // Whether there is a session at all, from the page's one.
  accessToken: AlertDeps["accessToken"];
  notify?: (title: string, body: string) => AnswerOf<"notify">;
}

export interface ProactiveAlerts {
  start(): Stop;
  stop(): void;
  round(): Promise<Alert[]>;
  subscribe(subscriber: AlertSubscriber): Stop;
}

export function createProactiveAlerts(options: AlertOptions): ProactiveAlerts {
  const { wrappers } = options;
  const deps: AlertDeps = {
    now: () => Date.now(),
    calendarToday: () => wrappers.calendarToday(),
    systemBattery: () => wrappers.systemBattery(),
    idleSeconds: () => wrappers.idleSeconds(),
    imessageRead: (limit) => wrappers.imessageRead(undefined, limit),
    observations: options.observations,
    accessToken: options.accessToken,
    datingGet: datingGetWith(options.dating),
  };
  for (const [key, value] of Object.entries(options)) {
    if (value !== undefined && key in deps) (deps as unknown as Record<string, unknown>)[key] = value;
  }
  const notify = options.notify ?? ((title: string, body: string) => wrappers.notify(title, body));
  const mutedUntil = new Map<string, number>();
  const subscribers = new Set<AlertSubscriber>();
  let cancel: Stop | null = null;

  function muted(id: string, now: number): boolean {
    const until = mutedUntil.get(id);
    if (until === undefined) return false;
    if (now < until) return true;
    mutedUntil.delete(id);
    return false;
  }

  async function round(): Promise<Alert[]> {
    // One failing generator only loses its own alert this round.
    const found = await Promise.all(GENERATORS.map((generate) => generate(deps).catch(() => null)));
    const raised: Alert[] = [];
    for (const alert of found) {
      if (!alert) continue;
      const now = deps.now();
      if (muted(alert.id, now)) continue;
      mutedUntil.set(alert.id, now + MUTE_MS);
      void Promise.resolve()
        .then(() => notify(alert.title, alert.body))
        // The system notice is best effort; subscribers below still get the alert.
        .catch(() => undefined);
      for (const subscriber of Array.from(subscribers)) {
        try {
          subscriber(alert);
        } catch (error) {
          console.error("[Quor Proactive] Subscriber failed:", error);
        }
      }
      console.log(`[Quor Proactive] Alert: ${alert.title}`);
      raised.push(alert);
    }
    return raised;
  }

  const alerts: ProactiveAlerts = {
    start() {
      if (!cancel) {
        cancel = every(ALERTS_EVERY_MS, round, ALERTS_FIRST_MS);
        console.log("[Quor Proactive] Started");
      }
      return () => alerts.stop();
    },
    stop() {
      cancel?.();
      cancel = null;
    },
    round,
    subscribe(subscriber) {
      subscribers.add(subscriber);
      return () => subscribers.delete(subscriber);
    },
  };
  return alerts;
}
