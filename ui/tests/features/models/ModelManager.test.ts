// @vitest-environment happy-dom
// The model manager: sizes, the installed marks, one catalogue download at a time with the
// Custom pull beside it, and the delete request to the main server.
import { act, createElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CATALOGUE, countLine, formatSize, isInstalled, ModelManager } from "../../../src/features/models";
import { fakeModelServer as fakeServer } from "../../support/model-fetch";
import { mount, setValue, type Mounted } from "../../support/render";
import { modelsAt } from "../../support/page-env";

describe("sizes and marks", () => {
  it.each([
    [815_000_000, "815 MB"],
    [9_600_000_000, "9.6 GB"],
    [999_999_999, "1000 MB"],
    [1_000_000_000, "1.0 GB"],
    [4_500_000, "5 MB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it("marks an entry installed by its name or its name before the colon", () => {
    const entry = (name: string) => CATALOGUE.find((e) => e.name === name)!;
    expect(isInstalled(entry("mistral:7b"), [{ name: "mistral:latest" }])).toBe(true);
    const gemma = [{ name: "gemma4:e2b" }];
    expect(["gemma4:e2b", "gemma4:e4b", "gemma4:26b"].every((n) => isInstalled(entry(n), gemma))).toBe(true);
    expect(isInstalled(entry("gemma3:1b"), gemma)).toBe(false);
    expect(isInstalled(entry("phi4:14b"), [])).toBe(false);
  });

  it("counts models in words", () => {
    expect([countLine(0), countLine(1), countLine(2)]).toEqual(["0 models installed", "1 model installed", "2 models installed"]);
  });
});

// The library's client of the main server at the fixed address, answered by each test's fetch.
const client = modelsAt();

let view: Mounted;
beforeEach(() => {
  view = mount();
});
afterEach(() => {
  view.unmount();
  vi.unstubAllGlobals();
});

const flush = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
const button = (text: string, within: ParentNode = view.host) =>
  Array.from(within.querySelectorAll<HTMLButtonElement>("button")).find((b) => b.textContent?.trim() === text)!;
const entryRow = (name: string) => view.host.querySelector<HTMLElement>(`[data-entry="${name}"]`)!;

describe("the manager", () => {
  it("deletes with a DELETE that carries the name, always on the main server, then reloads", async () => {
    const server = fakeServer([{ name: "gemma3:1b", size: 815_000_000, details: { parameter_size: "1B" } }, { name: "x:1", size: 9_600_000_000 }]);
    vi.stubGlobal("fetch", server.fetch);
    act(() => view.root.render(createElement(ModelManager, { models: client })));
    await flush();
    expect(view.host.textContent).toContain("2 models installed");
    expect(view.host.querySelector('[data-model="gemma3:1b"] .meta')?.textContent).toBe("1B params · 815 MB");
    expect(view.host.querySelector('[data-model="x:1"] .meta')?.textContent).toBe("? params · 9.6 GB");
    await act(async () => view.host.querySelector<HTMLButtonElement>('[aria-label="Delete gemma3:1b"]')!.click());
    await flush();
    const remove = server.requests.find((r) => r.method === "DELETE")!;
    expect(remove).toEqual({ url: "http://localhost:11434/api/delete", method: "DELETE", body: { name: "gemma3:1b" } });
    expect(server.requests.filter((r) => r.url.endsWith("/api/tags"))).toHaveLength(2);
    expect(view.host.textContent).toContain("1 model installed");
  });

  it("a delete the server refuses keeps the model listed and says so in the Installed tab", async () => {
    const server = fakeServer([{ name: "a:1" }]);
    vi.stubGlobal("fetch", server.fetch);
    act(() => view.root.render(createElement(ModelManager, { models: client })));
    await flush();
    server.fetch.mockImplementationOnce(async () => new Response(JSON.stringify({ error: "model 'a:1' not found" }), { status: 404 }));
    await act(async () => view.host.querySelector<HTMLButtonElement>('[aria-label="Delete a:1"]')!.click());
    await flush();
    expect(view.host.querySelector(".installed .error")?.textContent).toBe("Failed to delete a:1");
    expect(view.host.querySelector('[data-model="a:1"]')).not.toBeNull();
    expect(view.host.querySelector<HTMLButtonElement>('[aria-label="Delete a:1"]')!.disabled).toBe(false);
  });

  it("runs one catalogue download at a time, with the Custom pull independent of it", async () => {
    const server = fakeServer([]);
    vi.stubGlobal("fetch", server.fetch);
    act(() => view.root.render(createElement(ModelManager, { models: client })));
    await flush();
    expect(view.host.textContent).toContain("No models installed. Browse the catalog to download one.");
    await act(async () => button("Browse").click());
    await act(async () => button("Download", entryRow("phi4:14b")).click());
    await flush();
    // Every other Download waits for this one.
    expect(button("Download", entryRow("qwen3:8b")).disabled).toBe(true);
    server.pulls[0].push({ status: "downloading", completed: 30, total: 40 });
    await flush();
    expect(entryRow("phi4:14b").querySelector(".percent")?.textContent).toBe("75%");

    await act(async () => button("Custom").click());
    const field = view.host.querySelector<HTMLInputElement>('input[placeholder="e.g. mistral:latest"]')!;
    await act(async () => {
      setValue(field, "  mistral:latest ");
    });
    await act(async () => button("Pull").click());
    await flush();
    expect(server.pulls.map((p) => p.name)).toEqual(["phi4:14b", "mistral:latest"]);
    server.pulls[1].push({ error: "pull model manifest: file does not exist" });
    await flush();
    expect(view.host.querySelector(".custom .status")?.textContent).toBe("Download failed.");
    expect(field.value).toBe("  mistral:latest ");

    // The catalogue download fails on an error line: its failure text, no Installed mark.
    await act(async () => button("Browse").click());
    server.pulls[0].push({ error: "max retries exceeded" });
    await flush();
    expect(view.host.querySelector(".browse .error")?.textContent).toBe("Failed to download Phi 4");
    expect(entryRow("phi4:14b").textContent).not.toContain("Installed");
    expect(button("Download", entryRow("qwen3:8b")).disabled).toBe(false);
  });

  it("a cancelled download aborts its request and leaves the entry idle, without a failure", async () => {
    const server = fakeServer([]);
    vi.stubGlobal("fetch", server.fetch);
    act(() => view.root.render(createElement(ModelManager, { models: client })));
    await flush();
    await act(async () => button("Browse").click());
    await act(async () => button("Download", entryRow("gemma3:1b")).click());
    await flush();
    await act(async () => button("Cancel", entryRow("gemma3:1b")).click());
    await flush();
    expect(server.pulls[0].aborted()).toBe(true);
    expect(button("Download", entryRow("gemma3:1b")).disabled).toBe(false);
    expect(view.host.querySelector(".browse .error")).toBeNull();
  });

  it("a finished download reloads the list and marks the entry installed", async () => {
    const models: { name: string }[] = [];
    const server = fakeServer(models);
    vi.stubGlobal("fetch", server.fetch);
    act(() => view.root.render(createElement(ModelManager, { models: client })));
    await flush();
    await act(async () => button("Browse").click());
    await act(async () => button("Download", entryRow("tinyllama:1.1b")).click());
    await flush();
    models.push({ name: "tinyllama:1.1b" });
    server.pulls[0].push({ status: "success" });
    await flush();
    await flush();
    expect(entryRow("tinyllama:1.1b").textContent).toContain("Installed");
  });

  it("a finished Custom pull clears the field, says Done! and reloads; a name of blanks is ignored", async () => {
    const server = fakeServer([]);
    vi.stubGlobal("fetch", server.fetch);
    act(() => view.root.render(createElement(ModelManager, { models: client })));
    await flush();
    await act(async () => button("Custom").click());
    const field = view.host.querySelector<HTMLInputElement>('input[placeholder="e.g. mistral:latest"]')!;
    const typeName = (value: string) =>
      act(async () => {
        setValue(field, value);
      });
    await typeName("   ");
    await act(async () => button("Pull").click());
    expect(server.pulls).toHaveLength(0);
    await typeName("qwen3:8b");
    await act(async () => field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await flush();
    expect(view.host.querySelector(".custom .status")?.textContent).toBe("Starting download...");
    expect(button("Pull").disabled).toBe(true);
    server.pulls[0].push({ status: "downloading", completed: 1, total: 2 });
    await flush();
    expect(view.host.querySelector(".custom .percent")?.textContent).toBe("50%");
    server.pulls[0].push({ status: "success" });
    await flush();
    await flush();
    expect(view.host.querySelector(".custom .status")?.textContent).toBe("Done!");
    expect(field.value).toBe("");
    expect(server.requests.filter((r) => r.url.endsWith("/api/tags"))).toHaveLength(2);
  });

  it("deleteModel sends exactly one request", async () => {
    const server = fakeServer([{ name: "a" }]);
    vi.stubGlobal("fetch", server.fetch);
    await client.deleteModel("a");
    expect(server.requests).toEqual([{ url: "http://localhost:11434/api/delete", method: "DELETE", body: { name: "a" } }]);
  });
});
