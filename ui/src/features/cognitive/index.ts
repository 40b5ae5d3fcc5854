export { createCognitiveCore, type CognitiveCore, type CoreReadout, type CoreSources } from "./core";
export { cognitiveContext } from "./context";
export type { CognitiveBus } from "./bus";
export { phaseOf, TONE, type Phase } from "./circadian";
export type { Gap } from "./curiosity";
export type { Pattern, Trust } from "./habits";
export type { Insight } from "./metacognition";
