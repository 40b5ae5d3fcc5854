// The cloud configuration {apiKey, model, maxTokens}: the key in the secure store, the rest in
// the page's storage under quor_cloud_config (each caller hands in the page's secrets and storage).
import { STORAGE_KEYS, type PageStorage } from "./storageKeys";
import { SECRET_NAMES, type Secrets } from "./secrets";

export interface CloudConfig {
  apiKey: string;
  model: string;
  maxTokens: number;
}

export const DEFAULT_CLOUD_CONFIG: CloudConfig = { apiKey: "", model: "claude-sonnet-4-6", maxTokens: 4096 };

function storedFields(storage: Pick<PageStorage, "readJson">): Omit<CloudConfig, "apiKey"> {
  const stored = storage.readJson<Partial<CloudConfig> | null>(STORAGE_KEYS.cloudConfig, null);
  const value = stored && typeof stored === "object" ? stored : {};
  return {
    model: typeof value.model === "string" && value.model ? value.model : DEFAULT_CLOUD_CONFIG.model,
    maxTokens:
      typeof value.maxTokens === "number" && Number.isFinite(value.maxTokens) && value.maxTokens > 0
        ? value.maxTokens
        : DEFAULT_CLOUD_CONFIG.maxTokens,
  };
}

export async function loadCloudConfig(secrets: Secrets, storage: Pick<PageStorage, "readJson">): Promise<CloudConfig> {
  return { apiKey: await secrets.cloudApiKey(), ...storedFields(storage) };
}

// The configuration from what is cached now (the key is empty until the secure store was read).
export function peekCloudConfig(secrets: Secrets, storage: Pick<PageStorage, "readJson">): CloudConfig {
  return { apiKey: secrets.peek(SECRET_NAMES.cloudApiKey) ?? "", ...storedFields(storage) };
}

export async function saveCloudConfig(secrets: Secrets, storage: Pick<PageStorage, "writeJson">, config: CloudConfig): Promise<void> {
  storage.writeJson(STORAGE_KEYS.cloudConfig, { model: config.model, maxTokens: config.maxTokens });
  await secrets.setCloudApiKey(config.apiKey);
}
