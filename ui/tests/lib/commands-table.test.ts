// The page's command wrappers against the backend's command table. The table is printed from the
// C++ rows into src/lib/commands.table.json, and a backend test fails when that copy falls behind,
// so a key renamed on either side fails here.
import { readFileSync } from "node:fs";
import { beforeEach, describe, expect, it } from "vitest";
import { createCommandClient } from "../../src/lib/bridge";
import { createCommands } from "../../src/lib/commands";

interface TableParam {
  key: string;
  type: string;
  optional: boolean;
}
type Table = Record<string, { mode: string; params: TableParam[] }>;

const table = JSON.parse(readFileSync(new URL("../../src/lib/commands.table.json", import.meta.url), "utf8")) as Table;

interface Call {
  name: string;
  args: Record<string, unknown>;
}

let calls: Call[] = [];

// The wrappers over a shell that records each call and answers null.
const commands = createCommands(
  createCommandClient({
    invoke: (name: string, args: unknown = {}) => {
      calls.push({ name, args: args as Record<string, unknown> });
      return Promise.resolve(null as never);
    },
    listen: () => () => {},
  }),
);

beforeEach(() => {
  calls = [];
});

// Each wrapper called with every argument left out: the call shows the command and every key the
// wrapper can send; a key it sends as null is one it may leave to the command's default.
async function callOf(wrapper: unknown): Promise<Call> {
  await (wrapper as () => Promise<unknown>)();
  expect(calls).toHaveLength(1);
  return calls[0];
}

describe("the page's command wrappers", () => {
  for (const [wrapperName, wrapper] of Object.entries(commands)) {
    it(`${wrapperName} sends the keys its command reads`, async () => {
      const { name, args } = await callOf(wrapper);
      const row = table[name];
      expect(row, `${name} is not a command of the table`).toBeDefined();
      const keys = row.params.map((p) => p.key);
      const sent = Object.keys(args);
      for (const key of sent) expect(keys, `${name} reads no key ${key}`).toContain(key);
      for (const param of row.params) {
        if (!param.optional) {
          expect(sent, `${name} requires ${param.key}`).toContain(param.key);
          expect(args[param.key], `${name} refuses null for ${param.key}`).not.toBeNull();
        }
      }
    });
  }

  it("has wrappers to check", () => {
    expect(Object.keys(commands).length).toBeGreaterThan(50);
  });
});
