// An MCP server built on the official SDK whose tools/list answers two tools a page and a
// nextCursor while more follow, as a server with a long list does. The first argument picks
// the list: a number of tools (6 by default); "endless", whose cursor never runs out; or
// "fail-second", which refuses the cursor of the second page.
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { CallToolRequestSchema, ErrorCode, ListToolsRequestSchema, McpError } from "@modelcontextprotocol/sdk/types.js";

const mode = process.argv[2] ?? "6";
const PAGE = 2;
const count = /^\d+$/.test(mode) ? Number(mode) : Number.MAX_SAFE_INTEGER;
const tool = (i) => ({ name: `tool_${i + 1}`, description: `Tool number ${i + 1}`, inputSchema: { type: "object", properties: {} } });

const server = new Server({ name: "paging-server", version: "1.0.0" }, { capabilities: { tools: {} } });

server.setRequestHandler(ListToolsRequestSchema, async (request) => {
  const cursor = request.params?.cursor;
  if (cursor !== undefined && (!/^\d+$/.test(cursor) || mode === "fail-second")) {
    throw new McpError(ErrorCode.InvalidParams, `Invalid cursor: ${cursor}`);
  }
  const start = cursor === undefined ? 0 : Number(cursor);
  const end = Math.min(start + PAGE, count);
  const tools = [];
  for (let i = start; i < end; i++) tools.push(tool(i));
  return end < count ? { tools, nextCursor: String(end) } : { tools };
});

server.setRequestHandler(CallToolRequestSchema, async (request) => ({
  content: [{ type: "text", text: `called ${request.params.name}` }],
}));

await server.connect(new StdioServerTransport());
