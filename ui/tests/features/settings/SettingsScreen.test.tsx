// @vitest-environment happy-dom
// The settings sheet itself: the basic iMessage card's link, the account card and the parts that
// are not plugged in.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { SettingsScreen } from "../../../src/features/settings/SettingsScreen";
import type { SettingsParts } from "../../../src/features/settings";
import { buttonByText, mount, type Mounted } from "../../support/render";
import { createSettingsApi, type SettingsApi } from "../../../src/features/settings";
import { outsideShell } from "../../support/page-env";
import { createIMessage, type IMessage } from "../../../src/lib/imessage";

let view: Mounted;
// The cards' commands and storage outside the window: the sheet is drawn without a shell, over a
// page of the test's own.
let outside: ReturnType<typeof outsideShell>;
let api: SettingsApi;
let imessage: IMessage;
beforeEach(() => {
  outside = outsideShell();
  api = createSettingsApi(outside.client);
  imessage = createIMessage(outside.client, outside.storage);
  view = mount();
});
afterEach(() => {
  view.unmount();
});
const sheet = () => view.host.querySelector<HTMLElement>(".settings")!;
const button = (text: string) => buttonByText(view.host, text);
const render = (tab: string, parts: Omit<SettingsParts, "api" | "storage" | "imessage"> = {}) =>
  act(async () => view.root.render(<SettingsScreen tab={tab} onClose={() => undefined} parts={{ api, storage: outside.storage, imessage, ...parts }} />));

describe("settings sheet", () => {
  it("the basic iMessage card's link opens Advanced / Automation", async () => {
    await render("messaging");
    expect(sheet().dataset.section).toBe("messaging");
    await act(async () => button("Whitelist, rate limits, personality → Advanced").click());
    expect([sheet().dataset.mode, sheet().dataset.section]).toEqual(["advanced", "automation"]);
    expect(view.host.querySelector("nav h3")!.textContent).toBe("Power User");
  });

  it.each([
    [{ email: "ann@b.c", displayName: "ann" }, "A", "ann"],
    [{ email: "x@b.c" }, "?", "User"],
  ])("the account card of %j shows %s and %s", async (user, badge, name) => {
    await render("account", { currentUser: () => user });
    expect(view.host.querySelector(".badge")!.textContent).toBe(badge);
    expect(view.host.querySelector(".account strong")!.textContent).toBe(name);
    expect(view.host.textContent).toContain(user.email);
  });

  it.each([
    { who: "signed in", user: { email: "ann@b.c", displayName: "Ann" }, line: "The account you are signed in with.", name: "Ann" },
    { who: "signed out", user: null, line: "You are not signed in. Sign in to use Quor's cloud features and dating.", name: "Not signed in" },
  ])("the profile section $who says whose account it shows", async ({ user, line, name }) => {
    await render("account", { currentUser: () => user });
    expect(view.host.querySelector(".section-head p")!.textContent).toBe(line);
    expect(view.host.querySelector(".account strong")!.textContent).toBe(name);
  });

  it("the permissions section describes the list it holds", async () => {
    await render("permissions");
    const line = view.host.querySelector(".section-head p")!.textContent!;
    expect(line).not.toMatch(/60\+|all .* tools/);
    expect(line).toContain("listed here");
  });

  it("a new request while open moves to its section", async () => {
    await render("account");
    await render("permissions");
    expect([sheet().dataset.mode, sheet().dataset.section]).toEqual(["advanced", "permissions"]);
    // Without the tools' policy plugged in the section stays empty.
    expect(view.host.querySelector(".permissions")).toBeNull();
  });
});
