import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { callCommand, connectionMode, createCommandClient, isShell, listenEvent } from "../../src/lib/bridge";
import { checkTraining, logInteraction, startTraining, trainingStatus } from "../../src/lib/training";
import { platform } from "../../src/lib/platform";
import { browserPage, shellPage } from "../support/page";
import { FakeService } from "../support/fake-service";

describe("outside the window", () => {
  beforeEach(() => browserPage());

  it("fails every command with the no-connection text", async () => {
    expect(isShell()).toBe(false);
    expect(connectionMode()).toBe("unavailable");
    for (const command of ["memory_read", "get_system_info"]) {
      await expect(callCommand(command)).rejects.toThrow(
        `Cannot call ${command} — no connection available. Connect a device in Settings to use Quor remotely.`,
      );
    }
  });

  it("gives the training fallbacks", async () => {
    await expect(logInteraction("a", "b", "local")).resolves.toBeUndefined();
    expect(await checkTraining()).toEqual({ mlxAvailable: false, ollamaRunning: false, exampleCount: 0, minExamples: 30, ready: false });
    expect(await trainingStatus()).toEqual({ lastTrained: "never", adapterCount: 0, logTail: "" });
    await expect(startTraining()).rejects.toThrow(/not running inside the desktop window/);
  });
});

describe("in the window", () => {
  it("invokes the command with its camelCase arguments and resolves to its result", async () => {
    const { bridge } = shellPage({ answers: { memory_read: "notes" } });
    expect(connectionMode()).toBe("shell");
    expect(platform()).toBe("macos");
    expect(await callCommand("memory_read", { maxChars: 10 })).toBe("notes");
    expect(bridge.calls).toEqual([{ name: "memory_read", args: { maxChars: 10 } }]);
  });

  it("rejects with the command's own error text", async () => {
    const { bridge } = shellPage();
    bridge.fail("memory_read", "Query error: disk I/O error");
    const error = await callCommand("memory_read").catch((e: Error) => e);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toBe("Query error: disk I/O error");
    await expect(callCommand("nope")).rejects.toThrow("Command nope not found");
  });

  it("takes the command path for the training client, falling back on failure", async () => {
    const { bridge } = shellPage({ answers: { training_status: { lastTrained: "2025-01-01", adapterCount: 2, logTail: "x" }, training_log_interaction: null } });
    bridge.fail("training_check", "boom");
    await logInteraction("u", "a", "cloud");
    expect(bridge.callsOf("training_log_interaction")[0].args).toEqual({ userMessage: "u", assistantResponse: "a", modelSource: "cloud" });
    expect(await trainingStatus()).toEqual({ lastTrained: "2025-01-01", adapterCount: 2, logTail: "x" });
    expect((await checkTraining()).minExamples).toBe(30);
  });

  it("delivers events with their payload until unsubscribed", async () => {
    const { bridge } = shellPage();
    const seen: unknown[] = [];
    const stop = await listenEvent("imessage://incoming", (e) => seen.push(e.payload));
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
        ok_cmd: [200, { success: true, output: { value: 1 } }],
        failed_cmd: [200, { success: false }],
        denied_cmd: [403, { error: "Device not paired" }],
        broken_cmd: [502, {}],
      };
      const [status, answer] = answers[body.command];
      res.writeHead(status, { "Content-Type": "application/json" }).end(JSON.stringify(answer));
    });
  });
  afterAll(() => service.stop());

  it("posts to the service and maps its answers", async () => {
    browserPage();
    const remote = createCommandClient({ deviceId: "mac-1", accessToken: "tok", serviceBase: service.url });
    expect(remote.mode()).toBe("remote");
    expect(await remote.call("ok_cmd", { a: 1 })).toEqual({ value: 1 });
    const request = service.requests[0];
    expect(request.headers.authorization).toBe("Bearer tok");
    expect(request.body).toMatchObject({ deviceId: "mac-1", command: "ok_cmd", args: { a: 1 } });
    expect((request.body as { requestId: string }).requestId).toMatch(/^[0-9a-f-]{36}$/);
    await expect(remote.call("failed_cmd")).rejects.toThrow("Command failed on device");
    await expect(remote.call("denied_cmd")).rejects.toThrow("Device not paired");
    await expect(remote.call("broken_cmd")).rejects.toThrow("Remote command failed: 502");
    // The page's own commands have no remote device.
    expect(connectionMode()).toBe("unavailable");
  });
});
