// The lengths of the texts regular expressions are run on while `run` runs: how the tests see that
// a long message is never scanned whole by a pattern whose cost grows with the square of a line.
import { vi } from "vitest";

export function regexReads<T>(run: () => T): { result: T; longest: number } {
  const lengths: number[] = [];
  const test = RegExp.prototype.test;
  const exec = RegExp.prototype.exec;
  const testSpy = vi.spyOn(RegExp.prototype, "test").mockImplementation(function (this: RegExp, text: string) {
    lengths.push(String(text).length);
    return test.call(this, text);
  });
  const execSpy = vi.spyOn(RegExp.prototype, "exec").mockImplementation(function (this: RegExp, text: string) {
    lengths.push(String(text).length);
    return exec.call(this, text);
  });
  try {
    const result = run();
    return { result, longest: Math.max(0, ...lengths) };
  } finally {
    testSpy.mockRestore();
    execSpy.mockRestore();
  }
}

// A pasted file of one line a megabyte long (minified JSON), full of the rules' first words and
// none of their last ones.
export const ONE_LONG_LINE = '{"let":"it be","what":"is","read":"this","keep":"going","play":"fair","how":"so"},'.repeat(14_000);
