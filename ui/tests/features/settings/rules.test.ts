// The settings screen's rules that need no screen: which section a request opens, mode switches,
// the whitelist edits, the Contacts lines, schedule words, the pairing code and Cloud mode.
import { describe, expect, it } from "vitest";
import { openingFor, switchMode, SECTIONS } from "../../../src/features/settings/sections";
import { parseContacts, scheduleWords, union, whitelistLine, withEntry } from "../../../src/features/settings/whitelist";
import { codeDigits } from "../../../src/features/settings/remote/pairing";
import { cloudModeOn } from "../../../src/features/settings";
import { withTrigger } from "../../../src/features/settings/cards/VoiceWakeCard";

describe("requested section", () => {
  it.each([
    ["overview", "basic", "overview"],
    ["connection", "basic", "overview"],
    ["account", "basic", "profile"],
    ["messaging", "basic", "messaging"],
    ["voice", "basic", "messaging"],
    ["channels", "advanced", "automation"],
    ["permissions", "advanced", "permissions"],
    ["remote", "advanced", "system"],
    ["dating", "advanced", "dating-privacy"],
    ["privacy", "advanced", "dating-privacy"],
    ["no-such-tab", "basic", "overview"],
    ["toString", "basic", "overview"],
    ["", "basic", "overview"],
    [null, "basic", "overview"],
  ])("%s opens %s / %s", (requested, mode, section) => {
    expect(openingFor(requested)).toEqual({ mode, section });
  });

  it("keeps a section the other mode has, else takes that mode's first", () => {
    expect(switchMode("advanced", "messaging")).toBe("automation");
    expect(switchMode("basic", "automation")).toBe("overview");
    expect(switchMode("basic", "models")).toBe("models");
    expect(SECTIONS.basic.map((s) => s.label)).toEqual(["Overview", "Models", "Messages", "Profile"]);
    expect(SECTIONS.advanced.map((s) => s.label)).toEqual(["Automation", "Permissions", "System", "Dating & Privacy"]);
  });
});

describe("whitelist edits", () => {
  it.each([
    ["  +46 70 123  ", ["a@b.c", "+46 70 123"]],
    ["a@b.c", ["a@b.c"]],
    [" a@b.c ", ["a@b.c"]],
    ["   ", ["a@b.c"]],
    ["", ["a@b.c"]],
  ])("adding %j to [a@b.c] gives %j", (entry, list) => {
    expect(withEntry(["a@b.c"], entry)).toEqual(list);
  });

  it("a union keeps the first occurrence and the order", () => {
    expect(union(["1234", "a@b.c"], ["5555", "1234", "5555"])).toEqual(["1234", "a@b.c", "5555"]);
  });

  it.each([
    [0, "Empty = replies to no one. Add contacts to allow replies."],
    [1, "1 contact whitelisted"],
    [2, "2 contacts whitelisted"],
  ])("%i entries read %j", (n, line) => expect(whitelistLine(n)).toBe(line));

  it("reads Contacts lines: phones of 3 characters or fewer and lines without a bar are dropped", () => {
    const output = "Ann | +1 555 0100\n|0701234567\nBo|123\nno bar here\n Cy |  4567 \n";
    expect(parseContacts(output)).toEqual([
      { name: "Ann", phone: "+1 555 0100" },
      { name: "Unknown", phone: "0701234567" },
      { name: "Cy", phone: "4567" },
    ]);
  });
});

describe("small texts", () => {
  it.each([
    ["every_15m", "Every 15 min"],
    ["every_30m", "Every 30 min"],
    ["every_1h", "Every 1 hour"],
    ["daily_morning", "Daily morning"],
  ])("schedule %s reads %s", (id, words) => expect(scheduleWords(id)).toBe(words));

  it.each([
    ["12-34-56", "123456"],
    ["1234567", "123456"],
    ["12ab34", "1234"],
    ["١٢٣", ""], // digits of other scripts are not ASCII digits
  ])("the code field keeps %j as %j", (typed, kept) => expect(codeDigits(typed)).toBe(kept));

  it("a trigger phrase is stored trimmed and lower-cased, once", () => {
    expect(withTrigger(["quor"], "  Hey JARVIS ")).toEqual(["quor", "hey jarvis"]);
    expect(withTrigger(["quor"], " QUOR ")).toEqual(["quor"]);
    expect(withTrigger(["quor"], "  ")).toEqual(["quor"]);
  });
});

describe("Cloud mode", () => {
  it.each([
    [{ hasKey: false, signedIn: false, preference: "auto" }, false],
    [{ hasKey: false, signedIn: false, preference: "cloud" }, false],
    [{ hasKey: true, signedIn: false, preference: "auto" }, true],
    [{ hasKey: false, signedIn: true, preference: "cloud" }, true],
    [{ hasKey: true, signedIn: true, preference: "local" }, false],
  ] as const)("%j is %s", (inputs, on) => expect(cloudModeOn(inputs)).toBe(on));
});
