import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { createCommandClient } from "../../src/lib/bridge";
import { createTraining } from "../../src/lib/training";
import { platform } from "../../src/lib/platform";
import { FakeService } from "../support/fake-service";
import { createFakeBridge } from "../support/fake-bridge.js";

describe("outside the window", () => {
  it("fails every command with the no-connection text", async () => {
    const client = createCommandClient(undefined);
    expect(client.inShell).toBe(false);
    expect(client.mode()).toBe("unavailable");
    for (const command of ["memory_read", "get_system_info"] as const) {
      await expect(client.call(command)).rejects.toThrow(
        `Cannot call ${command} — no connection available. Connect a device in Settings to use Quor remotely.`,
      );
    }
  });

  it("gives the training fallbacks", async () => {
    const { logInteraction, checkTraining, trainingStatus, startTraining } = createTraining(createCommandClient(undefined));
    await expect(logInteraction("a", "b", "local")).resolves.toBeUndefined();
    expect(await checkTraining()).toEqual({ mlxAvailable: false, ollamaRunning: false, exampleCount: 0, minExamples: 30, ready: false });
    expect(await trainingStatus()).toEqual({ lastTrained: "never", adapterCount: 0, logTail: "" });
    await expect(startTraining()).rejects.toThrow(/not running inside the desktop window/);
  });
});

describe("in the window", () => {
  it("invokes the command with its camelCase arguments and resolves to its result", async () => {
    const { shell, bridge } = createFakeBridge({ answers: { memory_read: { notes: ["a note"] } } });
    const client = createCommandClient(shell);
    expect(platform(client.inShell)).toBe("macos");
    expect(client.inShell).toBe(true);
    expect(client.mode()).toBe("shell");
    expect(await client.call("memory_read", { category: "notes" })).toEqual({ notes: ["a note"] });
    expect(bridge.calls).toEqual([{ name: "memory_read", args: { category: "notes" } }]);
  });

  it("rejects with the command's own error text", async () => {
    const { shell, bridge } = createFakeBridge();
    const client = createCommandClient(shell);
    bridge.fail("memory_read", "Query error: disk I/O error");
    const error = await client.call("memory_read").catch((e: Error) => e);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toBe("Query error: disk I/O error");
    // A name the table has no row for reaches the shell only past the type check.
    await expect(client.call(...(["nope"] as unknown as ["get_system_info"]))).rejects.toThrow("Command nope not found");
  });

  it("hands a plug-in operation to the shell as it answers it, and has none outside the window", async () => {
    const { shell, bridge } = createFakeBridge({ secrets: { cloud_api_key: "k" } });
    const client = createCommandClient(shell);
    expect(await client.plugin("plugin:secrets|get", { key: "cloud_api_key" })).toBe("k");
    bridge.fail("plugin:secrets|set", "Secret service unavailable");
    await expect(client.plugin("plugin:secrets|set", { key: "a", value: "b" })).rejects.toBe("Secret service unavailable");
    expect(createCommandClient(undefined).plugin("plugin:secrets|get", { key: "cloud_api_key" })).toBeUndefined();
  });

  it("takes the command path for the training client, falling back on failure", async () => {
    const { shell, bridge } = createFakeBridge({ answers: { training_status: { lastTrained: "2025-01-01", adapterCount: 2, logTail: "x" }, training_log_interaction: "logged" } });
    const { logInteraction, checkTraining, trainingStatus } = createTraining(createCommandClient(shell));
    bridge.fail("training_check", "boom");
    await logInteraction("u", "a", "cloud");
    expect(bridge.callsOf("training_log_interaction")[0].args).toEqual({ userMessage: "u", assistantResponse: "a", modelSource: "cloud" });
    expect(await trainingStatus()).toEqual({ lastTrained: "2025-01-01", adapterCount: 2, logTail: "x" });
    expect((await checkTraining()).minExamples).toBe(30);
  });

  it("delivers events with their payload until unsubscribed", async () => {
    const { shell, bridge } = createFakeBridge();
    const seen: unknown[] = [];
    const stop = await createCommandClient(shell).listen("imessage://incoming", (e) => seen.push(e.payload));
    bridge.emit("imessage://incoming", { text: "hi" });
    stop();
    bridge.emit("imessage://incoming", { text: "again" });
    expect(seen).toEqual([{ text: "hi" }]);
  });
});

describe("remote mode", () => {
  let service: FakeService;
  beforeAll(async () => {
    service = await new FakeService().start();
    service.routes.set("/api/device/command", (request, res) => {
      const body = request.body as { command: string };
      const answers: Record<string, [number, unknown]> = {
        memory_read: [200, { success: true, output: { habits: ["early riser"] } }],
        // Another build's answers: a field renamed, a field of another type, one field added.
        system_battery: [200, { success: true, output: { report: "80%" } }],
        wifi_status: [200, { success: true, output: { network: 7 } }],
        spotify_now_playing: [200, { success: true, output: { track: "Song", artist: "Band" } }],
        memory_get_learnings: [200, { success: true, output: [{ category: "notes", content: "c", timestamp: "t", type: "save" }, { category: "notes" }] }],
        get_system_info: [200, { success: false }],
        relay_status: [403, { error: "Device not paired" }],
        disk_space: [502, {}],
      };
      const [status, answer] = answers[body.command];
      res.writeHead(status, { "Content-Type": "application/json" }).end(JSON.stringify(answer));
    });
  });
  afterAll(() => service.stop());

  it("posts to the service and maps its answers", async () => {
    const remote = createCommandClient(undefined, { deviceId: "mac-1", accessToken: "tok", serviceBase: service.url });
    expect(remote.mode()).toBe("remote");
    expect(remote.inShell).toBe(false);
    expect(await remote.call("memory_read", { category: "habits" })).toEqual({ habits: ["early riser"] });
    const request = service.requests[0];
    expect(request.headers.authorization).toBe("Bearer tok");
    expect(request.body).toMatchObject({ deviceId: "mac-1", command: "memory_read", args: { category: "habits" } });
    expect((request.body as { requestId: string }).requestId).toMatch(/^[0-9a-f-]{36}$/);
    await expect(remote.call("get_system_info")).rejects.toThrow("Command failed on device");
    await expect(remote.call("relay_status")).rejects.toThrow("Device not paired");
    await expect(remote.call("disk_space")).rejects.toThrow("Remote command failed: 502");
    // The page's own commands have no remote device.
    expect(createCommandClient(undefined).mode()).toBe("unavailable");
  });

  it("refuses an answer of another shape than the command's, and keeps fields it does not read", async () => {
    const remote = createCommandClient(undefined, { deviceId: "mac-1", accessToken: "tok", serviceBase: service.url });
    for (const command of ["system_battery", "wifi_status", "memory_get_learnings"] as const) {
      await expect(remote.call(command)).rejects.toThrow(`The device answered ${command} in a form this version of Quor does not read`);
    }
    expect(await remote.call("spotify_now_playing")).toEqual({ track: "Song", artist: "Band" });
  });
});
