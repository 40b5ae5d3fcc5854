import { describe, expect, it } from "vitest";
import { loadCloudConfig, saveCloudConfig } from "../../src/lib/cloudConfig";
import { createSecrets, SECRET_NAMES } from "../../src/lib/secrets";
import { ENDPOINTS } from "../../src/lib/endpoints";
import { testServiceClient } from "../support/service-client";
import { STORAGE_KEYS } from "../../src/lib/storage";
import type { MemoryStorage } from "../support/memory-storage";
import { inShell, outsideShell } from "../support/page-env";
import { FakeService } from "../support/fake-service";

function scan(storage: MemoryStorage, secrets: string[]): string[] {
  return storage.entries().flatMap(([key, value]) => secrets.filter((s) => key.includes(s) || value.includes(s)));
}

describe("secrets", () => {
  it("keep the vendor key and the session out of local storage after key entry and sign-in", async () => {
    const { bridge, client, storage, memory } = inShell();
    const secrets = createSecrets(client, storage);
    const service = await new FakeService().start();
    try {
      await saveCloudConfig(secrets, storage, { apiKey: "sk-ant-SECRET-KEY", model: "claude-haiku", maxTokens: 1024 });
      const login = await testServiceClient(service.url).request(ENDPOINTS.authLogin, { body: { email: "a@b.c", password: "pw-SECRET" } });
      const answer = (await login.json()) as { accessToken: string; refreshToken: string; user: unknown };
      await secrets.setAuthTokens({ accessToken: answer.accessToken, refreshToken: answer.refreshToken });
      storage.writeJson(STORAGE_KEYS.userCache, { data: answer.user, expiresAt: Date.now() + 60_000 });

      expect(scan(memory, ["sk-ant-SECRET-KEY", "access-SECRET-1", "refresh-SECRET-2", "pw-SECRET"])).toEqual([]);
      expect(JSON.parse(memory.getItem("quor_cloud_config")!)).toEqual({ model: "claude-haiku", maxTokens: 1024 });
      expect(bridge.secrets.get(SECRET_NAMES.cloudApiKey)).toBe("sk-ant-SECRET-KEY");

      // A new page life reads them back through the shell.
      const next = createSecrets(client, storage);
      expect(await loadCloudConfig(next, storage)).toEqual({ apiKey: "sk-ant-SECRET-KEY", model: "claude-haiku", maxTokens: 1024 });
      expect(await next.authTokens()).toEqual({ accessToken: "access-SECRET-1", refreshToken: "refresh-SECRET-2" });
      expect(bridge.callsOf("plugin:secrets|get").length).toBe(2);
      await next.authTokens();
      expect(bridge.callsOf("plugin:secrets|get").length).toBe(2); // cached
    } finally {
      await service.stop();
    }
  });

  it("move values that older builds left in local storage into the secure store", async () => {
    const { bridge, client, storage, memory } = inShell();
    memory.setItem("quor_cloud_config", JSON.stringify({ apiKey: "sk-old", model: "m", maxTokens: 5 }));
    memory.setItem("quor_auth_tokens", JSON.stringify({ accessToken: "a-old", refreshToken: "r-old" }));
    const secrets = createSecrets(client, storage);
    await secrets.migrateOutOfStorage();
    expect(scan(memory, ["sk-old", "a-old", "r-old"])).toEqual([]);
    expect(memory.getItem("quor_auth_tokens")).toBeNull();
    expect(bridge.secrets.get(SECRET_NAMES.cloudApiKey)).toBe("sk-old");
    expect(await secrets.authTokens()).toEqual({ accessToken: "a-old", refreshToken: "r-old" });
  });

  it("live in memory only outside the window", async () => {
    const { client, storage, memory } = outsideShell();
    const secrets = createSecrets(client, storage);
    await saveCloudConfig(secrets, storage, { apiKey: "sk-mem", model: "m", maxTokens: 10 });
    await secrets.setAuthTokens({ accessToken: "a-mem", refreshToken: "r" });
    expect(scan(memory, ["sk-mem", "a-mem"])).toEqual([]);
    expect((await loadCloudConfig(secrets, storage)).apiKey).toBe("sk-mem");
  });

  it("report a secure store that refuses the value, keeping it for this page life", async () => {
    const { bridge, client, storage, memory } = inShell();
    bridge.fail("plugin:secrets|set", "Secret Service unavailable");
    const secrets = createSecrets(client, storage);
    await expect(secrets.setAuthTokens({ accessToken: "a-x", refreshToken: "r" })).rejects.toThrow(
      "Could not save to the secure store: Secret Service unavailable",
    );
    expect(await secrets.authTokens()).toEqual({ accessToken: "a-x", refreshToken: "r" });
    expect(scan(memory, ["a-x"])).toEqual([]);
  });
});
