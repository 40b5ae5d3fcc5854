export { createHeartbeat, HEARTBEAT_EVERY_MS, HEARTBEAT_FIRST_MS } from "./heartbeat";
export type { FailureSubscriber, FindingSubscriber, Heartbeat, HeartbeatOptions } from "./heartbeat";
export { failureNotice, findingNotice, taskTitle } from "./notices";
export { isDue, TICK_JITTER_MS } from "./schedule";
export type { CheckDeps } from "./checks";
