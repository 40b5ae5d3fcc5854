export { ALERTS_EVERY_MS, ALERTS_FIRST_MS, createProactiveAlerts, MUTE_MS } from "./alerts";
export type { AlertCommands, AlertOptions, AlertSubscriber, ProactiveAlerts } from "./alerts";
export { FRESH_OBSERVATION_MS, freshObservations } from "./generators";
export type { Alert, AlertDeps } from "./generators";
export { readMeetingLine, upcomingMeeting } from "./meeting";
export { alertNotice } from "./notices";
