// The project self-heal: finds the user's projects once per page life and checks them at once,
// 60 s after the start and then every 5 minutes. Results with status "error" go to the
// subscribers; nothing keeps the results.
import { every, type Stop } from "../../lib/startup";
import { checkProject, detectProjects, type Project, type ProjectResult, type ShellDeps } from "./projects";

export const HEAL_FIRST_MS = 60_000;
export const HEAL_EVERY_MS = 300_000;

export type HealSubscriber = (result: ProjectResult) => void;

// The shell line and the repository status the checks run with (the self-heal's commands).
export interface SelfHealOptions extends ShellDeps {
  now?: () => number;
}

export interface SelfHeal {
  start(): Stop;
  stop(): void;
  detect(): Promise<Project[]>;
  round(): Promise<ProjectResult[]>;
  projects(): Project[];
  subscribe(subscriber: HealSubscriber): Stop;
}

export function createSelfHeal(options: SelfHealOptions): SelfHeal {
  const deps: ShellDeps = { runCommand: options.runCommand, gitStatus: options.gitStatus };
  const now = options.now ?? (() => Date.now());
  const subscribers = new Set<HealSubscriber>();
  let known: Project[] = [];
  let detected = false;
  let cancel: Stop | null = null;

  async function detect(): Promise<Project[]> {
    detected = true;
    try {
      known = await detectProjects(deps);
    } catch {
      // Projects that cannot be found are nothing to heal, as when there are none.
      known = [];
    }
    return known;
  }

  async function round(): Promise<ProjectResult[]> {
    const results: ProjectResult[] = [];
    for (const project of known) {
      let result: ProjectResult;
      try {
        result = await checkProject(project, deps, now);
      } catch {
        // One project that cannot be checked does not stop the others.
        continue;
      }
      results.push(result);
      if (result.status !== "error") continue;
      for (const subscriber of Array.from(subscribers)) {
        try {
          subscriber(result);
        } catch (error) {
          console.error("[Quor Heal] Subscriber failed:", error);
        }
      }
    }
    return results;
  }

  const heal: SelfHeal = {
    start() {
      if (!detected && known.length === 0) {
        void detect().then((found) => {
          if (found.length === 0) return;
          console.log(`[Quor Heal] Auto-detected ${found.length} projects`);
          return round();
        });
      }
      if (!cancel) cancel = every(HEAL_EVERY_MS, round, HEAL_FIRST_MS);
      return () => heal.stop();
    },
    stop() {
      cancel?.();
      cancel = null;
    },
    detect,
    round,
    projects: () => known,
    subscribe(subscriber) {
      subscribers.add(subscriber);
      return () => subscribers.delete(subscriber);
    },
  };
  return heal;
}
