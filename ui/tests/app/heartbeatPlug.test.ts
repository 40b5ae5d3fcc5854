// The watchers in the start page's start-up: started once in the window, not at all outside it,
// their findings and alerts shown as chat notices, stopped when the page closes.
process.env.TZ = "Europe/London";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { heartbeatSteps } from "../../src/app/heartbeatPlug";
import { createStartPage, type StartPage } from "../../src/app/startPage";
import { createHeartbeat } from "../../src/features/heartbeat";
import { createDating } from "../../src/features/dating";
import { createProactiveAlerts } from "../../src/features/proactive";
import { createSelfHeal, createSelfHealApi } from "../../src/features/selfheal";
import { createCommands } from "../../src/lib/commands";
import { createNotices } from "../../src/lib/notices";
import { MemoryStorage } from "../support/memory-storage";
import { inShell, modelsAt, outsideShell, type Handed } from "../support/page-env";
import { createModelRoles } from "../../src/lib/tiers";
import { testServiceClient } from "../support/service-client";
import { createSecrets } from "../../src/lib/secrets";
import { createStorage } from "../../src/lib/storage";

// The page's notices, new for each test.
let board = createNotices();

const MIN = 60_000;
const answers = {
  imessage_read: [],
  calendar_today: "No events today",
  system_battery: { raw: "-InternalBattery-0 (id=4653155)\t9%; discharging; 0:20 remaining" },
  idle_seconds: 1,
  notify: "notified",
  tool_run_command: "",
};

// A start page with the watchers' steps alone: the built-in model watch and system facts are not
// what this test is about.
let page: StartPage | undefined;
function plug({ client, storage }: Pick<Handed, "client" | "storage">): StartPage {
  page = createStartPage(
    heartbeatSteps({
      heartbeat: createHeartbeat({ models: modelsAt(), wrappers: createCommands(client), storage, roles: createModelRoles(storage) }),
      alerts: createProactiveAlerts({ wrappers: createCommands(client), dating: createDating(testServiceClient("http://127.0.0.1:9"), createStorage(new MemoryStorage())), accessToken: async () => null, observations: () => [] }),
      selfHeal: createSelfHeal(createSelfHealApi(client)),
    }, board),
    createSecrets(client, storage),
    client,
  );
  return page;
}

let log: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  board = createNotices();
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 16, 13, 0, 0));
  log = vi.spyOn(console, "log").mockImplementation(() => undefined);
});
afterEach(() => {
  page?.close();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the watchers in the start-up", () => {
  it("start once in the window and turn findings and alerts into notices", async () => {
    const shell = inShell({ answers });
    const { bridge } = shell;
    const start = plug(shell);
    await start.run();
    await start.run(); // a session change runs the start-up again
    const started = log.mock.calls.map((c) => String(c[0])).filter((line) => /^\[Quor (Proactive|Heartbeat)\] Started/.test(line));
    expect(started).toEqual(["[Quor Proactive] Started", "[Quor Heartbeat] Started (15-minute interval)"]);
    expect(bridge.callsOf("tool_run_command")[0]!.args).toEqual({ command: "echo $HOME" });

    await vi.advanceTimersByTimeAsync(30_000);
    // one alert round and one heartbeat tick, each once
    expect(bridge.callsOf("system_battery")).toHaveLength(2);
    expect(bridge.callsOf("notify")).toEqual([{ name: "notify", args: { title: "Battery critical", body: "9% remaining. Plug in soon or I'll pause to save power." } }]);
    expect(board.current().map((n) => [n.title, n.priority]).sort()).toEqual([
      ["Battery Watch", "high"],
      ["Battery critical", "urgent"],
    ]);

    start.close();
    const calls = bridge.calls.length;
    await vi.advanceTimersByTimeAsync(60 * MIN);
    expect(bridge.calls.length).toBe(calls);
  });

  it("start nothing outside the window", async () => {
    await plug(outsideShell()).run();
    await vi.advanceTimersByTimeAsync(60 * MIN);
    expect(log).not.toHaveBeenCalledWith("[Quor Proactive] Started");
    expect(log).not.toHaveBeenCalledWith("[Quor Heartbeat] Started (15-minute interval)");
    expect(board.current()).toEqual([]);
  });
});
