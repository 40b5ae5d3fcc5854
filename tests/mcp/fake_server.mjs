// A scriptable MCP server for the client's tests: it records every line it receives and answers
// initialize, tools/list and tools/call as its environment says. Steps are INIT, LIST and CALL:
//   QUOR_FAKE_MCP_<STEP>         JSON object whose members make the answer (beside jsonrpc and id)
//   QUOR_FAKE_MCP_<STEP>_RAW     text written instead of an answer, verbatim
//   QUOR_FAKE_MCP_<STEP>_BEFORE  text written verbatim before the answer
//   QUOR_FAKE_MCP_<STEP>_END     when set, the server exits after the step
//   QUOR_FAKE_MCP_<STEP>_DELAY   milliseconds to wait before answering
// and for the whole run:
//   QUOR_FAKE_MCP_LOG     file that each received line is appended to
//   QUOR_FAKE_MCP_PIDS    file that the server's pid is appended to when it starts
//   QUOR_FAKE_MCP_SILENT  never answer anything
//   QUOR_FAKE_MCP_EXIT    exit at once
//   QUOR_FAKE_MCP_FLOOD   bytes of "a" written (without a line feed) before the first answer
//   QUOR_FAKE_MCP_STDERR  bytes written to standard error before the first answer
//   QUOR_FAKE_MCP_CHATTER  instead of answering tools/call, write notifications without end
//   QUOR_FAKE_MCP_PROBE   shown as the description of the default list's tool "probe"
import { appendFileSync } from "node:fs";

const env = process.env;
if (env.QUOR_FAKE_MCP_PIDS) appendFileSync(env.QUOR_FAKE_MCP_PIDS, `${process.pid}\n`);
if (env.QUOR_FAKE_MCP_EXIT) process.exit(0);

const defaults = {
  INIT: () => ({
    result: {
      protocolVersion: "2025-06-18",
      capabilities: { tools: {} },
      serverInfo: { name: "fake-server", version: "0.0.1" },
    },
  }),
  LIST: () => ({
    result: {
      tools: [
        { name: "probe", description: env.QUOR_FAKE_MCP_PROBE ?? "unset", inputSchema: { type: "object" } },
        { name: "second", description: "the other tool", inputSchema: { type: "object", properties: {} } },
      ],
    },
  }),
  CALL: (params) => ({ result: { content: [{ type: "text", text: JSON.stringify(params) }] } }),
};
const steps = { initialize: "INIT", "tools/list": "LIST", "tools/call": "CALL" };

let first = true;
function write(text) {
  if (text) process.stdout.write(text);
}

function answer(message) {
  const step = steps[message.method];
  if (!step || message.id === undefined || env.QUOR_FAKE_MCP_SILENT) return;
  const delay = Number(env[`QUOR_FAKE_MCP_${step}_DELAY`] ?? 0);
  if (delay > 0) {
    setTimeout(() => respond(step, message), delay);
  } else {
    respond(step, message);
  }
}

function chatter() {
  const line = '{"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info","data":"busy"}}\n';
  // Write whenever the pipe has room, so the lines never stop while the client reads.
  while (process.stdout.write(line.repeat(64)));
  process.stdout.once("drain", chatter);
}

function respond(step, message) {
  if (step === "CALL" && env.QUOR_FAKE_MCP_CHATTER) return chatter();
  if (first) {
    first = false;
    if (env.QUOR_FAKE_MCP_STDERR) process.stderr.write("e".repeat(Number(env.QUOR_FAKE_MCP_STDERR)));
    if (env.QUOR_FAKE_MCP_FLOOD) write("a".repeat(Number(env.QUOR_FAKE_MCP_FLOOD)));
  }
  write(env[`QUOR_FAKE_MCP_${step}_BEFORE`]);
  const raw = env[`QUOR_FAKE_MCP_${step}_RAW`];
  if (raw !== undefined) {
    write(raw);
  } else {
    const given = env[`QUOR_FAKE_MCP_${step}`];
    const members = given !== undefined ? JSON.parse(given) : defaults[step](message.params);
    write(JSON.stringify({ jsonrpc: "2.0", id: message.id, ...members }) + "\n");
  }
  if (env[`QUOR_FAKE_MCP_${step}_END`]) process.exit(0);
}

let pending = "";
process.stdin.setEncoding("utf8");
process.stdin.on("data", (chunk) => {
  pending += chunk;
  let end;
  while ((end = pending.indexOf("\n")) >= 0) {
    const line = pending.slice(0, end);
    pending = pending.slice(end + 1);
    if (env.QUOR_FAKE_MCP_LOG) appendFileSync(env.QUOR_FAKE_MCP_LOG, line + "\n");
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      continue;
    }
    answer(message);
  }
});
process.stdin.on("end", () => process.exit(0));
