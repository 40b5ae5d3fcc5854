export { createDreams, nightKey, briefingDate, type Dreams, type DreamDeps } from "./engine";
export type { ActionSource, LoggedAction } from "./experiences";
export { recentMemories, loadMemories } from "./memories";
export { createDreamApi, type DreamApi } from "./api";
export type { DreamMemory, DreamStorage, Experience, Briefing } from "./types";
