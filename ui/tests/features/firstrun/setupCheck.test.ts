// The model-server set-up check against scripted server answers: the version table, the crash
// test chat and its flag, the start of an installed server, and where a first download ends.
import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterFirstPull, installFailure, parseVersion, runSetupCheck, versionVerdict, type SetupDeps } from "../../../src/features/firstrun";
import { scriptedCommands, type CommandScript } from "../../support/scripted-commands";
import { systemInfo } from "../../support/window-answers";

type Answer = { status?: number; body?: unknown } | "refused";

interface Script {
  tags?: Answer | Answer[];
  version?: Answer;
  chat?: Answer;
  shell?: boolean;
  commands?: CommandScript;
}

function fakeServer(script: Script) {
  const requests: { path: string; body?: unknown }[] = [];
  const { command, calls: commands } = scriptedCommands(script.commands);
  const tags = Array.isArray(script.tags) ? [...script.tags] : null;
  const respond = (answer: Answer | undefined): Response => {
    if (answer === "refused" || answer === undefined) throw new TypeError("Failed to fetch");
    const body = typeof answer.body === "string" ? answer.body : JSON.stringify(answer.body ?? {});
    return new Response(body, { status: answer.status ?? 200 });
  };
  const deps: SetupDeps = {
    shell: () => script.shell ?? true,
    sleep: async () => undefined,
    request: async (path, init) => {
      requests.push({ path, body: init?.body ? JSON.parse(String(init.body)) : undefined });
      if (path === "/api/tags") return respond(tags ? (tags.length > 1 ? tags.shift() : tags[0]) : (script.tags as Answer));
      if (path === "/api/version") return respond(script.version);
      if (path === "/api/chat") return respond(script.chat);
      throw new TypeError("unexpected " + path);
    },
    pull: async () => {
      throw new Error("the check downloads nothing");
    },
    command,
  };
  return { deps, requests, commands };
}

const withModels = { body: { models: [{ name: "gemma4:e4b" }] } };
const noModels = { body: { models: [] } };
const version = (v: string) => ({ body: { version: v } });

// The table the backend's version check reads too.
const VERSION_CASES = (
  JSON.parse(readFileSync(fileURLToPath(new URL("../../../../tests/main/ollama_version_cases.json", import.meta.url)), "utf8")) as {
    cases: { version: string; verdict: string }[];
  }
).cases;

describe("version rules", () => {
  it("the shared table holds -rc forms", () => {
    expect(VERSION_CASES.some((c) => c.version.includes("-rc"))).toBe(true);
  });

  it.each(VERSION_CASES.map((c) => [c.version, c.verdict]))("%j is %s", (v, verdict) => {
    expect(versionVerdict(v)).toBe(verdict);
  });

  it("reads missing and unreadable parts as 0", () => {
    expect(parseVersion("0.20")).toEqual([0, 20, 0]);
    expect(parseVersion("abc")).toEqual([0, 0, 0]);
  });
});

describe("the set-up check", () => {
  it.each([
    ["0.20.3", "ready", undefined],
    ["0.20.2", "outdated", "Ollama 0.20.2 is too old. Quor requires 0.20.3 or newer."],
    ["0.19.9", "outdated", "Ollama 0.19.9 is too old. Quor requires 0.20.3 or newer."],
    ["0.21.0", "ready", undefined],
  ])("version %s ends %s", async (v, state, warning) => {
    const { deps, requests, commands } = fakeServer({ tags: withModels, version: version(v) });
    expect(await runSetupCheck(deps)).toEqual(warning ? { state, warning } : { state });
    // Outside the crash range neither the chip nor a test chat is asked about.
    expect(requests.map((r) => r.path)).not.toContain("/api/chat");
    expect(commands).toEqual([]);
  });

  it("0.20.4 on a strict-Metal chip is crashing without a test chat", async () => {
    const { deps, requests } = fakeServer({
      tags: withModels,
      version: version("0.20.4"),
      commands: { get_system_info: systemInfo({ metalStrict: true, chipGen: "M5" }) },
    });
    expect(await runSetupCheck(deps)).toEqual({
      state: "crashing",
      warning: "Ollama 0.20.4 crashes on your M5 Mac (Metal 4 bug). Local models will auto-fallback to cloud. Fix it with one click below.",
    });
    expect(requests.map((r) => r.path)).not.toContain("/api/chat");
  });

  it("a test chat answering 500 flags the crash with the first 100 characters of its body", async () => {
    const body = "model runner crashed " + "x".repeat(200);
    const { deps, requests, commands } = fakeServer({
      tags: withModels,
      version: version("0.20.5"),
      chat: { status: 500, body },
      commands: { get_system_info: systemInfo({ metalStrict: false, chipGen: "M2" }), flag_ollama_crash: "unknown|unknown|crash:" },
    });
    const result = await runSetupCheck(deps);
    expect(result.state).toBe("crashing");
    expect(result.warning).toBe("Ollama 0.20.5 is crashing when loading models on your Mac. This is a known issue. Downgrade to 0.20.3 to fix it.");
    expect(commands.find((c) => c.name === "flag_ollama_crash")?.args).toEqual({ errorHint: "500:" + body.slice(0, 100) });
    expect(requests.find((r) => r.path === "/api/chat")?.body).toEqual({
      model: "gemma4:e4b",
      messages: [{ role: "user", content: "hi" }],
      stream: false,
      options: { num_ctx: 2048, num_predict: 1 },
    });
  });

  it("a body naming a failed model load is a crash too; a failing flag does not stop the check", async () => {
    const { deps } = fakeServer({
      tags: withModels,
      version: version("0.20.4"),
      chat: { status: 400, body: "error: model failed to load" },
      commands: { get_system_info: systemInfo({ metalStrict: false }) },
    });
    expect((await runSetupCheck(deps)).state).toBe("crashing");
  });

  it.each([
    ["a 404 test chat (model not there)", { status: 404, body: "model not found" } as Answer, withModels, "ready"],
    ["a test chat that cannot connect", "refused" as Answer, withModels, "ready"],
    ["no models", { status: 200, body: {} } as Answer, noModels, "installed_no_model"],
  ])("%s is no crash: the check goes on to the model list", async (_name, chat, tags, state) => {
    const { deps } = fakeServer({ tags, version: version("0.20.4"), chat, commands: { get_system_info: systemInfo({ metalStrict: false }) } });
    expect((await runSetupCheck(deps)).state).toBe(state);
  });

  it("a failing version request is ignored", async () => {
    const { deps } = fakeServer({ tags: noModels, version: "refused" });
    expect(await runSetupCheck(deps)).toEqual({ state: "installed_no_model" });
  });

  it("an HTTP failure of the model list is not installed", async () => {
    const { deps } = fakeServer({ tags: { status: 503 } });
    expect(await runSetupCheck(deps)).toEqual({ state: "not_installed" });
  });

  it("a server that does not answer outside the window is not installed, without scripts", async () => {
    const { deps, commands } = fakeServer({ tags: "refused", shell: false });
    expect(await runSetupCheck(deps)).toEqual({ state: "not_installed" });
    expect(commands).toEqual([]);
  });

  it("in the window an installed server is started and the check runs again once it answers", async () => {
    const { deps, commands } = fakeServer({
      tags: ["refused", "refused", "refused", withModels],
      version: version("0.20.3"),
      commands: { script_applescript: (args) => (args?.code.includes("test -d") ? "yes\n" : "") },
    });
    expect(await runSetupCheck(deps)).toEqual({ state: "ready" });
    expect(commands.map((c) => c.args?.code)).toEqual([
      'do shell script "test -d /Applications/Ollama.app && echo yes || echo no"',
      'do shell script "open -a Ollama"',
    ]);
  });

  it("an installed server that never answers gives up after ten tries", async () => {
    const { deps, requests } = fakeServer({ tags: "refused", commands: { script_applescript: "yes" } });
    expect(await runSetupCheck(deps)).toEqual({
      state: "not_installed",
      error: "Ollama is installed but could not start. Try opening it manually from your Applications folder.",
    });
    expect(requests.filter((r) => r.path === "/api/tags")).toHaveLength(11);
  });

  it("no application (or a failing script) is not installed", async () => {
    for (const commands of [{ script_applescript: "no" }, {}]) {
      const { deps } = fakeServer({ tags: "refused", commands });
      expect(await runSetupCheck(deps)).toEqual({ state: "not_installed" });
    }
  });
});

describe("where the first download ends", () => {
  it.each([
    [{ kind: "success" } as const, { state: "ready" }],
    [{ kind: "ended" } as const, { state: "ready" }],
    [{ kind: "error", message: "pull model manifest: file does not exist" } as const, { state: "installed_no_model", error: "Download failed. Check your internet connection." }],
    [{ kind: "network", message: "Failed to fetch" } as const, { state: "installed_no_model", error: "Download failed. Check your internet connection." }],
    [{ kind: "http", status: 500 } as const, { state: "installed_no_model", error: "Failed to pull model. Is Ollama running?" }],
    [{ kind: "aborted" } as const, { state: "installed_no_model" }],
  ])("%o", (outcome, next) => {
    expect(afterFirstPull(outcome)).toEqual(next);
  });
});

// The repair's failure as the backend words it: "Downgrade failed:", the script's standard output
// and its standard error; the user reads one line with the failing step's own last words.
describe("why the install failed", () => {
  it.each([
    ["a download that cannot reach the host", "Downgrade failed:\nDownloading Ollama 0.20.3...\n\ncurl: (6) Could not resolve host: github.com\n", "Install failed: curl: (6) Could not resolve host: github.com"],
    [
      "an archive that fails the Gatekeeper assessment",
      "Downgrade failed:\nDownloading Ollama 0.20.3...\nExtracting...\n\n/tmp/q/Ollama.app: rejected\nsource=no usable signature\nOllama.app failed the Gatekeeper assessment\n",
      "Install failed: Ollama.app failed the Gatekeeper assessment",
    ],
    ["a step that failed without a word", "Downgrade failed:\nDownloading Ollama 0.20.3...\nExtracting...\n\n", 'Install failed: "Extracting" did not finish'],
    ["lines ended by CR LF", "Downgrade failed:\r\nDownloading Ollama 0.20.3...\r\n\r\nunzip: cannot find zipfile directory\r\n", "Install failed: unzip: cannot find zipfile directory"],
    ["a script that could not start", "Failed to run downgrade script: No such file or directory", "Install failed: the install script could not start: No such file or directory"],
    ["a failure of the call itself", "Command downgrade_ollama not found", "Install failed: Command downgrade_ollama not found"],
    ["an empty failure", "Downgrade failed:\n\n", "Install failed: the install script gave no reason"],
  ])("%s", (_, error, shown) => {
    expect(installFailure(error)).toBe(shown);
  });
});
