// The tools feature as one object: the table, the policy, the action log, the executor and the
// loops over them, built once for the page.
import type { ChatMessage } from "../../lib/ollama";
import { createActionLog, type ActionLog } from "./actionLog";
import { createExecutor, type AgentTools, type Executor, type ToolOutcomeEvent } from "./executor";
import { nativeToolLoop, tagToolLoop, type LoopHands, type NativeOptions, type TagLoopArgs } from "./loops";
import { createPolicy, type Approver, type ToolPolicy } from "./policy";
import { createToolTable, type ToolTable } from "./registry";
import { createChannels, type Channels } from "./channels";
import type { CommandClient } from "../../lib/commandClient";
import type { Commands } from "../../lib/commands";
import type { PageStorage } from "../../lib/storageKeys";

export interface ToolsDeps {
  approve: Approver;
  agentTools: AgentTools;
  onOutcome: (event: ToolOutcomeEvent) => void;
  // The loops' model client.
  models: LoopHands["models"];
  now?: () => number; // the action log's clock
  // The command wrappers the tools send through, over the page's command client, and whether that
  // client reaches a Mac.
  wrappers: Commands;
  mode: CommandClient["mode"];
  // Where the policy, the action log and the channel switches are kept.
  storage: PageStorage;
}

export interface Tools extends Executor {
  table: ToolTable;
  policy: ToolPolicy;
  actions: ActionLog;
  nativeToolLoop(start: ChatMessage[], options: NativeOptions): Promise<{ text: string; usedTools: boolean }>;
  tagToolLoop(reply: string, args: TagLoopArgs): Promise<string>;
  channels: Channels;
}

export function createTools({ approve, agentTools, onOutcome, models, now, wrappers, mode, storage }: ToolsDeps): Tools {
  const table = createToolTable(wrappers);
  const policy = createPolicy(approve, storage);
  const actions = createActionLog(storage, now);
  const executor = createExecutor({ table, policy, actions, agentTools, onOutcome, mode });
  const hands: LoopHands = { models, executeCalls: executor.executeCalls, takePendingScreenshot: table.takePendingScreenshot, wrappers };
  return {
    table,
    policy,
    actions,
    ...executor,
    nativeToolLoop: (start, options) => nativeToolLoop(hands, start, options),
    tagToolLoop: (reply, args) => tagToolLoop(hands, reply, args),
    channels: createChannels(storage),
  };
}
