import { describe, expect, it } from "vitest";
import { inferenceServerFrom } from "../../src/lib/inferenceServer";

const fixed = { host: "localhost", mainPort: 11434, balancedPort: 11435, smallPort: 11436 };
const moved = { host: "localhost", mainPort: 40001, balancedPort: 40002, smallPort: 40003 };

describe("the inference servers' address from the shell", () => {
  it.each([
    ["a whole record on localhost", moved, moved],
    ["no record", undefined, fixed],
    ["a text", "http://localhost:40001", fixed],
    ["another host", { ...moved, host: "192.168.1.5" }, fixed],
    ["a port out of range", { ...moved, smallPort: 70000 }, fixed],
    ["a port of 0", { ...moved, mainPort: 0 }, fixed],
    ["a port as text", { ...moved, balancedPort: "40002" }, fixed],
    ["a fractional port", { ...moved, mainPort: 40001.5 }, fixed],
    ["a missing worker port", { host: "localhost", mainPort: 40001, balancedPort: 40002 }, fixed],
  ])("%s", (_, given, expected) => {
    expect(inferenceServerFrom(given)).toEqual(expected);
  });

  it("keeps only the four fields", () => {
    expect(inferenceServerFrom({ ...moved, extra: "x" })).toEqual(moved);
  });
});
