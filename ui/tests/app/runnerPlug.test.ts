// The start page's steps for the background workers: the autonomous runner starts at once in the
// window, the observer and the auto-reply engine after the session check, each once per page
// life, with the observer and the monitor switched on only when the user left them on.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { builtInSteps, createStartPage, type StartPage } from "../../src/app/startPage";
import { pageRunner, plugRunner, runnerSeams, type RunnerPlugDeps } from "../../src/app/runnerPlug";
import type { Runner } from "../../src/features/autonomous";
import { until } from "../support/fake-service";
import { inShell, modelsAt, outsideShell, type Handed } from "../support/page-env";
import { createModelRoles, type ModelRoles } from "../../src/lib/tiers";
import { createPageState } from "../../src/lib/pageState";
import { createNotices } from "../../src/lib/notices";
import { createObservations } from "../../src/lib/observations";
import { createSelfDirected } from "../../src/lib/selfDirected";
import { createSecrets } from "../../src/lib/secrets";
import { createCommands } from "../../src/lib/commands";
import { createIMessage } from "../../src/lib/imessage";
import { systemInfo } from "../support/window-answers";

const answers = {
  check_ollama_warning: "",
  get_system_info: systemInfo({ ramGB: 16, ollamaPorts: [11434] }),
  autonomous_get_queue: [],
  observer_recent: [],
  observer_start: "Observer started",
  imessage_monitor_start: "Monitor started",
  autonomous_queue_task: "00000000000000ab",
};

function chat() {
  return { snapshot: () => ({ loopTasks: [] }) as never, update: vi.fn() };
}

// The test's page (its client and storage), its model roles and the page's runner over it.
let handed: Pick<Handed, "client" | "storage">;
let roles: ModelRoles;
let runner: Runner;
const runnerRunning = () => runner.runnerRunning();
function open<P extends Pick<Handed, "client" | "storage">>(next: P): P {
  handed = next;
  roles = createModelRoles(next.storage);
  runner = pageRunner(modelsAt(), createPageState(11434), next.client, roles);
  return next;
}

// A start page with the built-in steps, an empty session check and the workers' steps.
let page: StartPage | undefined;
function plugRunnerPage(chat: RunnerPlugDeps["chat"]): StartPage {
  const models = modelsAt();
  const { client, storage } = handed;
  page = createStartPage({
    ...builtInSteps(models, createPageState(11434), () => undefined, client, createNotices()),
    session: { run: () => undefined },
    ...plugRunner({
      chat,
      runner,
      models,
      notices: createNotices(),
      observations: createObservations(storage),
      selfDirected: createSelfDirected(storage),
      commands: client,
      storage,
      wrappers: createCommands(client),
      imessage: createIMessage(client, storage),
      roles,
    }).steps,
  }, createSecrets(client, storage), client);
  return page;
}

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(() => {
  page?.close();
  vi.restoreAllMocks();
});

describe("background workers at start-up", () => {
  it.each([
    ["left on", "true", 1],
    ["left off", "false", 0],
  ])("in the window with observer and monitor %s", async (_name, flag, started) => {
    const { bridge, memory: storage } = open(inShell({ answers }));
    storage.setItem("quor_observer_enabled", flag);
    storage.setItem("quor_imessage_enabled", flag);
    const start = plugRunnerPage(chat());
    await start.run();
    await start.run(); // a session change runs it again: nothing starts twice
    expect(runnerRunning()).toBe(true);
    await until(() => bridge.callsOf("autonomous_get_queue").length === 1);
    expect(bridge.listenerCount("observer://glance")).toBe(1);
    expect(bridge.listenerCount("imessage://incoming")).toBe(1);
    expect(bridge.callsOf("observer_start")).toHaveLength(started);
    expect(bridge.callsOf("imessage_monitor_start")).toHaveLength(started);
    expect(console.log).toHaveBeenCalledWith("[Quor Autonomous] Session started");
    start.close();
    expect(runnerRunning()).toBe(false);
    expect(console.log).toHaveBeenCalledWith("[Quor Autonomous] Session stopped");
  });

  it("outside the window starts none of them", async () => {
    const { memory: storage } = open(outsideShell());
    storage.setItem("quor_observer_enabled", "true");
    storage.setItem("quor_imessage_enabled", "true");
    await plugRunnerPage(chat()).run();
    expect(runnerRunning()).toBe(false);
  });

  it("queues the chat's loop goals through the runner", async () => {
    const { bridge } = open(inShell({ answers }));
    expect(await runnerSeams(runner).queueTask!("Plan my week")).toBe("00000000000000ab");
    expect(bridge.callsOf("autonomous_queue_task")[0].args).toMatchObject({ goal: "Plan my week", maxSteps: 50, priority: 5 });
  });
});
