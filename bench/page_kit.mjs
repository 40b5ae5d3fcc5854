// What the page benchmarks share: the page's test kit loaded through vite (it is TypeScript, so it
// resolves exactly as the screen tests do), and the start page opened as inside the window.
import { fileURLToPath } from "node:url";

const UI = fileURLToPath(new URL("../ui/", import.meta.url));
const MAIN_PORT = 11434;

export async function loadPageKit() {
  const { createServer } = await import(new URL("../ui/node_modules/vite/dist/node/index.js", import.meta.url).href);
  const loader = await createServer({ root: UI, configFile: false, logLevel: "error", appType: "custom", server: { middlewareMode: true, hmr: false } });
  const { launch, servePages } = await loader.ssrLoadModule("/tests/e2e/browser.ts");
  const { FakeOllama, allowedOrigins, originAllowed } = await loader.ssrLoadModule("/tests/support/fake-ollama.ts");
  const { makeFakeBridge } = await loader.ssrLoadModule("/tests/support/fake-bridge.js");
  const { MIN_VERSION } = await loader.ssrLoadModule("/src/features/firstrun/setupCheck.ts");
  const { WINDOW_ANSWERS } = await loader.ssrLoadModule("/tests/support/window-answers.ts");

  // The fake shell's bridge as the screen tests put it on the window (tests/e2e/window.ts, which
  // needs vitest's runner, so its few lines are here), before the page's own scripts run: the main
  // inference server is the fake one at `url`, as the real shell hands its backend's record over,
  // and the model-server set-up counts as passed.
  const fakeShellScript = (url) => {
    const port = Number(new URL(url).port);
    const facts = WINDOW_ANSWERS.get_system_info;
    const ollamaPorts = (facts.ollamaPorts ?? []).map((p) => (p === MAIN_PORT ? port : p));
    const config = {
      answers: { ...WINDOW_ANSWERS, get_system_info: { ...facts, ollamaPorts } },
      failures: {},
      secrets: {},
      keepSecrets: false,
      testSwitches: { setupPassed: true },
      inferenceServer: { host: "localhost", mainPort: port, balancedPort: 11435, smallPort: 11436 },
    };
    return `(() => { const made = (${makeFakeBridge.toString()})(${JSON.stringify(config)}, window.sessionStorage);
      window.__QUOR__ = made.shell; window.__fakeBridge__ = made.bridge; })();`;
  };

  // A new tab of the start page, in the window and as on a Mac that has passed the start-up
  // screens (the tour would cover the chat).
  const openStartPage = async (browser, siteUrl, ollamaUrl) => {
    const page = await browser.context.newPage();
    await page.addInitScript(fakeShellScript(ollamaUrl));
    await page.addInitScript(() => {
      localStorage.setItem("quor_onboarding_complete", "true");
      localStorage.setItem("quor_permissions_checked", "true");
    });
    await page.goto(siteUrl + "/");
    return page;
  };

  return { loader, launch, servePages, FakeOllama, allowedOrigins, originAllowed, MIN_VERSION, openStartPage };
}
