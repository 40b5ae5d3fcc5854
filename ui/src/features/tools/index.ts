export { createTools, type Tools, type ToolsDeps } from "./tools";
export { createToolTable, registryTools, resolveName, toolPlatform, MACOS_ONLY, type Tool, type ToolTable } from "./registry";
export { parseTags, stripTags, joinTexts, followUpText, resultAppendix, type ToolCall, type ParseIssue } from "./tags";
export { formatResults, type AgentTools, type ToolOutcomeEvent, type ToolResult } from "./executor";
export { nativeProgress, NATIVE_TOOLS, MAX_ROUNDS } from "./loops";
export type { Approver, Permission, PolicyRow, ToolPolicy } from "./policy";
export { createChannels, type Channels } from "./channels";
export type { ActionEntry, ActionLog } from "./actionLog";
export { ApprovalHost, createApprovals, type Approvals } from "./ApprovalHost";
