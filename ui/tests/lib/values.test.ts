// The records of a list that a command answers as JSON or as JSON text read the same, and nothing
// else a command may answer (a refusal's text, a record, a torn text) is taken for a list.
import { describe, expect, it } from "vitest";
import { asRecords } from "../../src/lib/values";

describe("asRecords", () => {
  it.each([
    ["a list", [{ a: 1 }, { b: 2 }], [{ a: 1 }, { b: 2 }]],
    ["a list as JSON text", '[{"a":1},{"b":"x"}]', [{ a: 1 }, { b: "x" }]],
    ["entries that are not objects", [1, "t", null, { a: 1 }, true], [{ a: 1 }]],
    ["a text that is not JSON", "Messages is not allowed to run", []],
    ["a torn JSON text", '[{"a":1}', []],
    ["a record", { a: 1 }, []],
    ["a record as JSON text", '{"a":1}', []],
    ["nothing", undefined, []],
    ["null", null, []],
  ])("%s", (_, value, rows) => {
    expect(asRecords(value)).toEqual(rows);
  });
});
