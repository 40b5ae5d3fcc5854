export { ImprovementDashboard } from "./ImprovementDashboard";
export { CognitivePanel, setCognitiveReader, type CognitiveReader } from "./CognitivePanel";
export { refreshStats, latestStats, subscribeStats, loadDashboard, FLASH_MS } from "./stats";
export { StatsStrip } from "./StatsStrip";
export { computeGrowth, growthNow, type CognitiveSource, type Growth } from "./growth";
