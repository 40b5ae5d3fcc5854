// The cloud roads of a message and the sign-in page, in Chromium: the pages built with the maker's
// service and the vendor API pointed at fakes on loopback.
import { describe, expect, it } from "vitest";
import type { ServerResponse } from "node:http";
import { chatRequest, FakeOllama, gate } from "../support/fake-ollama";
import { ask, callsOf, openWindowPage, screenTestsWithServices } from "./window";
import { waits } from "../support/waits";
import { FakeVendor, VENDOR_KEY, type VendorScript } from "../support/fake-vendor";

const { screen, service, vendor } = screenTestsWithServices(new FakeVendor());

const sse = (res: ServerResponse, texts: string[]) => {
  res.writeHead(200, { "Content-Type": "text/event-stream" });
  for (const text of texts) res.write(`data: ${JSON.stringify({ type: "content_block_delta", delta: { text } })}\n\n`);
  res.end("data: [DONE]\n\n");
};
const jwt = (inSeconds: number) =>
  "h." + Buffer.from(JSON.stringify({ exp: Math.floor(Date.now() / 1000) + inSeconds })).toString("base64url") + ".s";

describe("cloud answers in the window", () => {
  it("with a key and a long request to analyze and compare, the answer streams from the vendor", async () => {
    vendor.requests.length = 0;
    screen.ollama.requests.length = 0;
    vendor.script({ texts: ["Vendor ", "answer"] });
    const page = await openWindowPage(screen, { secrets: { cloud_api_key: VENDOR_KEY } });
    const input = page.getByLabel("Message Quor");
    const text = "Please analyze and compare these two designs. " + "Details follow. ".repeat(40);
    await input.fill(text);
    await input.press("Enter");
    const bubble = page.locator('[data-role="assistant"]').last();
    await bubble.getByText("Via Claude").waitFor({ timeout: waits(15_000) });
    await bubble.locator(".md").getByText("Vendor answer").waitFor();

    const [request] = vendor.calls("/v1/messages");
    expect(request.headers["x-api-key"]).toBe(VENDOR_KEY);
    expect(request.headers["anthropic-dangerous-direct-browser-access"]).toBe("true");
    const body = request.body as { model: string; stream: boolean; messages: { role: string; content: string }[] };
    expect(body.model).toBe("claude-sonnet-4-6");
    expect(body.stream).toBe(true);
    expect(body.messages.at(-1)).toEqual({ role: "user", content: text.trim() });
    // The local server only saw the start page's model test, not the message.
    expect(screen.ollama.requestsTo("/api/chat").filter((r) => r.raw.includes("analyze"))).toHaveLength(0);
    await page.close();
  }, waits(40_000));

  it("a local Ollama error while signed in switches to the cloud proxy with its notice", async () => {
    service.requests.length = 0;
    const open = gate();
    service.routes.set("/api/chat/stream", (_r, res) => void open.promise.then(() => sse(res, ["Proxy ", "answer"])));
    // The native tool round fails first and the streamed answer it falls back to fails too.
    screen.ollama.script(
      "/api/chat",
      { status: 404, body: "model not found", for: chatRequest("user", "hi", { tools: true }) },
      { status: 404, body: "model not found", for: chatRequest("user", "hi", { tools: false }) },
    );
    const token = jwt(3600);
    const page = await openWindowPage(screen, {
      secrets: { auth_tokens: JSON.stringify({ accessToken: token, refreshToken: "r1" }) },
    });
    const input = page.getByLabel("Message Quor");
    await input.fill("hi");
    await input.press("Enter");
    const bubble = page.locator('[data-role="assistant"]').last();
    await bubble.getByText("Switching to cloud…").waitFor({ timeout: waits(15_000) });
    open.open();
    await bubble.locator(".md").getByText("Proxy answer").waitFor({ timeout: waits(15_000) });
    await bubble.getByText("Via Claude").waitFor();
    const [request] = service.calls("/api/chat/stream");
    expect(request.headers.authorization).toBe(`Bearer ${token}`);
    expect((request.body as { messages: unknown[] }).messages).toEqual([{ role: "user", content: "hi" }]);
    await page.close();
  }, waits(40_000));

  it("on Local, signed in, a failing local model shows its failure and no request reaches a cloud model", async () => {
    service.requests.length = 0;
    vendor.requests.length = 0;
    // A server of its own whose every chat fails, the start page's model test included.
    const failing = await new FakeOllama().start();
    failing.script("/api/chat", ...Array.from({ length: 8 }, () => ({ status: 404, body: "model not found" })));
    const page = await openWindowPage(screen, {
      ollamaUrl: failing.url,
      secrets: { auth_tokens: JSON.stringify({ accessToken: jwt(3600), refreshToken: "r1" }), cloud_api_key: "sk-ant-test" },
    });
    await page.getByRole("button", { name: "Auto", exact: true }).click();
    await page.getByRole("button", { name: "Local", exact: true }).waitFor();
    const input = page.getByLabel("Message Quor");
    await input.fill("What should I cook tonight?");
    await input.press("Enter");
    const bubble = page.locator('[data-role="assistant"]').last();
    await bubble.getByText("Ollama error (404): model not found").waitFor({ timeout: waits(15_000) });
    // The send has ended.
    await page.getByRole("button", { name: "Send", exact: true }).waitFor();
    expect(await bubble.getByText("Via Claude").count()).toBe(0);
    expect(failing.requestsTo("/api/chat").some((r) => r.raw.includes("cook tonight"))).toBe(true);
    expect(service.calls("/api/chat/stream")).toHaveLength(0);
    expect(vendor.requests.filter((r) => r.method !== "OPTIONS")).toHaveLength(0);
    // Neither the message nor the system prompt went anywhere on the maker's service.
    expect(service.requests.filter((r) => r.raw.includes("cook tonight") || r.raw.includes("## Your Tools"))).toHaveLength(0);
    await page.close();
    await failing.stop();
  }, waits(40_000));
});

// With the route switch on Cloud and the user's key, against the vendor's stand-in.
describe("cloud answers that fail", () => {
  async function askTheCloud(secrets: Record<string, string>, script: VendorScript | null, message: string) {
    vendor.clearScripts();
    if (script) vendor.script(script);
    // The route switch as the user left it: on Cloud.
    const page = await openWindowPage(screen, { secrets, init: () => localStorage.setItem("quor_route_preference", "cloud") });
    await page.getByRole("button", { name: "Cloud", exact: true }).waitFor({ timeout: waits(15_000) });
    await ask(page, message);
    const bubble = page.locator('[data-role="assistant"]').last();
    return { page, bubble };
  }

  it.each([
    { name: "an error event after two text deltas", script: { texts: ["Partial answer", " that stops", " and more"], errorAfter: 2 }, text: "Partial answer that stops", words: "Overloaded" },
    { name: "a stream without message_stop", script: { texts: ["Cut off", " mid sentence"], endsEarly: true }, text: "Cut off mid sentence", words: "The cloud service ended the answer before it was finished" },
  ])("$name shows a failed, cut answer with the service's words and logs nothing", async ({ script, text, words }) => {
    const { page, bubble } = await askTheCloud({ cloud_api_key: VENDOR_KEY }, script, "tell me about tides");
    const mark = bubble.locator(".cut-mark");
    await mark.waitFor({ timeout: waits(15_000) });
    await page.getByLabel("Send").waitFor();
    expect(await mark.innerText()).toBe("Cut off before the answer was finished: " + words);
    expect(await bubble.locator(".md").innerText()).toBe(text);
    // Not a finished answer: no badge, no Copy, nothing for training or the day's notes.
    expect(await bubble.getByText("Via Claude").count()).toBe(0);
    expect(await bubble.getByRole("button", { name: "Copy" }).count()).toBe(0);
    expect(await callsOf(page, "training_log_interaction")).toEqual([]);
    expect(await callsOf(page, "append_daily_memory")).toEqual([]);
    expect(vendor.calls("/v1/messages").at(-1)!.body).toMatchObject({ stream: true, messages: [{ role: "user", content: "tell me about tides" }] });
    await page.close();
  }, waits(40_000));

  it.each([
    { status: 401, key: "sk-ant-revoked", shown: "Claude API error (401): invalid x-api-key" },
    { status: 429, key: VENDOR_KEY, shown: "Claude API error (429): Number of request tokens has exceeded your per-minute rate limit" },
    { status: 529, key: VENDOR_KEY, shown: "Claude API error (529): Overloaded" },
  ] as const)("a $status shows the service's message, without its JSON or a word of the local server", async ({ status, key, shown }) => {
    const before = vendor.calls("/v1/messages").length;
    const { page, bubble } = await askTheCloud({ cloud_api_key: key }, key === VENDOR_KEY ? { status } : null, "tell me about tides");
    await bubble.getByText(shown, { exact: true }).waitFor({ timeout: waits(15_000) });
    await page.getByLabel("Send").waitFor();
    const content = await bubble.innerText();
    expect(content).not.toContain("{");
    expect(content).not.toContain("Ollama");
    expect(await bubble.getByText("Via Claude").count()).toBe(0);
    expect(await callsOf(page, "training_log_interaction")).toEqual([]);
    expect(vendor.calls("/v1/messages").length - before).toBe(1);
    await page.close();
  }, waits(40_000));
});

describe("the start page's session check", () => {
  it("shows the splash until the user is read, then the chat with the user", async () => {
    const open = gate();
    service.routes.set("/api/auth/me", (_r, res) =>
      void open.promise.then(() =>
        res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify({ user: { id: "u", email: "ann@b.c", displayName: "Ann" } })),
      ),
    );
    const page = await openWindowPage(screen, {
      secrets: { auth_tokens: JSON.stringify({ accessToken: jwt(3600), refreshToken: "r1" }) },
    });
    await page.getByRole("status", { name: "Starting Quor" }).waitFor({ timeout: waits(15_000) });
    expect(await page.getByLabel("Message Quor").count()).toBe(0);
    open.open();
    await page.getByLabel("Message Quor").waitFor({ timeout: waits(15_000) });
    await page.locator(".user").getByText("Ann", { exact: true }).waitFor();
    expect(await page.getByRole("status", { name: "Starting Quor" }).count()).toBe(0);
    service.routes.delete("/api/auth/me");
    await page.close();
  }, waits(40_000));
});

describe("the sign-in page", () => {
  it.each([
    { redirect: "https://evil.example", lands: "/" },
    { redirect: "//evil.example/x", lands: "/" },
    { redirect: "/dating?tab=1", lands: "/dating?tab=1" },
  ])("signing in with redirect $redirect lands on $lands", async ({ redirect, lands }) => {
    const page = await openWindowPage(screen, { path: "/login?redirect=" + encodeURIComponent(redirect) });
    await page.getByLabel("Email address").fill("a@b.c");
    await page.getByLabel("Password", { exact: true }).fill("long-password-1");
    await page.getByRole("button", { name: "Sign In" }).click();
    await page.waitForURL((url) => url.pathname !== "/login", { timeout: waits(15_000) });
    const url = new URL(page.url());
    expect(url.origin + url.pathname + url.search).toBe(screen.site.url + lands);
    await page.close();
  }, waits(30_000));

  it("the start page's Sign in link comes back signed in, with the user in the sidebar", async () => {
    const login = service.routes.get("/api/auth/login")!;
    service.routes.set("/api/auth/login", (_r, res) =>
      res
        .writeHead(200, { "Content-Type": "application/json" })
        .end(JSON.stringify({ accessToken: jwt(3600), refreshToken: "r", user: { id: "u1", email: "a@b.c", displayName: "Bea" } })),
    );
    const page = await openWindowPage(screen, { keepSecrets: true });
    await page.getByRole("link", { name: "Sign in" }).click();
    await page.getByLabel("Email address").fill("a@b.c");
    await page.getByLabel("Password", { exact: true }).fill("long-password-1");
    await page.getByRole("button", { name: "Sign In" }).click();
    await page.waitForURL(screen.site.url + "/", { timeout: waits(15_000) });
    await page.locator(".user").getByText("Bea", { exact: true }).waitFor({ timeout: waits(15_000) });
    await page.getByRole("button", { name: "Sign out" }).waitFor();
    service.routes.set("/api/auth/login", login);
    await page.close();
  }, waits(30_000));

  it("an error while drawing the page stops at the page's boundary, which offers to draw it again", async () => {
    const page = await openWindowPage(screen, {
      path: "/login?redirect=/&explode=1",
      // The sign-in page reads its query while drawing; this query cannot be read.
      init: () => {
        const Real = URLSearchParams;
        (window as unknown as { URLSearchParams: unknown }).URLSearchParams = class extends Real {
          constructor(init?: string) {
            if (typeof init === "string" && init.includes("explode")) throw new Error("Query unreadable");
            super(init);
          }
        };
      },
    });
    const alert = page.getByRole("alert");
    await alert.getByText("Something went wrong").waitFor({ timeout: waits(15_000) });
    await alert.getByText("Query unreadable").waitFor();
    await alert.getByRole("button", { name: "Try again" }).waitFor();
    await page.close();
  }, waits(30_000));

  it("with a stored session goes straight to the target; the dating reason shows its banner", async () => {
    const secrets = { auth_tokens: JSON.stringify({ accessToken: jwt(3600), refreshToken: "r" }) };
    const page = await openWindowPage(screen, { path: "/login?redirect=https://evil.example", secrets });
    await page.waitForURL(screen.site.url + "/", { timeout: waits(15_000) });
    await page.close();
    const dating = await openWindowPage(screen, { path: "/login?redirect=/dating&reason=dating" });
    await dating.getByText("Sign up or log in to activate your dating profile — your answers are saved.").waitFor({ timeout: waits(15_000) });
    await dating.close();
  }, waits(30_000));
});
