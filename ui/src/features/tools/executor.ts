// One executor for every loop: it checks the tool policy, runs the handler, writes the action log
// and tells the cognitive core how it went. It never fails: every outcome is a result the model
// reads.
import type { CommandClient } from "../../lib/commandClient";
import { errorText } from "../../lib/errors";
import type { ActionLog } from "./actionLog";
import type { ToolPolicy } from "./policy";
import type { ToolTable } from "./registry";
import type { ToolCall } from "./tags";

export interface ToolResult {
  tool: string;
  requestedTool: string;
  success: boolean;
  output: string;
  outputLength?: number;
}

export interface BatchOutcome {
  results: ToolResult[];
  formatted: string;
}

export const NO_DEVICE = "No device connected. Use the desktop app or connect a device remotely.";
export const DENIED_RESULT = "Denied by policy";
const UNDOABLE = new Set(["send_imessage", "shell", "write_file"]);
const LOG_RESULT_LIMIT = 500;

export interface ToolOutcomeEvent {
  tool: string;
  success: boolean;
  durationMs: number;
}

// Agent restrictions come from the team's definitions: name to display name and allowed tools.
export type AgentTools = (agent: string) => { displayName: string; tools: string[] } | null;

export interface ExecutorDeps {
  table: ToolTable;
  policy: Pick<ToolPolicy, "mayRun">;
  actions: Pick<ActionLog, "record">;
  agentTools: AgentTools;
  // The cognitive core hears of each outcome.
  onOutcome: (event: ToolOutcomeEvent) => void;
  // Whether the page's command client reaches a Mac at all.
  mode: CommandClient["mode"];
}

export interface Executor {
  executeCall(call: ToolCall): Promise<ToolResult>;
  // Calls run one after another in the order the model wrote them, never side by side.
  executeCalls(calls: ToolCall[], agent?: string): Promise<BatchOutcome>;
}

export function formatResults(results: ToolResult[]): string {
  return results.map((r) => `[${r.tool}] ${r.success ? "OK" : "ERROR"}: ${r.output}`).join("\n\n");
}

export function createExecutor({ table, policy, actions, agentTools, onOutcome, mode }: ExecutorDeps): Executor {
  const tellCore = (event: ToolOutcomeEvent): void => {
    try {
      onOutcome(event);
    } catch {
      // the core's trouble is its own
    }
  };

  async function executeCall(call: ToolCall): Promise<ToolResult> {
    const base = { tool: call.name, requestedTool: call.originalName };
    if (mode() === "unavailable") return { ...base, success: false, output: NO_DEVICE };
    const tool = table.find(call.name);
    if (!tool) return { ...base, success: false, output: "Unknown tool: " + call.originalName };

    if (!(await policy.mayRun(call.name, call.args))) {
      actions.record({ tool: call.name, args: call.args, result: DENIED_RESULT, success: false, approved: false, automated: false, undoable: false });
      return { ...base, success: false, output: `Tool "${call.originalName}" was denied by user policy.` };
    }

    const started = Date.now();
    try {
      const output = await tool.handler(call.args);
      const durationMs = Date.now() - started;
      actions.record({
        tool: call.name,
        args: call.args,
        result: output.slice(0, LOG_RESULT_LIMIT),
        success: true,
        approved: true,
        automated: false,
        undoable: UNDOABLE.has(call.name),
      });
      console.log(`[Quor Tools] Executed ${call.originalName} -> ${call.name} (${output.length} chars)`);
      tellCore({ tool: call.name, success: true, durationMs });
      return { ...base, success: true, output, outputLength: output.length };
    } catch (error) {
      const durationMs = Date.now() - started;
      const output = errorText(error);
      actions.record({ tool: call.name, args: call.args, result: output, success: false, approved: true, automated: false, undoable: false });
      console.warn(`[Quor Tools] ${call.originalName} -> ${call.name} failed (${output.length} chars)`);
      tellCore({ tool: call.name, success: false, durationMs });
      return { ...base, success: false, output, outputLength: output.length };
    }
  }

  async function executeCalls(calls: ToolCall[], agent?: string): Promise<BatchOutcome> {
    let allowed = calls;
    const restriction = agent ? agentTools(agent) : null;
    if (restriction) {
      const permitted = new Set(restriction.tools);
      const blocked = calls.filter((c) => !permitted.has(c.name));
      allowed = calls.filter((c) => permitted.has(c.name));
      if (blocked.length > 0) {
        console.warn(`[Agent] Blocked ${blocked.map((c) => c.name).join(", ")} — not in ${restriction.displayName}'s allowed tools`);
      }
    }
    const results: ToolResult[] = [];
    for (const call of allowed) results.push(await executeCall(call));
    return { results, formatted: formatResults(results) };
  }

  return { executeCall, executeCalls };
}
