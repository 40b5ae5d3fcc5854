export { ImprovementDashboard } from "./ImprovementDashboard";
export { CognitivePanel, setCognitiveReader, type CognitiveReader } from "./CognitivePanel";
export { refreshStats, latestStats, subscribeStats, loadDashboard } from "./stats";
export { computeGrowth, growthNow, type CognitiveSource, type Growth } from "./growth";
