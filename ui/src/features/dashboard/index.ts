export { ImprovementDashboard } from "./ImprovementDashboard";
export { CognitivePanel, type CognitiveReader } from "./CognitivePanel";
export { createStatsStore, loadDashboard, FLASH_MS, type StatsStore } from "./stats";
export { StatsStrip } from "./StatsStrip";
export { computeGrowth, growthNow, type CognitiveSource, type Growth } from "./growth";
