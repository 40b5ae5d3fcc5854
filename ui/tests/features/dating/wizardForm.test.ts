// The wizard's edits: each hands the page a whole new record and leaves the old one as it was;
// lists take a pick back, stop at their limit and take a text of one's own once; the Values
// step holds the user back until enough are picked; the Preview's words.
import { describe, expect, it } from "vitest";
import { initialRecord, MAX_TOGGLED_VALUES, type WizardRecord } from "../../../src/features/dating/page/wizard";
import { wizardForm } from "../../../src/features/dating/page/wizardForm";

// The form over `record` at `step`, and the records it handed on.
function form(step: number, patch: Partial<WizardRecord> = {}) {
  const record = { ...initialRecord(), ...patch };
  const changes: WizardRecord[] = [];
  return { record, changes, form: wizardForm(step, record, (next) => changes.push(next)) };
}

describe("wizardForm", () => {
  it("a field edit hands on the whole record with the field changed, the old one untouched", () => {
    const { record, changes, form: f } = form(0);
    const before = structuredClone(record);
    f.set({ location_city: "Malmö" });
    expect(changes).toEqual([{ ...before, location_city: "Malmö" }]);
    expect(record).toEqual(before);
  });

  it("a routine edit keeps the routine's other parts", () => {
    const { record, changes, form: f } = form(4);
    f.routine({ cooking: "love" });
    expect(changes[0].daily_routine).toEqual({ ...record.daily_routine, cooking: "love" });
  });

  const full = Array.from({ length: MAX_TOGGLED_VALUES }, (_, i) => `v${i}`);
  it.each([
    ["picks an item", "interests", [], "Hiking", undefined, ["Hiking"]],
    ["takes a pick back", "interests", ["Hiking", "Jazz"], "Hiking", undefined, ["Jazz"]],
    ["stops at the limit", "love_languages", ["Quality time", "Acts of service"], "Physical touch", 2, ["Quality time", "Acts of service"]],
    ["takes a pick back at the limit", "love_languages", ["Quality time", "Acts of service"], "Quality time", 2, ["Acts of service"]],
    ["stops the values at theirs", "values", full, "Honesty", MAX_TOGGLED_VALUES, full],
  ] as const)("toggle %s", (_, field, list, item, max, after) => {
    const { changes, form: f } = form(2, { [field]: [...list] });
    f.toggle(field, item, max);
    expect(changes[0][field]).toEqual(after);
  });

  it.each([
    ["trimmed", ["Jazz"], "  Sailing ", ["Jazz", "Sailing"]],
    ["once", ["Jazz"], " Jazz", ["Jazz"]],
    ["not when blank", ["Jazz"], "   ", ["Jazz"]],
  ])("adds a text of one's own %s", (_, list, typed, after) => {
    const { changes, form: f } = form(2, { interests: [...list] });
    f.add("interests", typed);
    expect(changes[0].interests).toEqual(after);
  });

  it.each([
    [3, ["a", "b"], false],
    [3, ["a", "b", "c"], true],
    [2, [], true],
    [6, [], true],
  ])("at step %i with values %o, Next is open: %s", (step, values, open) => {
    expect(form(step, { values }).form.canNext).toBe(open);
  });

  it("names the next step, and none after the last", () => {
    expect(form(0).form.next).toBe("Personality");
    expect(form(6).form.next).toBe("Preview");
    expect(form(7).form.next).toBeUndefined();
  });

  it.each([
    [
      "the coded choices in words",
      { gender: "female", relationship_goal: "long_term", location_city: "Lund", location_country: "" },
      { gender: "Female", goal: "Long-term relationship", place: "Lund" },
    ],
    [
      "an unknown code as it is, and no place as Anywhere",
      { gender: "x", relationship_goal: "y", location_city: "", location_country: "" },
      { gender: "x", goal: "y", place: "Anywhere" },
    ],
  ])("the Preview shows %s", (_, patch, words) => {
    const { form: f } = form(7, patch);
    expect({ gender: f.gender, goal: f.goal, place: f.place }).toEqual(words);
  });
});
