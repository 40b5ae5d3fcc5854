// @vitest-environment happy-dom
// The model library's operations without its markup: the list it loads, deletes that fail and
// say so, one catalogue download at a time beside the Custom pull, and the pulls that closing
// the library aborts.
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CATALOGUE, useModelManager } from "../../../src/features/models";
import { fakeModelServer } from "../../support/model-fetch";
import { probeHook, settle, type HookProbe } from "../../support/hook";
import { modelsAt } from "../../support/page-env";

const entry = (name: string) => CATALOGUE.find((e) => e.name === name)!;

// The library's client speaks to this address, answered by each test's fetch.
const client = modelsAt("http://127.0.0.1:5555");

describe("useModelManager", () => {
  let library: HookProbe<ReturnType<typeof useModelManager>>;
  let server: ReturnType<typeof fakeModelServer>;
  const open = async (models: { name: string }[] = []) => {
    server = fakeModelServer(models);
    vi.stubGlobal("fetch", server.fetch);
    library = probeHook(() => useModelManager(client));
    await settle();
  };
  const run = async (action: () => unknown) => {
    await act(async () => {
      await action();
    });
    await settle();
  };
  afterEach(() => {
    library?.unmount();
    vi.unstubAllGlobals();
  });

  it("loads the installed models when it opens and again on demand", async () => {
    const models = [{ name: "a:1" }];
    await open(models);
    expect(library.current.installed.map((m) => m.name)).toEqual(["a:1"]);
    expect(library.current.loading).toBe(false);
    models.push({ name: "b:2" });
    await run(() => library.current.load());
    expect(library.current.installed.map((m) => m.name)).toEqual(["a:1", "b:2"]);
  });

  it("a delete reloads the list; a refused one keeps it and says which model is still there", async () => {
    await open([{ name: "a:1" }, { name: "b:2" }]);
    await run(() => library.current.remove("a:1"));
    expect(library.current.installed.map((m) => m.name)).toEqual(["b:2"]);
    expect(library.current.deleteFailure).toBe("");
    const lists = server.requests.filter((r) => r.url.endsWith("/api/tags")).length;
    await run(() => library.current.remove("gone:1"));
    expect(library.current.deleteFailure).toBe("Failed to delete gone:1");
    expect(library.current.deleting).toBeNull();
    expect(server.requests.filter((r) => r.url.endsWith("/api/tags"))).toHaveLength(lists);
    // The next delete starts with the old failure gone.
    await run(() => library.current.remove("b:2"));
    expect(library.current.deleteFailure).toBe("");
    expect(library.current.installed).toEqual([]);
  });

  it.each([
    ["a refused name", 404],
    ["a server error", 500],
  ])("deleteModel fails on %s instead of reporting it done", async (_, status) => {
    vi.stubGlobal("fetch", vi.fn(async () => new Response("{}", { status })));
    await expect(client.deleteModel("x")).rejects.toThrow(`Ollama error (${status})`);
  });

  it("takes one catalogue download at a time and shows its percent; a failed one says which", async () => {
    await open();
    let first: Promise<void> = Promise.resolve();
    act(() => {
      first = library.current.download(entry("phi4:14b"));
    });
    await settle();
    await run(() => library.current.download(entry("qwen3:8b")));
    expect(server.pulls.map((p) => p.name)).toEqual(["phi4:14b"]);
    server.pulls[0].push({ status: "downloading", completed: 1, total: 4 });
    await settle();
    expect(library.current.downloading).toEqual({ name: "phi4:14b", percent: 25 });
    server.pulls[0].push({ error: "max retries exceeded" });
    await act(async () => first);
    expect(library.current.downloading).toBeNull();
    expect(library.current.failure).toBe("Failed to download Phi 4");
  });

  it("a cancelled catalogue download ends without a failure; a finished one reloads the list", async () => {
    const models: { name: string }[] = [];
    await open(models);
    let pull: Promise<void> = Promise.resolve();
    act(() => {
      pull = library.current.download(entry("gemma3:1b"));
    });
    await settle();
    act(() => library.current.cancelDownload());
    await act(async () => pull);
    expect(server.pulls[0].aborted()).toBe(true);
    expect(library.current.failure).toBe("");
    expect(library.current.downloading).toBeNull();

    act(() => {
      pull = library.current.download(entry("gemma3:1b"));
    });
    await settle();
    models.push({ name: "gemma3:1b" });
    server.pulls[1].push({ status: "success" });
    await act(async () => pull);
    await settle();
    expect(library.current.installed.map((m) => m.name)).toEqual(["gemma3:1b"]);
  });

  it.each([
    ["a success line", { status: "success" }, { name: "", busy: false, status: "Done!", percent: 100 }],
    ["an error line", { error: "file does not exist" }, { name: " mistral:latest ", busy: false, status: "Download failed.", percent: 40 }],
  ])("the Custom pull sends the trimmed name and ends on %s", async (_, last, after) => {
    await open();
    act(() => library.current.setCustomName(" mistral:latest "));
    let pull: Promise<void> = Promise.resolve();
    act(() => {
      pull = library.current.pullCustom();
    });
    await settle();
    expect(library.current.custom).toMatchObject({ busy: true, status: "Starting download..." });
    server.pulls[0].push({ status: "pulling", completed: 2, total: 5 });
    await settle();
    expect(library.current.custom).toMatchObject({ status: "pulling", percent: 40 });
    server.pulls[0].push(last);
    await act(async () => pull);
    expect(server.pulls.map((p) => p.name)).toEqual(["mistral:latest"]);
    expect(library.current.custom).toEqual(after);
  });

  it("a Custom name of blanks pulls nothing; a cancelled Custom pull clears its status", async () => {
    await open();
    act(() => library.current.setCustomName("   "));
    await run(() => library.current.pullCustom());
    expect(server.pulls).toHaveLength(0);
    act(() => library.current.setCustomName("qwen3:8b"));
    let pull: Promise<void> = Promise.resolve();
    act(() => {
      pull = library.current.pullCustom();
    });
    await settle();
    act(() => library.current.cancelCustom());
    await act(async () => pull);
    expect(server.pulls[0].aborted()).toBe(true);
    expect(library.current.custom).toMatchObject({ busy: false, status: "" });
  });

  it("closing the library aborts both running pulls", async () => {
    await open();
    act(() => library.current.setCustomName("qwen3:8b"));
    act(() => {
      void library.current.download(entry("phi4:14b"));
      void library.current.pullCustom();
    });
    await settle();
    expect(server.pulls).toHaveLength(2);
    library.unmount();
    expect(server.pulls.map((p) => p.aborted())).toEqual([true, true]);
  });
});
