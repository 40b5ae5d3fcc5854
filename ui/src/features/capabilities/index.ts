export { CapabilitiesView, listedTools, type CapabilitiesViewProps, type ListedTool } from "./CapabilitiesView";
export { PILLARS, PRESETS, PRESET_CATEGORIES, type Pillar, type Preset, type PresetCategory } from "./data";
