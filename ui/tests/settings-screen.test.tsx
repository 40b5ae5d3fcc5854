// @vitest-environment happy-dom
// The settings sheet itself: the basic iMessage card's link, the account card and the parts that
// are not plugged in.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { SettingsScreen } from "../src/features/settings/SettingsScreen";
import type { SettingsParts } from "../src/features/settings";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLElement;
beforeEach(() => {
  localStorage.clear();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});
const sheet = () => host.querySelector<HTMLElement>(".settings")!;
const button = (text: string) => Array.from(host.querySelectorAll<HTMLButtonElement>("button")).find((b) => b.textContent === text)!;
const render = (tab: string, parts: SettingsParts = {}) => act(async () => root.render(<SettingsScreen tab={tab} onClose={() => undefined} parts={parts} />));

describe("settings sheet", () => {
  it("the basic iMessage card's link opens Advanced / Automation", async () => {
    await render("messaging");
    expect(sheet().dataset.section).toBe("messaging");
    await act(async () => button("Whitelist, rate limits, personality → Advanced").click());
    expect([sheet().dataset.mode, sheet().dataset.section]).toEqual(["advanced", "automation"]);
    expect(host.querySelector("nav h3")!.textContent).toBe("Power User");
  });

  it.each([
    [{ email: "ann@b.c", displayName: "ann" }, "A", "ann"],
    [{ email: "x@b.c" }, "?", "User"],
  ])("the account card of %j shows %s and %s", async (user, badge, name) => {
    await render("account", { currentUser: () => user });
    expect(host.querySelector(".badge")!.textContent).toBe(badge);
    expect(host.querySelector(".account strong")!.textContent).toBe(name);
    expect(host.textContent).toContain(user.email);
  });

  it("a new request while open moves to its section", async () => {
    await render("account");
    await render("permissions");
    expect([sheet().dataset.mode, sheet().dataset.section]).toEqual(["advanced", "permissions"]);
    // Without the tools' policy plugged in the section stays empty.
    expect(host.querySelector(".permissions")).toBeNull();
  });
});
