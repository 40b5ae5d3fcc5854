export { createDreams, nightKey, briefingDate, type Dreams, type DreamDeps } from "./engine";
export type { ActionSource, LoggedAction } from "./experiences";
export { recentMemories, loadMemories } from "./memories";
export type { DreamMemory, Experience, Briefing } from "./types";
