export { initCognitiveCore, reportToolOutcome, reportUserMessage, reviewStrategies, readCore, resolveGap, setCoreSources, coreStarted, type CoreReadout } from "./core";
export { cognitiveContext } from "./context";
export { on as onCognitiveEvent } from "./bus";
export { phaseOf, TONE, type Phase } from "./circadian";
export type { Gap } from "./curiosity";
export type { Pattern, Trust } from "./habits";
export type { Insight } from "./metacognition";
