// @vitest-environment happy-dom
// The command palette: its entries and groups, what a query keeps, and the keys and clicks that
// move the selection, run an entry or close it.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { matchingEntries, Palette, PALETTE_ENTRIES } from "../../../src/features/palette";
import { runPaletteAction } from "../../../src/features/chat/panels/paletteActions";
import { mount, setValue, type Mounted } from "../../support/render";

describe("palette entries", () => {
  it("lists 18 entries: 6 actions, 5 navigation, 7 settings, each one the chat knows how to carry out", () => {
    expect(PALETTE_ENTRIES).toHaveLength(18);
    const count = (c: string) => PALETTE_ENTRIES.filter((e) => e.category === c).length;
    expect([count("actions"), count("navigation"), count("settings")]).toEqual([6, 5, 7]);
    expect(new Set(PALETTE_ENTRIES.map((e) => e.id)).size).toBe(18);
    const targets = { openPalette: vi.fn(), newConversation: vi.fn(), openPanel: vi.fn(), fillInput: vi.fn() };
    for (const entry of PALETTE_ENTRIES) expect(runPaletteAction(entry.id, targets), entry.id).toBe(true);
  });

  it.each([
    ["", 18, null],
    ["QUOR", 3, ["capabilities", "improvement", "memory"]],
    ["quor", 3, ["capabilities", "improvement", "memory"]],
    ["voice", 1, ["voice-settings"]],
    // Found in a description only.
    ["repository", 1, ["git-status"]],
    ["set up", 1, ["cloud-config"]],
    ["e", 18, null],
    ["format the disk", 0, []],
  ])("the query %j keeps %i", (query, n, ids) => {
    const hits = matchingEntries(query);
    expect(hits).toHaveLength(n);
    if (ids) expect(hits.map((e) => e.id)).toEqual(ids);
  });
});

describe("palette", () => {
  let view: Mounted;
  let onAction: ReturnType<typeof vi.fn>;
  let onClose: ReturnType<typeof vi.fn>;

  beforeEach(() => {
    view = mount();
    onAction = vi.fn();
    onClose = vi.fn();
    act(() => view.root.render(<Palette onAction={onAction} onClose={onClose} />));
  });
  afterEach(() => {
    view.unmount();
  });

  const field = () => view.host.querySelector<HTMLInputElement>('input[aria-label="Search commands"]')!;
  const selected = () => view.host.querySelector('[role="option"][aria-selected="true"]')?.getAttribute("data-entry") ?? null;
  const press = (key: string) =>
    act(() => {
      field().dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    });
  const type = (text: string) =>
    act(() => {
      setValue(field(), text);
    });
  const groups = () => Array.from(view.host.querySelectorAll(".palette-group")).map((g) => g.textContent);

  it("opens with the field focused and empty, the first entry selected, the groups in order", () => {
    expect(document.activeElement).toBe(field());
    expect(field().value).toBe("");
    expect(field().placeholder).toBe("Type a command…");
    expect(selected()).toBe("new-chat");
    expect(groups()).toEqual(["Actions", "Navigation", "Settings"]);
    expect(view.host.querySelectorAll('[role="option"]')).toHaveLength(18);
    expect(view.host.querySelector(".palette-field kbd")?.textContent).toBe("ESC");
    expect(Array.from(view.host.querySelectorAll(".palette-hints > span")).map((s) => s.textContent)).toEqual(["↑↓ navigate", "↵ select", "esc close"]);
  });

  it("Down stops at the last entry and Up at the first; the field names the selected option", () => {
    for (let i = 0; i < 25; i++) press("ArrowDown");
    expect(selected()).toBe("channel-settings");
    const active = field().getAttribute("aria-activedescendant");
    expect(view.host.querySelector(`[id="${active}"]`)?.getAttribute("data-entry")).toBe("channel-settings");
    for (let i = 0; i < 25; i++) press("ArrowUp");
    expect(selected()).toBe("new-chat");
  });

  it("typing filters, hides empty groups and selects the first match again; Enter runs the selection", () => {
    press("ArrowDown");
    press("ArrowDown");
    type("QUOR");
    expect(groups()).toEqual(["Navigation"]);
    expect(selected()).toBe("capabilities");
    press("ArrowDown");
    press("Enter");
    expect(onAction.mock.calls).toEqual([["improvement"]]);
  });

  it("with no match shows \"No commands found\", and Down and Enter do nothing", () => {
    type("format the disk");
    expect(view.host.textContent).toContain("No commands found");
    expect(groups()).toEqual([]);
    press("ArrowDown");
    press("Enter");
    expect(onAction).not.toHaveBeenCalled();
    type("voice");
    expect(selected()).toBe("voice-settings");
  });

  it("a click on an entry runs it; Escape and a click beside the palette close it", () => {
    act(() => view.host.querySelector<HTMLElement>('[data-entry="dating"]')!.click());
    expect(onAction.mock.calls).toEqual([["dating"]]);
    expect(onClose).not.toHaveBeenCalled();
    act(() => view.host.querySelector(".palette")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(onClose).not.toHaveBeenCalled();
    act(() => view.host.querySelector(".palette-scrim")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(onClose).toHaveBeenCalledTimes(1);
    press("Escape");
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
