// An MCP server over standard input and output as strict as the protocol lets one be: JSON-RPC 2.0,
// one message a line, and the MCP lifecycle (initialize answered, then the client's
// notifications/initialized, and only then the session's requests). It offers one tool, "echo".
//
//   STRICT_MCP_REFUSE  a JSON-RPC error object that initialize is answered with; the session then
//                      never opens, and every request but ping is refused as before initialisation
//   STRICT_MCP_LOG     file that each received line is appended to
//   STRICT_MCP_PIDS    file that the server's pid is appended to when it starts
import { appendFileSync } from "node:fs";

const env = process.env;
if (env.STRICT_MCP_PIDS) appendFileSync(env.STRICT_MCP_PIDS, `${process.pid}\n`);

const SUPPORTED = ["2025-06-18", "2025-03-26", "2024-11-05"];
const tools = [
  {
    name: "echo",
    description: "Answers its text",
    inputSchema: { type: "object", properties: { text: { type: "string" } }, required: ["text"] },
  },
];

// "new", then "initializing" once initialize was answered with a result, "ready" once the client
// said notifications/initialized.
let phase = "new";

const send = (message) => process.stdout.write(JSON.stringify({ jsonrpc: "2.0", ...message }) + "\n");
const fail = (id, code, message, data) => send({ id, error: data === undefined ? { code, message } : { code, message, data } });

const isObject = (v) => typeof v === "object" && v !== null && !Array.isArray(v);
const validId = (id) => typeof id === "string" || (typeof id === "number" && Number.isInteger(id));

function initialize(id, params) {
  if (phase !== "new") return fail(id, -32600, "Invalid Request", "initialize was already received");
  if (!isObject(params) || typeof params.protocolVersion !== "string" || !isObject(params.capabilities) ||
      !isObject(params.clientInfo) || typeof params.clientInfo.name !== "string" ||
      typeof params.clientInfo.version !== "string")
    return fail(id, -32602, "Invalid params");
  if (env.STRICT_MCP_REFUSE) return send({ id, error: JSON.parse(env.STRICT_MCP_REFUSE) });
  phase = "initializing";
  const version = SUPPORTED.includes(params.protocolVersion) ? params.protocolVersion : SUPPORTED[0];
  send({
    id,
    result: { protocolVersion: version, capabilities: { tools: {} }, serverInfo: { name: "strict-server", version: "1.0.0" } },
  });
}

function request(id, method, params) {
  if (method === "ping") return send({ id, result: {} });
  if (method === "initialize") return initialize(id, params);
  if (phase !== "ready") return fail(id, -32002, "Server not initialized");
  if (method === "tools/list") return send({ id, result: { tools } });
  if (method === "tools/call") {
    if (!isObject(params) || typeof params.name !== "string") return fail(id, -32602, "Invalid params");
    if (params.name !== "echo") return fail(id, -32602, `Unknown tool: ${params.name}`);
    const text = isObject(params.arguments) ? params.arguments.text : undefined;
    if (typeof text !== "string") return fail(id, -32602, "Invalid params", "text must be a string");
    return send({ id, result: { content: [{ type: "text", text }], isError: false } });
  }
  fail(id, -32601, "Method not found");
}

function receive(line) {
  if (env.STRICT_MCP_LOG) appendFileSync(env.STRICT_MCP_LOG, line + "\n");
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    return fail(null, -32700, "Parse error");
  }
  if (!isObject(message) || message.jsonrpc !== "2.0" || typeof message.method !== "string")
    return fail(isObject(message) && validId(message.id) ? message.id : null, -32600, "Invalid Request");
  if (!("id" in message)) {
    // A notification is never answered; the one that opens the session counts only after a result.
    if (message.method === "notifications/initialized" && phase === "initializing") phase = "ready";
    return;
  }
  if (!validId(message.id)) return fail(null, -32600, "Invalid Request");
  request(message.id, message.method, message.params);
}

let pending = "";
process.stdin.setEncoding("utf8");
process.stdin.on("data", (chunk) => {
  pending += chunk;
  let end;
  while ((end = pending.indexOf("\n")) >= 0) {
    const line = pending.slice(0, end);
    pending = pending.slice(end + 1);
    if (line.trim() !== "") receive(line);
  }
});
process.stdin.on("end", () => process.exit(0));
