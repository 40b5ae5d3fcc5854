export { initDreams, stopDreams, markActivity, idleDream, nightlyDream, showBriefingIfDue, setDreamGenerate, isDreaming, nightKey, briefingDate } from "./engine";
export { setActionSource, recentExperiences, type LoggedAction } from "./experiences";
export { recentMemories, loadMemories } from "./memories";
export { currentGraph, loadGraph } from "./graph";
export { dreamContext } from "./section";
export type { DreamMemory, Experience, Briefing } from "./types";
