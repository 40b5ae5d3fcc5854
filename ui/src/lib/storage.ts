// The page's persistent settings: every key begins with "quor_" and holds JSON text unless noted.
// A read that fails or does not parse gives the owner's default; a write that fails is ignored.
// Secrets (the vendor API key, the session tokens) never live here: see secrets.ts.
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

function store(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null; // access itself can throw when storage is disabled
  }
}

export function readText(key: StorageKey): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    // access itself can throw when storage is disabled
    return null;
  }
}

export function writeText(key: StorageKey, value: string): void {
  try {
    store()?.setItem(key, value);
  } catch {
    // storage full or unavailable: the setting lives for this page only
  }
}

export function removeKey(key: StorageKey): void {
  try {
    store()?.removeItem(key);
  } catch {
    // nothing to do
  }
}

export function readJson<T>(key: StorageKey, fallback: T): T {
  const text = readText(key);
  if (text === null) return fallback;
  try {
    const value = JSON.parse(text) as T;
    return value === null || value === undefined ? fallback : value;
  } catch {
    // an unreadable value reads as the fallback
    return fallback;
  }
}

export function writeJson(key: StorageKey, value: unknown): void {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    // a value that cannot be serialised (a cycle) is not stored
    return;
  }
  writeText(key, text);
}

// Settings stored as the text "true"/"false".
export function readFlag(key: StorageKey): boolean {
  return readText(key) === "true";
}

export function writeFlag(key: StorageKey, value: boolean): void {
  writeText(key, value ? "true" : "false");
}
