// Plugs the in-page background workers into the start page: the autonomous runner (the chat's
// loop mode queues into it and shows its tasks), the observer client (its indicator and toasts
// are view slots) and the auto-reply engine; each starts at its own start-up step.
import { createElement } from "react";
import { asIncoming, autoReplyStarter } from "../features/autoreply";
import { createAutonomousApi, createRunner, makeStepFunction, type Runner, type RunnerEvent } from "../features/autonomous";
import type { ChatController, ChatSeams, ViewSlots } from "../features/chat";
import {
  createObserverApi,
  createObserverSwitch,
  createToasts,
  describeGlance,
  ObserverClient,
  ObserverIndicator,
  observerStarter,
  Toasts,
  type ToastStack,
} from "../features/observer";
import type { CommandClient } from "../lib/commandClient";
import type { Commands } from "../lib/commands";
import { errorText } from "../lib/errors";
import type { IMessage } from "../lib/imessage";
import type { Notices } from "../lib/notices";
import type { Observations } from "../lib/observations";
import type { ModelClient } from "../lib/ollama";
import type { PageStateStore } from "../lib/pageState";
import type { SelfDirected } from "../lib/selfDirected";
import type { ModelRoles } from "../lib/tiers";
import { STORAGE_KEYS, type PageStorage } from "../lib/storage";
import type { StartupSteps } from "./startPage";

// The page's one autonomous runner: it works with the chat's model step.
export function pageRunner(models: Pick<ModelClient, "chatText" | "address">, state: Pick<PageStateStore, "get">, commands: CommandClient, roles: Pick<ModelRoles, "tierForRole">): Runner {
  const step = makeStepFunction(
    (messages, options) => models.chatText(messages, options),
    models.address.balancedPort,
    () => state.get().ollamaPorts,
    roles,
  );
  return createRunner({ step: () => step, now: () => Date.now(), api: createAutonomousApi(commands) });
}

export function runnerSeams(runner: Pick<Runner, "queueTask">): Pick<ChatSeams, "queueTask"> {
  return { queueTask: (goal) => runner.queueTask(goal) };
}

// The chat's task rows follow the runner's events; rows the chat never queued stay unknown to it.
export function followRunner(chat: Pick<ChatController, "snapshot" | "update">, notices: Pick<Notices, "add">, event: RunnerEvent): void {
  const rows = chat.snapshot().loopTasks;
  const change = (status: string, extra: Record<string, unknown> = {}) =>
    chat.update({ loopTasks: rows.map((row) => (row.id === event.taskId ? { ...row, status, ...extra } : row)) });
  if (event.type === "step") change("running", { step_count: event.step });
  else if (event.type === "complete") {
    change("done", { result: event.result });
    notices.add({
      id: "autonomous-" + event.taskId,
      title: "Autonomous task complete",
      body: event.result.slice(0, 120),
      emoji: "✓",
      priority: "medium",
      timestamp: new Date(),
    });
  } else if (event.type === "failed") change("failed", { result: event.reason });
}

// Each suggestion the observer lets through becomes a toast (and each suggestion toast that ends
// counts towards the observer's limit: see `createToasts` below).
export function showSuggestions(client: ObserverClient, toasts: ToastStack): () => void {
  return client.subscribeSuggestions((s) => toasts.raise(s.suggestion, "suggestion"));
}

export interface RunnerPlug {
  slots: Pick<ViewSlots, "ObserverIndicator" | "Toasts">;
  steps: StartupSteps;
}

export interface RunnerPlugDeps {
  chat: Pick<ChatController, "snapshot" | "update">;
  runner: Runner;
  models: ModelClient;
  notices: Notices;
  observations: Observations;
  selfDirected: Pick<SelfDirected, "on">;
  commands: CommandClient;
  storage: PageStorage;
  wrappers: Commands;
  imessage: IMessage;
  roles: Pick<ModelRoles, "tierForRole">;
}

export function plugRunner({ chat, runner, models, notices, observations, selfDirected, commands, storage, wrappers, imessage, roles }: RunnerPlugDeps): RunnerPlug {
  const initAutoReply = autoReplyStarter((prompt, options) => models.generate(prompt, options), notices, { wrappers, imessage, roles });
  const observerApi = createObserverApi(commands);
  const observerSwitch = createObserverSwitch(observerApi, storage);
  const observer = new ObserverClient({ describe: (glance) => describeGlance(models, roles, glance), observations, now: () => Date.now(), api: observerApi });
  const toasts = createToasts(() => observer.suggestionDismissed());
  const initObserver = observerStarter(observerApi);
  const slots = {
    ObserverIndicator: () => createElement(ObserverIndicator, { observations, observer: observerSwitch }),
    Toasts: () => createElement(Toasts, { toasts }),
  };
  const steps: StartupSteps = {
    autonomous: {
      shell: true,
      loop: true,
      run: () => {
        // Read once as the page opens; the loop runs queued goals the same either way.
        selfDirected.on();
        let unsubscribe: (() => void) | null = null;
        void runner.onRunnerEvent((event) => followRunner(chat, notices, event)).then((stop) => (unsubscribe = stop));
        const stop = runner.startRunner();
        return () => {
          stop();
          unsubscribe?.();
        };
      },
    },

    observer: {
      loop: true,
      run: async () => {
        const client = await initObserver(observer);
        if (!client) return;
        showSuggestions(client, toasts);
        if (storage.readFlag(STORAGE_KEYS.observerEnabled)) {
          await observerSwitch.start().catch((error) => console.error("[Quor Observer] Start failed:", errorText(error)));
        }
      },
    },

    imessage: {
      shell: true,
      loop: true,
      run: async () => {
        await initAutoReply((handle) =>
          commands.listen("imessage://incoming", (event) => {
            const message = asIncoming(event.payload);
            if (message) handle(message);
          }),
        );
        if (imessage.imessageEnabled()) {
          await imessage.startMonitor().catch((error) => console.error("[Quor iMessage] Monitor start failed:", errorText(error)));
        }
      },
    },
  };
  return { slots, steps };
}
