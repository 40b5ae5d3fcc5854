// @vitest-environment happy-dom
// The set-up screen's operations without its markup: one check per opening, the first model's
// download and where it ends, the small model that follows, the repair, and Escape.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useSetup, type SetupDeps } from "../../../src/features/firstrun";
import { fakeModelServer } from "../../support/model-fetch";
import { probeHook, settle, type HookProbe } from "../../support/hook";
import { modelsAt } from "../../support/page-env";
import { scriptedCommands } from "../../support/scripted-commands";

// The first model's download goes through a model client of this address, to the test's fetch.
const downloads = modelsAt("http://127.0.0.1:5555");

// A server answering the check: its version and its model list (null: the list is refused).
function serverDeps(version: string, models: string[] | null, command: SetupDeps["command"] = scriptedCommands().command) {
  const requests: { url: string; body: unknown }[] = [];
  const deps: SetupDeps = {
    shell: () => false,
    sleep: async () => undefined,
    request: async (path, init) => {
      const url = "http://server" + path;
      requests.push({ url, body: init?.body ? JSON.parse(String(init.body)) : undefined });
      if (url.endsWith("/api/version")) return new Response(JSON.stringify({ version }));
      if (url.endsWith("/api/tags")) return models ? new Response(JSON.stringify({ models: models.map((name) => ({ name })) })) : new Response("", { status: 404 });
      return new Response("{}");
    },
    pull: (name, options) => downloads.pullModelStream(name, options),
    command,
  };
  return { deps, requests };
}

describe("useSetup", () => {
  let screen: HookProbe<ReturnType<typeof useSetup>>;
  let onReady: ReturnType<typeof vi.fn>;
  let models: ReturnType<typeof fakeModelServer>;
  const open = async (deps: SetupDeps) => {
    screen = probeHook(() => useSetup(onReady, deps));
    await settle();
  };
  beforeEach(() => {
    onReady = vi.fn();
    models = fakeModelServer([]);
    vi.stubGlobal("fetch", models.fetch);
  });
  afterEach(() => {
    screen?.unmount();
    vi.unstubAllGlobals();
  });

  it.each([
    ["a usable server with a model", "0.20.3", ["gemma4:e4b"], "ready", ""],
    ["a usable server without a model", "0.20.3", [], "installed_no_model", ""],
    ["a server too old", "0.19.0", ["gemma4:e4b"], "outdated", "Ollama 0.19.0 is too old. Quor requires 0.20.3 or newer."],
    ["no server outside the window", "0.20.3", null, "not_installed", ""],
  ] as const)("checks once when it opens: %s is %s", async (_, version, list, state, warning) => {
    const { deps, requests } = serverDeps(version, list ? [...list] : null);
    await open(deps);
    expect(screen.current.state).toBe(state);
    expect(screen.current.warning).toBe(warning);
    expect(onReady).toHaveBeenCalledTimes(state === "ready" ? 1 : 0);
    expect(requests.filter((r) => r.url.endsWith("/api/tags"))).toHaveLength(1);
  });

  it("a finished download is ready and asks for the small model in the background", async () => {
    const { deps, requests } = serverDeps("0.20.3", []);
    await open(deps);
    let pull: Promise<void> = Promise.resolve();
    act(() => {
      pull = screen.current.download();
    });
    expect(screen.current).toMatchObject({ state: "pulling", status: "Starting download...", percent: 0 });
    await settle();
    expect(models.pulls.map((p) => p.name)).toEqual(["gemma4:e4b"]);
    models.pulls[0].push({ status: "pulling layer", completed: 3, total: 4 });
    await settle();
    expect(screen.current).toMatchObject({ status: "pulling layer", percent: 75 });
    models.pulls[0].push({ status: "success" });
    await act(async () => pull);
    expect(screen.current.state).toBe("ready");
    expect(onReady).toHaveBeenCalledOnce();
    expect(requests.filter((r) => r.url === "http://server/api/pull").map((r) => r.body)).toEqual([{ name: "gemma4:e2b", stream: false }]);
  });

  it("a failed download goes back to the download offer with its error; a cancelled one without", async () => {
    const { deps, requests } = serverDeps("0.20.3", []);
    await open(deps);
    let pull: Promise<void> = Promise.resolve();
    act(() => {
      pull = screen.current.download();
    });
    await settle();
    models.pulls[0].push({ error: "max retries exceeded" });
    await act(async () => pull);
    expect(screen.current).toMatchObject({ state: "installed_no_model", error: "Download failed. Check your internet connection." });

    act(() => {
      pull = screen.current.download();
    });
    expect(screen.current.error).toBe("");
    await settle();
    act(() => screen.current.cancel());
    await act(async () => pull);
    expect(models.pulls[1].aborted()).toBe(true);
    expect(screen.current).toMatchObject({ state: "installed_no_model", error: "" });
    expect(onReady).not.toHaveBeenCalled();
    expect(requests.some((r) => r.url.endsWith("/api/pull"))).toBe(false);
  });

  it("closing the screen aborts a running download", async () => {
    await open(serverDeps("0.20.3", []).deps);
    act(() => void screen.current.download());
    await settle();
    screen.unmount();
    expect(models.pulls[0].aborted()).toBe(true);
  });

  it("Escape skips to the chat, except while a download runs", async () => {
    await open(serverDeps("0.20.3", []).deps);
    act(() => void screen.current.download());
    await settle();
    act(() => screen.current.escape());
    expect(onReady).not.toHaveBeenCalled();
    act(() => screen.current.cancel());
    await settle();
    act(() => screen.current.escape());
    expect(onReady).toHaveBeenCalledOnce();
    expect(screen.current.state).toBe("ready");
  });

  it("a failed repair says so and how to go on; a repair checks again and is ready", async () => {
    vi.useFakeTimers();
    try {
      let version = "0.19.0";
      const repairs = [() => Promise.reject(new Error("no network")), async () => ((version = "0.20.3"), "Installed")];
      const { deps } = serverDeps("", ["gemma4:e4b"], scriptedCommands({ downgrade_ollama: () => repairs.shift()!() }).command);
      const requestCheck = deps.request;
      deps.request = async (path, init) => (path.endsWith("/api/version") ? new Response(JSON.stringify({ version })) : requestCheck(path, init));
      screen = probeHook(() => useSetup(onReady, deps));
      await act(async () => vi.advanceTimersByTimeAsync(0));
      expect(screen.current.state).toBe("outdated");
      await act(async () => screen.current.repair());
      expect(screen.current).toMatchObject({ output: "Install failed: no network", busy: false, state: "outdated" });
      let repair: Promise<void> = Promise.resolve();
      act(() => {
        repair = screen.current.repair();
      });
      expect(screen.current).toMatchObject({ busy: true, output: "Downloading Ollama 0.20.3..." });
      await act(async () => vi.advanceTimersByTimeAsync(0));
      expect(screen.current.output).toBe("Installed");
      await act(async () => vi.advanceTimersByTimeAsync(2000));
      await act(async () => repair);
      expect(screen.current).toMatchObject({ state: "ready", busy: false });
      expect(onReady).toHaveBeenCalledOnce();
    } finally {
      vi.useRealTimers();
    }
  });
});
