// One screen-test file's set-up: the fake inference server, the built pages served over HTTP and
// Chromium, started before the file's tests and stopped after them; and the start page opened as
// inside the window (the fake bridge installed before the page's own scripts).
import { afterAll, beforeAll, beforeEach } from "vitest";
import type { BrowserContext, Page } from "playwright-core";
import { buildPages, launch, servePages } from "./browser";
import { makeFakeBridge, type FakeAnswers, type FakeBridgeConfig } from "../support/fake-bridge.js";
import { FakeOllama } from "../support/fake-ollama";
import { FakeService } from "../support/fake-service";
import { WINDOW_ANSWERS } from "../support/window-answers";

// The init script that puts the fake shell on the page's window, where the real shell puts its
// bridge, before the page's own scripts run; the test drives it as `window.__fakeBridge__`.
export function fakeShellScript(config: FakeBridgeConfig): string {
  return `(() => {
    const made = (${makeFakeBridge.toString()})(${JSON.stringify(config)}, window.sessionStorage);
    window.__QUOR__ = made.shell;
    window.__fakeBridge__ = made.bridge;
  })();`;
}

export interface Screen {
  browser: { context: BrowserContext; close: () => Promise<void> };
  site: { url: string; stop: () => Promise<void> };
  ollama: FakeOllama;
}

// `env` gives build settings once the fakes run (a test's fake services need their ports).
export function screenTests(env: () => Promise<Record<string, string>> = async () => ({})): Screen {
  const screen = {} as Screen;
  let pages: { dir: string; remove: () => void } | undefined;
  beforeAll(async () => {
    screen.ollama = await new FakeOllama().start();
    // The page's own model test goes to the same chat: each scripted chat answer says which request it is for.
    screen.ollama.scriptsNameTheirRequest.add("/api/chat");
    pages = await buildPages(await env());
    screen.site = await servePages(pages.dir);
    screen.browser = await launch();
  });
  // Each test, and the second run of a failed one, starts with no answers another left scripted:
  // a test that failed before its requests came would otherwise hand them to the next.
  beforeEach(() => screen.ollama?.clearScripts());
  afterAll(async () => {
    await screen.browser?.close();
    await screen.site?.stop();
    pages?.remove();
    await screen.ollama?.stop();
  });
  return screen;
}

// A screen-test file whose pages are built with the maker's service and the vendor API pointed at
// fakes on loopback (the vendor's a plain fake unless the file brings its own); the fakes stop
// after the file's tests.
export function screenTestsWithServices<V extends FakeService = FakeService>(
  vendor: V = new FakeService() as V,
): { screen: Screen; service: FakeService; vendor: V } {
  const service = new FakeService();
  const screen = screenTests(async () => {
    await service.start();
    await vendor.start();
    return { NEXT_PUBLIC_QUOR_API: service.url, VITE_QUOR_ANTHROPIC_API: vendor.url };
  });
  afterAll(async () => {
    await service.stop();
    await vendor.stop();
  });
  return { screen, service, vendor };
}

export interface WindowPageOptions {
  answers?: FakeAnswers; // on top of WINDOW_ANSWERS
  failures?: Record<string, string>;
  ollamaUrl?: string; // the fake server's by default
  init?: () => void; // run in the page before its scripts
  initScripts?: string[]; // run after `init`, before the page's scripts, as written
  viewport?: { width: number; height: number };
  secrets?: Record<string, string>; // what the secure store holds
  keepSecrets?: boolean; // the secure store outlives the page (across navigations of the tab)
  path?: string; // the page to open, "/" by default
  // The start-up screens run as on a new installation: the model-server check, the tour and the
  // permissions screen. Otherwise the page opens as on a Mac that passed them all.
  firstRun?: boolean;
  // The page's clock is Playwright's, moved on by the test (page.clock) rather than by waiting.
  clock?: boolean;
}

// The page opens as on a Mac that passed the tour and the permissions screen.
export async function skipFirstRun(page: Page): Promise<void> {
  await page.addInitScript(() => {
    localStorage.setItem("quor_onboarding_complete", "true");
    localStorage.setItem("quor_permissions_checked", "true");
  });
}

const FIXED_MAIN_PORT = 11434;

// The fake shell's bridge with the main inference server moved to the fake one at `url`, as the
// real shell hands its backend's record over: the tiers' own servers keep their fixed ports (where
// nothing listens), and the reachable ports the system facts report, named by the fixed main port
// in the answers, are given in the record's terms.
export function fakeShell(config: FakeBridgeConfig, url: string): FakeBridgeConfig {
  const mainPort = Number(new URL(url).port);
  const answers = { ...config.answers };
  const facts = answers.get_system_info;
  if (facts) {
    answers.get_system_info = { ...facts, ollamaPorts: facts.ollamaPorts.map((p) => (p === FIXED_MAIN_PORT ? mainPort : p)) };
  }
  return { ...config, answers, inferenceServer: { host: "localhost", mainPort, balancedPort: 11435, smallPort: 11436 } };
}

// Outside the window the page speaks to the fixed address: the fake server at `url` answers there.
export async function answerFixedAddress(page: Page, url: string): Promise<void> {
  await page.route(/^http:\/\/localhost:11434\//, (route) => route.continue({ url: url + new URL(route.request().url()).pathname }));
}

export async function openWindowPage(screen: Screen, options: WindowPageOptions = {}): Promise<Page> {
  const page = await screen.browser.context.newPage();
  if (options.viewport) await page.setViewportSize(options.viewport);
  const config = fakeShell(
    {
      answers: { ...WINDOW_ANSWERS, ...options.answers },
      failures: options.failures ?? {},
      secrets: options.secrets ?? {},
      keepSecrets: options.keepSecrets ?? false,
      // Outside a first run the model-server set-up counts as passed.
      testSwitches: { setupPassed: !options.firstRun },
    },
    options.ollamaUrl ?? screen.ollama.url,
  );
  await page.addInitScript(fakeShellScript(config));
  if (!options.firstRun) await skipFirstRun(page);
  if (options.init) await page.addInitScript(options.init);
  for (const script of options.initScripts ?? []) await page.addInitScript(script);
  if (options.clock) await page.clock.install();
  await page.goto(screen.site.url + (options.path ?? "/"));
  return page;
}

type Call = { name: string; args: Record<string, unknown> };

// The calls the page made of one command, through the fake bridge.
export const callsOf = (page: Page, name: string): Promise<Call[]> =>
  page.evaluate((n) => (window as unknown as { __fakeBridge__: { callsOf(n: string): Call[] } }).__fakeBridge__.callsOf(n), name);

// Types a message into the chat's field and sends it.
export async function ask(page: Page, message: string): Promise<void> {
  const input = page.getByLabel("Message Quor");
  await input.fill(message);
  await input.press("Enter");
}

// The bodies the page sent to the fake server's chat, without the start-up's own model probe
// (each file says how it knows that probe).
export const chatBodiesOf = <B>(screen: Screen, isModelProbe: (body: B) => boolean): B[] =>
  screen.ollama
    .requestsTo("/api/chat")
    .map((r) => r.body as B)
    .filter((b) => !isModelProbe(b));
