// The page's secrets: the vendor API key and the session tokens. They are held by the window
// shell's secrets plug-in (the system keychain) with a cache in memory for this page life, and
// never written to local storage. Outside the window they live in memory only.
import type { CommandClient } from "./commandClient";
import { errorText } from "./errors";
import { STORAGE_KEYS, type PageStorage } from "./storageKeys";

export const SECRET_NAMES = {
  cloudApiKey: "cloud_api_key",
  authTokens: "auth_tokens",
} as const;
export type SecretName = (typeof SECRET_NAMES)[keyof typeof SECRET_NAMES];

// The secure store could not keep a secret, but the window shell holds it in memory until the
// application quits (as it does without a reachable keychain): usable now, gone after a restart.
export class KeptForThisRun extends Error {}

export interface AuthTokens {
  accessToken: string;
  refreshToken: string;
}

function parseTokens(text: string | null): AuthTokens | null {
  if (!text) return null;
  try {
    const value = JSON.parse(text) as Partial<AuthTokens> | null;
    if (value && typeof value.accessToken === "string" && value.accessToken) {
      return { accessToken: value.accessToken, refreshToken: typeof value.refreshToken === "string" ? value.refreshToken : "" };
    }
  } catch {
    // unreadable: no session
  }
  return null;
}

export interface Secrets {
  get(name: SecretName): Promise<string | null>;
  // What the cache holds now, without asking the shell (null when not read yet).
  peek(name: SecretName): string | null;
  // Stores (or with null/"" removes) a secret. The value is usable at once from the cache; a
  // failure of the secure store rejects so the caller can tell the user it was not saved, with a
  // KeptForThisRun when the shell still holds the value for this run.
  set(name: SecretName, value: string | null): Promise<void>;
  authTokens(): Promise<AuthTokens | null>;
  peekAuthTokens(): AuthTokens | null;
  setAuthTokens(tokens: AuthTokens | null): Promise<void>;
  cloudApiKey(): Promise<string>;
  setCloudApiKey(key: string): Promise<void>;
  // Earlier builds kept these values in local storage: move them into the secure store and wipe
  // them from local storage, whatever the secure store answers.
  migrateOutOfStorage(): Promise<void>;
}

// One per page life: the cache and the reads in flight are the page's, so every reader of a
// secret sees what another just stored, and one read of the shell serves them all. The client's
// plug-in reaches the shell's secrets; the storage is where earlier builds kept them.
export function createSecrets(client: Pick<CommandClient, "inShell" | "plugin">, storage: PageStorage): Secrets {
  const cache = new Map<SecretName, string | null>();
  const pending = new Map<SecretName, Promise<string | null>>();

  async function get(name: SecretName): Promise<string | null> {
    if (cache.has(name)) return cache.get(name) ?? null;
    if (!client.inShell) return null;
    let read = pending.get(name);
    if (!read) {
      read = (client.plugin<string | null>("plugin:secrets|get", { key: name }) ?? Promise.resolve(null))
        .then((value) => {
          const text = typeof value === "string" && value !== "" ? value : null;
          if (!cache.has(name)) cache.set(name, text);
          return cache.get(name) ?? null;
        })
        .catch((error) => {
          console.error("[Quor] Secure store read failed:", errorText(error));
          return null;
        })
        .finally(() => pending.delete(name));
      pending.set(name, read);
    }
    return read;
  }

  const peek = (name: SecretName): string | null => cache.get(name) ?? null;

  async function set(name: SecretName, value: string | null): Promise<void> {
    const text = value ? value : null;
    cache.set(name, text);
    if (!client.inShell) return;
    try {
      if (text === null) await client.plugin("plugin:secrets|delete", { key: name });
      else await client.plugin("plugin:secrets|set", { key: name, value: text });
    } catch (error) {
      const reason = `Could not save to the secure store: ${errorText(error)}`;
      // Whether the shell kept it for this run is read back, not guessed from the error's words.
      if (text !== null) {
        const held = await (client.plugin<string | null>("plugin:secrets|get", { key: name }) ?? Promise.resolve(null)).catch(() => null);
        if (held === text) throw new KeptForThisRun(reason);
      }
      throw new Error(reason);
    }
  }

  const setAuthTokens = (tokens: AuthTokens | null): Promise<void> =>
    set(SECRET_NAMES.authTokens, tokens ? JSON.stringify({ accessToken: tokens.accessToken, refreshToken: tokens.refreshToken }) : null);
  const setCloudApiKey = (key: string): Promise<void> => set(SECRET_NAMES.cloudApiKey, key.trim() || null);

  async function migrateOutOfStorage(): Promise<void> {
    const moves: Promise<void>[] = [];
    const config = storage.readJson<Record<string, unknown> | null>(STORAGE_KEYS.cloudConfig, null);
    if (config && typeof config === "object" && "apiKey" in config) {
      const { apiKey, ...rest } = config;
      storage.writeJson(STORAGE_KEYS.cloudConfig, rest);
      if (typeof apiKey === "string" && apiKey) moves.push(setCloudApiKey(apiKey));
    }
    const tokens = parseTokens(storage.readText(STORAGE_KEYS.authTokens));
    storage.removeKey(STORAGE_KEYS.authTokens);
    if (tokens) moves.push(setAuthTokens(tokens));
    const results = await Promise.allSettled(moves);
    for (const result of results) {
      if (result.status === "rejected") console.error("[Quor] Secret migration failed:", errorText(result.reason));
    }
  }

  return {
    get,
    peek,
    set,
    authTokens: async () => parseTokens(await get(SECRET_NAMES.authTokens)),
    peekAuthTokens: () => parseTokens(peek(SECRET_NAMES.authTokens)),
    setAuthTokens,
    cloudApiKey: async () => (await get(SECRET_NAMES.cloudApiKey)) ?? "",
    setCloudApiKey,
    migrateOutOfStorage,
  };
}
