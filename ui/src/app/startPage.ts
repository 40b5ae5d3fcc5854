// The start page's start-up, in its fixed order. The composition hands the steps over as data;
// the steps of the model commands and the system information are built in. Steps marked `loop`
// start once per page life; `shell` steps run only inside the window.
import type { CommandClient, EventHandler, EventName } from "../lib/commandClient";
import { errorText } from "../lib/errors";
import { startModelWatch } from "../lib/modelWatch";
import type { Notices } from "../lib/notices";
import type { ModelClient } from "../lib/ollama";
import type { PageStateStore } from "../lib/pageState";
import type { Secrets } from "../lib/secrets";
import { createLoops, type Loops, type Stop } from "../lib/startup";
import { PAGE_RELOADED_EVENT, pageReloadedNotice } from "./pageReloaded";

// Before the session check: the panel from the address, then the session check itself.
export const EARLY_STEPS = ["panel", "session"] as const;
// At once, in shell mode.
export const IMMEDIATE_STEPS = ["system", "autonomous"] as const;
// When the session check has ended, in this order.
export const AFTER_SESSION_STEPS = [
  "onboarding",
  "observer",
  "proactive",
  "self-heal",
  "tool-policy",
  "dream",
  "cognitive",
  "heartbeat",
  "voice-wake",
  "imessage",
  "proactive-notices",
  "memory-context",
  "background-results",
  "dating-unread",
  "dashboard-stats",
  "conversations",
  "model-watch",
] as const;

export type StartupStepName =
  | (typeof EARLY_STEPS)[number]
  | (typeof IMMEDIATE_STEPS)[number]
  | (typeof AFTER_SESSION_STEPS)[number];

export interface StartupStep {
  // `loops` are the page life's: a step that starts a listener of its own starts it once there.
  run: (loops: Pick<Loops, "startOnce">) => Stop | void | Promise<unknown>;
  loop?: boolean; // started at most once per page life
  shell?: boolean; // only inside the window
}

// The steps a composition hands over, by name; the runner below fixes their order.
export type StartupSteps = Partial<Record<StartupStepName, StartupStep>>;

// Reads the machine's facts once the window is there: the version warning, the RAM (the local
// context size follows it) and the reachable model-server ports.
export async function readSystemFacts(models: Pick<ModelClient, "setContextSizeFromRam">, state: PageStateStore, commands: Pick<CommandClient, "call">): Promise<void> {
  const warning = commands
    .call("check_ollama_warning")
    .then((text) => {
      if (text?.trim()) state.update({ versionWarning: text });
    })
    // without an answer the page shows no warning, as with an empty one
    .catch(() => undefined);
  const info = commands
    .call("get_system_info")
    .then(({ ramGB: ram, ollamaPorts }) => {
      const size = models.setContextSizeFromRam(ram);
      if (size !== null) {
        state.update({ ramGB: ram });
        console.log(`[Quor] Context window: ${size} tokens (${ram}GB RAM)`);
      }
      if (ollamaPorts.length > 0) state.update({ ollamaPorts });
    })
    .catch((error) => console.error("[Quor] System information unavailable:", errorText(error)));
  await Promise.all([warning, info]);
}

// Command-Option-I (Control-Alt-I) opens the web inspector in the window.
function devtoolsShortcut(commands: Pick<CommandClient, "inShell" | "call">): Stop | void {
  if (typeof window === "undefined" || typeof window.addEventListener !== "function") return;
  const onKey = (event: KeyboardEvent) => {
    if (!commands.inShell || !(event.metaKey || event.ctrlKey) || !event.altKey) return;
    if (event.code !== "KeyI" && event.key.toLowerCase() !== "i") return;
    event.preventDefault();
    commands.call("toggle_devtools").catch((error) => console.error("[Quor] Devtools toggle failed:", errorText(error)));
  };
  window.addEventListener("keydown", onKey);
  return () => window.removeEventListener("keydown", onKey);
}

// Listens for the shell's `event` for the page's life (started once, as the loop of that name).
function listenForPageLife<E extends EventName>(
  loops: Pick<Loops, "startOnce">,
  commands: Pick<CommandClient, "listen">,
  event: E,
  handler: EventHandler<E>,
  what: string,
): void {
  loops.startOnce(event, () => {
    let unlisten: Stop | null = null;
    let closed = false;
    commands
      .listen(event, handler)
      .then((stop) => (closed ? stop() : (unlisten = stop)))
      .catch((error) => console.error(`[Quor] ${what} listener failed:`, errorText(error)));
    return () => {
      closed = true;
      unlisten?.();
    };
  });
}

// The steps every start page has: the system facts in the window (with the shell's word of an
// update, and of the page loaded again after its web process was lost), and the model watch,
// which tests the model the model menu stands on (`chooseModel`).
export function builtInSteps(
  models: Pick<ModelClient, "setContextSizeFromRam" | "isServerOnline" | "testModel">,
  state: PageStateStore,
  chooseModel: () => string | undefined,
  commands: Pick<CommandClient, "call" | "listen">,
  notices: Pick<Notices, "add">,
  now: () => number = () => Date.now(),
): Pick<StartupSteps, "system" | "model-watch"> {
  return {
    system: {
      shell: true,
      run: (loops) => {
        listenForPageLife(loops, commands, "update-available", (event) => state.update({ updateAvailable: event.payload }), "Update");
        listenForPageLife(loops, commands, PAGE_RELOADED_EVENT, (event) => notices.add(pageReloadedNotice(event.payload, now())), "Reload");
        return readSystemFacts(models, state, commands);
      },
    },
    "model-watch": { loop: true, run: () => startModelWatch({ models, state, chooseModel }) },
  };
}

export interface StartPage {
  // Runs the start-up. Running it again (a session change) starts no loop twice.
  run(): Promise<void>;
  // The start page is closing: its subscriptions end and every loop stops.
  close(): void;
  // The names of the loops started in this page life.
  startedLoops(): string[];
}

// The one runner of a composition's steps; its command client says whether the page is inside the window.
export function createStartPage(steps: StartupSteps, secrets: Pick<Secrets, "migrateOutOfStorage">, commands: Pick<CommandClient, "inShell" | "call">): StartPage {
  const loops = createLoops();
  const cleanups: Stop[] = [];
  let running: Promise<void> | null = null;

  async function runStep(name: StartupStepName): Promise<void> {
    const step = steps[name];
    if (!step) return;
    if (step.shell && !commands.inShell) return;
    try {
      if (step.loop) {
        let result: unknown;
        loops.startOnce(name, () => {
          result = step.run(loops);
          return typeof result === "function" ? (result as Stop) : undefined;
        });
        if (result instanceof Promise) await result;
        return;
      }
      const result = step.run(loops);
      if (typeof result === "function") cleanups.push(result);
      else if (result instanceof Promise) await result;
    } catch (error) {
      console.error(`[Quor] Start-up step ${name} failed:`, errorText(error));
    }
  }

  return {
    run() {
      if (running) return running;
      running = (async () => {
        // a failed move leaves the secrets where they were; the next start tries again
        await secrets.migrateOutOfStorage().catch(() => undefined);
        loops.startOnce("devtools-shortcut", () => devtoolsShortcut(commands));
        await runStep("panel");
        const session = runStep("session");
        // At once, without waiting for the session check.
        const immediate = Promise.all(IMMEDIATE_STEPS.map((name) => runStep(name)));
        await session;
        // Started in order; none waits for another.
        const after = Promise.all(AFTER_SESSION_STEPS.map((name) => runStep(name)));
        await Promise.all([immediate, after]);
      })().finally(() => {
        running = null;
      });
      return running;
    },
    close() {
      for (const stop of cleanups.splice(0).reverse()) {
        try {
          stop();
        } catch (error) {
          console.error("[Quor] Clean-up failed:", errorText(error));
        }
      }
      loops.stopAll();
    },
    startedLoops: () => loops.started(),
  };
}
