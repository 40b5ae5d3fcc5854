// The page's periodic watchers in the start-up: the heartbeat (its findings and failures become
// chat notices), the proactive alerts (notices of their own), and the project self-heal.
import { failureNotice, findingNotice, type Heartbeat } from "../features/heartbeat";
import { alertNotice, type ProactiveAlerts } from "../features/proactive";
import type { SelfHeal } from "../features/selfheal";
import type { Notices } from "../lib/notices";
import type { Stop } from "../lib/startup";
import type { StartupSteps } from "./startPage";

export interface Watchers {
  heartbeat: Heartbeat;
  alerts: ProactiveAlerts;
  selfHeal: SelfHeal;
}

export function heartbeatNotices(heartbeat: Heartbeat, notices: Pick<Notices, "add">, now: () => number = () => Date.now()): Stop {
  const offFinding = heartbeat.onFinding((taskId, finding) => notices.add(findingNotice(taskId, finding, now())));
  const offFailure = heartbeat.onFailure((taskId, name, error) => notices.add(failureNotice(taskId, name, error, now())));
  return () => {
    offFinding();
    offFailure();
  };
}

export function alertNotices(alerts: ProactiveAlerts, notices: Pick<Notices, "add">): Stop {
  return alerts.subscribe((alert) => notices.add(alertNotice(alert)));
}

// The start-up steps of one set of watchers for the page's life.
export function heartbeatSteps({ heartbeat, alerts, selfHeal }: Watchers, notices: Pick<Notices, "add">, now: () => number = () => Date.now()): StartupSteps {
  return {
    proactive: { shell: true, loop: true, run: () => alerts.start() },
    "self-heal": { shell: true, loop: true, run: () => selfHeal.start() },
    heartbeat: {
      shell: true,
      loop: true,
      run: () => {
        const off = heartbeatNotices(heartbeat, notices, now);
        const stop = heartbeat.start();
        return () => {
          stop();
          off();
        };
      },
    },
    "proactive-notices": { shell: true, loop: true, run: () => alertNotices(alerts, notices) },
  };
}
