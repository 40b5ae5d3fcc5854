export { ImprovementDashboard } from "./ImprovementDashboard";
export { CognitivePanel, type CognitiveReader } from "./CognitivePanel";
export { createStatsStore, loadDashboard, FLASH_MS, type StatsStore } from "./stats";
export { StatsStrip } from "./StatsStrip";
export { computeGrowth, growthNow, type CognitiveSource, type Growth, type GrowthStorage } from "./growth";
export { createDashboardApi, type DashboardApi, type DashboardSources, type DashboardTraining } from "./api";
