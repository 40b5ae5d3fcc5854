// The page's persistent settings: every key begins with "quor_" and holds JSON text unless noted.
// A read that fails or does not parse gives the owner's default; a write that fails is ignored.
// Secrets (the vendor API key, the session tokens) never live here: see secrets.ts.
// Each part that keeps settings is handed the page's one PageStorage (storage.ts builds it).
export const STORAGE_KEYS = {
  cloudConfig: "quor_cloud_config", // {model, maxTokens}; the apiKey is a secret
  modelOverrides: "quor_model_overrides",
  conversations: "quor_conversations",
  onboardingComplete: "quor_onboarding_complete", // text "true"
  activePillars: "quor_active_pillars",
  permissionsChecked: "quor_permissions_checked", // text "true"
  imessageEnabled: "quor_imessage_enabled", // text "true"/"false"
  selfDirected: "quor_self_directed", // text "true"/"false"
  autonomySettings: "quor_autonomy_settings",
  voicewakeConfig: "quor_voicewake_config",
  toolPolicy: "quor_tool_policy",
  channelsConfig: "quor_channels_config",
  actionLog: "quor_action_log",
  heartbeatConfig: "quor_heartbeat_config",
  heartbeatResults: "quor_heartbeat_results",
  observerEnabled: "quor_observer_enabled", // text "true"/"false"
  observations: "quor_observations",
  valence: "quor_valence",
  circadian: "quor_circadian",
  habits: "quor_habits",
  metacognition: "quor_metacognition",
  curiosity: "quor_curiosity",
  confidence: "quor_confidence",
  growth: "quor_growth",
  dreamMemories: "quor_dream_memories",
  dreamGraph: "quor_dream_graph",
  lastNightDream: "quor_last_night_dream",
  morningDreamBriefing: "quor_morning_dream_briefing",
  datingOnboarding: "quor_dating_onboarding",
  authTokens: "quor_auth_tokens", // held by the secure store only
  userCache: "quor_user_cache",
  routePreference: "quor_route_preference", // text "auto"/"local"/"cloud": the header's route switch
} as const;

export type StorageKey = (typeof STORAGE_KEYS)[keyof typeof STORAGE_KEYS];

// The page's settings over one backing store (the page's local storage, an in-memory one in tests,
// or none where the browser refuses it).
export interface PageStorage {
  readText(key: StorageKey): string | null;
  writeText(key: StorageKey, value: string): void;
  removeKey(key: StorageKey): void;
  readJson<T>(key: StorageKey, fallback: T): T;
  writeJson(key: StorageKey, value: unknown): void;
  // Settings stored as the text "true"/"false".
  readFlag(key: StorageKey): boolean;
  writeFlag(key: StorageKey, value: boolean): void;
}

