export { TOOLS, findTool, registryTools, resolveName, takePendingScreenshot, toolPlatform, MACOS_ONLY } from "./registry";
export { parseTags, stripTags, joinTexts, followUpText, resultAppendix, type ToolCall, type ParseIssue } from "./tags";
export { executeCall, executeCalls, formatResults, setAgentTools, setToolOutcomeListener, type ToolResult } from "./executor";
export { nativeToolLoop, nativeProgress, tagToolLoop, NATIVE_TOOLS, MAX_ROUNDS } from "./loops";
export { loadToolPolicy, permissionOf, setPermission, resetPolicy, policyList, mayRun, setApprover, type Permission } from "./policy";
export { channelList, setChannel } from "./channels";
export { loadActionLog, recordAction, recentActions } from "./actionLog";
export { ApprovalHost, askApproval } from "./ApprovalHost";
