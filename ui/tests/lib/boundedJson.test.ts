// JSON text read only within the nesting bound, counted on the text.
import { describe, expect, it } from "vitest";
import { parseJsonObject, parseJsonWithin } from "../../src/lib/boundedJson";

describe("bounded JSON", () => {
  it.each([
    { name: "a nesting at the bound", text: "[".repeat(3) + "]".repeat(3), value: [[[]]] },
    { name: "one past the bound", text: "[".repeat(4) + "]".repeat(4), value: undefined },
    { name: "objects count as arrays do", text: '{"a":{"b":{"c":{}}}}', value: undefined },
    { name: "brackets inside strings count for nothing", text: '{"a":"[[[[{{{{"}', value: { a: "[[[[{{{{" } },
    { name: "an escaped quote keeps the string open", text: '{"a":"\\"[[[[["}', value: { a: '"[[[[[' } },
    { name: "an escaped backslash closes it", text: '["\\\\",[[]]]', value: ["\\", [[]]] },
    { name: "text that is not JSON", text: "not json", value: undefined },
    { name: "a scalar", text: "42", value: 42 },
  ])("$name", ({ text, value }) => {
    expect(parseJsonWithin(text, 3)).toEqual(value);
  });

  it("a text deep enough to exhaust a recursive reader is refused at the default bound", () => {
    expect(parseJsonWithin("[".repeat(100_000) + "]".repeat(100_000))).toBeUndefined();
  });

  it.each([
    ['{"type":"ping"}', { type: "ping" }],
    ["[1]", null],
    ["null", null],
    ["nope", null],
  ])("as an object, %s reads as %j", (text, value) => {
    expect(parseJsonObject(text)).toEqual(value);
  });
});
