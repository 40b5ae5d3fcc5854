// The settings screen in Chromium, inside the window (fake bridge), with the maker's service and
// the vendor API pointed at fakes on loopback.
import { describe, expect, it } from "vitest";
import type { ServerResponse } from "node:http";
import type { Page } from "playwright-core";
import { callsOf, openWindowPage, screenTestsWithServices } from "./window";
import { waits } from "../support/waits";

const { screen, service, vendor } = screenTestsWithServices();

const json = (res: ServerResponse, status: number, body: unknown) => res.writeHead(status, { "Content-Type": "application/json" }).end(JSON.stringify(body));
const jwt = () => "h." + Buffer.from(JSON.stringify({ exp: Math.floor(Date.now() / 1000) + 3600 })).toString("base64url") + ".s";
const sheet = (page: Page) => page.locator(".settings");
const where = async (page: Page) => [await sheet(page).getAttribute("data-mode"), await sheet(page).getAttribute("data-section")];
const openSettings = async (screenPage: Promise<Page>) => {
  const page = await screenPage;
  await sheet(page).waitFor({ timeout: waits(15_000) });
  return page;
};
const bridgeDo = (page: Page, script: string) => page.evaluate(script);
// The gateway's fixed ports belong to whatever runs on this machine: the page's probes of them get
// a socket that fails at once instead.
function noGateway() {
  class ClosedSocket extends EventTarget {
    constructor() {
      super();
      setTimeout(() => this.dispatchEvent(new Event("error")), 0);
    }
    close() {}
  }
  (window as unknown as { WebSocket: unknown }).WebSocket = ClosedSocket;
}
const open = (options: Parameters<typeof openWindowPage>[1]) => openWindowPage(screen, { init: noGateway, ...options });

describe("opening, modes and closing", () => {
  it("deep links open their sections; modes switch; Escape closes and clears the panel from the address", async () => {
    for (const [tab, mode, section] of [
      ["voice", "basic", "messaging"],
      ["remote", "advanced", "system"],
      ["no-such-section", "basic", "overview"],
    ]) {
      const page = await openSettings(open({ path: `/?panel=settings&settings=${tab}` }));
      expect(await where(page)).toEqual([mode, section]);
      if (tab === "voice") {
        await page.getByRole("button", { name: "Advanced", exact: true }).click();
        expect(await where(page)).toEqual(["advanced", "automation"]);
        await page.getByRole("button", { name: "Basic", exact: true }).click();
        expect(await where(page)).toEqual(["basic", "overview"]);
        await page.keyboard.press("Escape");
        await sheet(page).waitFor({ state: "detached" });
        const url = new URL(page.url());
        expect(url.searchParams.has("panel")).toBe(false);
        expect(url.searchParams.has("settings")).toBe(false);
      }
      if (tab === "no-such-section") {
        await page.locator('[data-health="gateway"]').getByText("Offline").waitFor();
        await page.locator('[data-health="Ollama"]').getByText("Connected").waitFor();
        // Quick launch opens the other panel in the settings' place.
        await page.getByRole("button", { name: /^Background Tasks/ }).click();
        await expect.poll(() => new URL(page.url()).searchParams.get("panel")).toBe("background");
        expect(await sheet(page).count()).toBe(0);
      }
      await page.close();
    }
  }, waits(60_000));
});

describe("the cloud key", () => {
  it("Test is off for an empty key; one test sends one request and stores nothing; closing without Save keeps the stored settings", async () => {
    vendor.requests.length = 0;
    vendor.routes.set("/v1/messages", (_r, res) => json(res, 200, { content: [{ type: "text", text: "OK" }] }));
    const page = await openSettings(open({ path: "/?panel=settings&settings=overview" }));
    await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Models" }).click();
    const key = page.getByLabel("Anthropic API Key");
    const test = page.getByRole("button", { name: "Test" });
    expect(await key.inputValue()).toBe("");
    expect(await test.isDisabled()).toBe(true);
    await key.fill("sk-ant-typed");
    await page.getByLabel("Cloud Model").selectOption("claude-opus-4-6");
    await test.click();
    await page.getByLabel("Key works").waitFor();
    const calls = vendor.calls("/v1/messages");
    expect(calls).toHaveLength(1);
    expect(calls[0].headers["x-api-key"]).toBe("sk-ant-typed");
    expect(calls[0].headers["anthropic-dangerous-direct-browser-access"]).toBe("true");
    expect(await callsOf(page, "plugin:secrets|set")).toEqual([]);
    expect(await page.evaluate(() => JSON.stringify(localStorage))).not.toContain("sk-ant-typed");

    await page.getByRole("button", { name: "Close settings" }).click();
    await sheet(page).waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Models" }).click();
    expect(await page.getByLabel("Anthropic API Key").inputValue()).toBe("");
    expect(await page.getByLabel("Cloud Model").inputValue()).toBe("claude-sonnet-4-6");

    // Save keeps the key in the secure store only.
    await page.getByLabel("Anthropic API Key").fill("sk-ant-saved");
    await page.getByRole("button", { name: "Save" }).click();
    await expect.poll(() => callsOf(page, "plugin:secrets|set")).toEqual([{ name: "plugin:secrets|set", args: { key: "cloud_api_key", value: "sk-ant-saved" } }]);
    expect(await page.evaluate(() => JSON.stringify(localStorage))).not.toContain("sk-ant-saved");
    await page.close();
  }, waits(60_000));
});

describe("automation and permissions", () => {
  it("the whitelist trims, ignores duplicates and blanks, Clear all sends [], and a refused write shows the backend's list", async () => {
    const page = await openSettings(
      open({
        path: "/?panel=settings&settings=channels",
        answers: { imessage_whitelist_get: ["a@b.c"], imessage_whitelist_set: "Whitelist updated" },
      }),
    );
    const field = page.getByLabel("Phone or email");
    const chips = page.getByRole("list", { name: "Whitelist" }).locator("li");
    await chips.first().waitFor();
    await field.fill("  x@y.z  ");
    await field.press("Enter");
    await field.fill(" a@b.c");
    await field.press("Enter");
    await field.fill("   ");
    await field.press("Enter");
    await expect.poll(() => chips.allTextContents()).toEqual(["a@b.c✕", "x@y.z✕"]);
    await page.getByRole("button", { name: "Clear all" }).click();
    await page.getByText("Empty = replies to no one. Add contacts to allow replies.").waitFor();
    const sent = async () => (await callsOf(page, "imessage_whitelist_set")).map((c) => c.args.contacts);
    await expect.poll(sent).toEqual([["a@b.c", "x@y.z"], []]);

    await bridgeDo(page, `__fakeBridge__.fail("imessage_whitelist_set", "disk full"); __fakeBridge__.answer("imessage_whitelist_get", ["held@b.c"]);`);
    await field.fill("new@b.c");
    await field.press("Enter");
    await expect.poll(() => chips.allTextContents()).toEqual(["held@b.c✕"]);

    const rows = page.locator("[data-task] .muted");
    expect(await rows.allTextContents()).toEqual(["Every 15 min", "Every 30 min", "Every 15 min", "Every 1 hour", "Daily morning"]);

    await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Permissions" }).click();
    const filters = page.getByRole("group", { name: "Filter" }).getByRole("button");
    expect(await filters.allTextContents()).toEqual(["All (28)", "Dangerous (8)", "Safe (20)"]);
    const names = await page.locator("[data-tool]").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-tool")));
    expect(names).toEqual([...names].sort());
    const shell = page.locator('[data-tool="shell"]');
    await shell.getByRole("button", { name: "deny" }).click();
    expect(await shell.getByRole("button", { name: "deny" }).getAttribute("aria-pressed")).toBe("true");
    await page.getByRole("button", { name: "Reset to defaults" }).click();
    expect(await shell.getByRole("button", { name: "ask" }).getAttribute("aria-pressed")).toBe("true");
    await page.close();
  }, waits(60_000));
});

describe("remote access", () => {
  const relay = { relay_status: { connected: false, deviceId: "", enabled: false, serverUrl: "wss://r" }, relay_get_fingerprint: "00aa11bb22cc33dd", relay_configure: "Relay configured" };

  it("pairs with a pasted code, shows the server's error and a non-JSON answer's text", async () => {
    service.requests.length = 0;
    service.routes.set("/api/auth/me", (_r, res) => json(res, 200, { user: { id: "u1", email: "ann@b.c", displayName: "Ann" } }));
    service.routes.set("/api/device/pair/pending", (_r, res) => json(res, 200, { hasPending: false }));
    service.routes.set("/api/device/pair/confirm", (_r, res) => json(res, 400, { error: "Code expired" }));
    const page = await openSettings(
      open({ path: "/?panel=settings&settings=remote", answers: relay, secrets: { auth_tokens: JSON.stringify({ accessToken: jwt(), refreshToken: "r" }) } }),
    );
    const code = page.getByLabel("Pairing code");
    await code.waitFor();
    await code.focus();
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData("text/plain", "12-34-56");
      document.activeElement!.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await expect.poll(() => code.inputValue()).toBe("123456");
    await code.press("End");
    await code.press("7");
    expect(await code.inputValue()).toBe("123456");
    await page.getByRole("button", { name: "Pair", exact: true }).click();
    await page.getByRole("alert").getByText("Code expired").waitFor();
    expect(service.calls("/api/device/pair/confirm")[0].body).toMatchObject({ code: "123456", deviceFingerprint: "00aa11bb22cc33dd" });

    service.routes.set("/api/device/pair/confirm", (_r, res) => res.writeHead(502, { "Content-Type": "text/html" }).end("<html>down</html>"));
    await page.getByRole("button", { name: "Pair", exact: true }).click();
    await page.getByRole("alert").getByText("Connection failed. Check your internet.").waitFor();
    expect(service.calls("/api/device/pair/pending").length).toBeGreaterThan(0);
    expect(await callsOf(page, "relay_configure")).toEqual([]);
    await page.close();
  }, waits(60_000));

  it("without a session shows the sign-in line and nothing polls", async () => {
    service.requests.length = 0;
    const page = await openSettings(open({ path: "/?panel=settings&settings=remote", answers: relay }));
    await page.getByText("Sign in to enable remote access.").waitFor();
    await page.waitForTimeout(waits(500));
    expect(service.calls("/api/device/pair/pending")).toHaveLength(0);
    expect(await callsOf(page, "relay_status")).toEqual([]);
    await page.close();
  }, waits(30_000));
});
