// The suite's one wait factor, as the tests and the configs read it.
import { describe, expect, it } from "vitest";
import { waitFactor, waits } from "./waits";

describe("the wait factor", () => {
  it.each([
    [undefined, 1, 15_000],
    ["", 1, 15_000],
    ["3", 3, 45_000],
    ["2.5", 2.5, 37_500],
    ["0.5", 0.5, 7_500],
  ])("QUOR_TEST_WAIT_FACTOR=%j is %d", (value, factor, deadline) => {
    const env = { QUOR_TEST_WAIT_FACTOR: value };
    expect(waitFactor(env)).toBe(factor);
    expect(waits(15_000, env)).toBe(deadline);
  });

  it.each(["three", "0", "-2", "Infinity"])("refuses %j instead of waiting as if unset", (value) => {
    expect(() => waits(15_000, { QUOR_TEST_WAIT_FACTOR: value })).toThrow(`QUOR_TEST_WAIT_FACTOR must be a positive number, not "${value}"`);
  });
});
