// The cloud configuration {apiKey, model, maxTokens}: the key in the secure store, the rest in
// local storage under quor_cloud_config.
import { STORAGE_KEYS, readJson, writeJson } from "./storage";
import { SECRET_NAMES, type Secrets } from "./secrets";

export interface CloudConfig {
  apiKey: string;
  model: string;
  maxTokens: number;
}

export const DEFAULT_CLOUD_CONFIG: CloudConfig = { apiKey: "", model: "claude-sonnet-4-6", maxTokens: 4096 };

function storedFields(): Omit<CloudConfig, "apiKey"> {
  const stored = readJson<Partial<CloudConfig> | null>(STORAGE_KEYS.cloudConfig, null);
  const value = stored && typeof stored === "object" ? stored : {};
  return {
    model: typeof value.model === "string" && value.model ? value.model : DEFAULT_CLOUD_CONFIG.model,
    maxTokens:
      typeof value.maxTokens === "number" && Number.isFinite(value.maxTokens) && value.maxTokens > 0
        ? value.maxTokens
        : DEFAULT_CLOUD_CONFIG.maxTokens,
  };
}

export async function loadCloudConfig(secrets: Secrets): Promise<CloudConfig> {
  return { apiKey: await secrets.cloudApiKey(), ...storedFields() };
}

// The configuration from what is cached now (the key is empty until the secure store was read).
export function peekCloudConfig(secrets: Secrets): CloudConfig {
  return { apiKey: secrets.peek(SECRET_NAMES.cloudApiKey) ?? "", ...storedFields() };
}

export async function saveCloudConfig(secrets: Secrets, config: CloudConfig): Promise<void> {
  writeJson(STORAGE_KEYS.cloudConfig, { model: config.model, maxTokens: config.maxTokens });
  await secrets.setCloudApiKey(config.apiKey);
}
