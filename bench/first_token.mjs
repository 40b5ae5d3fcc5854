// First streamed byte of an /api/chat answer to the first token painted in the assistant bubble,
// for the built Quor page and, as a baseline in the same browser, a bare page that appends the
// streamed text to a div. Both times come from the page's own clock: the response's responseStart
// (resource timing) and a requestAnimationFrame after the first text lands in the DOM.
// Run from the repository root after `npm ci` and `npm run build` in ui/:  node bench/first_token.mjs
//
// To measure both pages the same way:
// - The fake server sends its first byte QUOR_BENCH_FIRST_BYTE_MS (default 50) after the request,
//   as a model evaluating its prompt does. An instant first byte lands while the Quor page is still
//   painting the user's own message and placeholder (which the bare page has none of), so the
//   window would time the send's frame, not the first token. QUOR_BENCH_FIRST_BYTE_MS=0 restores it.
// - The bare page runs a small endless animation, as the Quor page does (the presence dot): a page
//   that animates gets its frames on the display's clock, so the first token waits for the next
//   frame; an idle headless page gets one at once. QUOR_BENCH_BARE_IDLE=1 leaves the bare page idle.
// - Each answer is over (Stop button gone) before the next message is typed.
import http from "node:http";
import os from "node:os";
import { loadPageKit } from "./page_kit.mjs";

const MESSAGES = Number(process.env.QUOR_BENCH_MESSAGES ?? 50);
const FIRST_BYTE_MS = Number(process.env.QUOR_BENCH_FIRST_BYTE_MS ?? 50);
const BARE_IDLE = process.env.QUOR_BENCH_BARE_IDLE === "1";
// The machine's load beside the figures: a ratio measured while other work ran says less of the page.
const loadAtStart = os.loadavg()[0];
console.log(`machine load at the start: ${loadAtStart.toFixed(2)} (one-minute average, ${os.cpus().length} cores)`);

const { loader, launch, servePages, FakeOllama, MIN_VERSION, openStartPage } = await loadPageKit();

// Cross-origin fetches only expose responseStart with Timing-Allow-Origin. The server answers an
// origin it accepts with that origin's CORS headers (and refuses the others, as the real one does).
class TimedOllama extends FakeOllama {
  cors(res, origin) {
    super.cors(res, origin);
    res.setHeader("Timing-Allow-Origin", "*");
  }
  answerDefault(path, body, res) {
    if (path !== "/api/chat" || FIRST_BYTE_MS <= 0) return super.answerDefault(path, body, res);
    setTimeout(() => super.answerDefault(path, body, res), FIRST_BYTE_MS);
  }
}

// In the page: wait for the first text in `selector`'s newest match past `before`, stamp it in the
// next frame, then pair it with the newest /api/chat responseStart once that entry lands.
const MEASURE = ({ selector, before }) =>
  new Promise((resolve, reject) => {
    const sentAfter = performance.now();
    let painted = null;
    const check = () => {
      const el = document.querySelectorAll(selector)[before];
      if (painted === null && el && el.textContent.length > 0) {
        painted = -1;
        observer.disconnect();
        requestAnimationFrame(() => {
          painted = performance.now();
          const wait = () => {
            const chats = performance.getEntriesByType("resource").filter((e) => e.name.endsWith("/api/chat") && e.startTime >= sentAfter);
            if (chats.length > 0) {
              const start = chats[0].responseStart;
              if (!start) return reject(new Error("responseStart hidden (no Timing-Allow-Origin?)"));
              return resolve(painted - start);
            }
            setTimeout(wait, 5);
          };
          wait();
        });
      }
    };
    const observer = new MutationObserver(check);
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    check();
  });

const PULSE = BARE_IDLE
  ? ""
  : `<style>@keyframes pulse { 50% { transform: scale(1.06); } } .dot { width: 10px; height: 10px; border-radius: 50%; background: #3cf; animation: pulse 3s ease-in-out infinite; }</style><div class="dot"></div>`;
const BARE = (server) => `<!doctype html><meta charset="utf-8"><title>bare</title><body>${PULSE}<div id="out"></div><script>
window.send = async () => {
  const div = document.createElement("div"); div.className = "answer"; document.getElementById("out").append(div);
  const res = await fetch(${JSON.stringify(server)} + "/api/chat", { method: "POST", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ model: "gemma4:e4b", stream: true, messages: [{ role: "user", content: "hi" }] }) });
  const reader = res.body.getReader(); const dec = new TextDecoder(); let rest = "";
  for (;;) { const { value, done } = await reader.read(); if (done) break;
    rest += dec.decode(value, { stream: true }); const lines = rest.split("\\n"); rest = lines.pop();
    for (const l of lines) if (l.trim()) div.append(JSON.parse(l).message?.content ?? ""); }
};</script>`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (xs) => `median ${median(xs).toFixed(2)} ms (min ${Math.min(...xs).toFixed(2)}, max ${Math.max(...xs).toFixed(2)}, n=${xs.length})`;

const ollama = await new TimedOllama().start();
ollama.chatTokens = ["Hel", "lo"];
// A server the page accepts: an older one gets the "Update required" screen instead of the chat.
ollama.version = MIN_VERSION;
const site = await servePages(new URL("../ui/dist/", import.meta.url).pathname.replace(/\/$/, ""));
const browser = await launch();
try {
  const quor = [];
  {
    const page = await openStartPage(browser, site.url, ollama.url);
    const input = page.getByLabel("Message Quor");
    const selector = '[data-role="assistant"] .md';
    for (let i = 0; i < MESSAGES; i++) {
      const before = await page.locator(selector).count();
      const measured = page.evaluate(MEASURE, { selector, before });
      measured.catch(() => undefined);
      await input.fill(`hi ${i}`);
      await input.press("Enter");
      quor.push(await measured);
      // Let the answer finish (saved, logged) before the next message: the meta line shows with the
      // first token, the Stop button goes once the send is over (an Enter before that is ignored).
      await page.locator('[data-role="assistant"]').nth(before).getByText("Processed locally").waitFor({ timeout: 15_000 });
      await page.getByLabel("Stop generating response").waitFor({ state: "detached", timeout: 15_000 });
    }
    await page.close();
  }
  const bare = [];
  {
    const page = await browser.context.newPage();
    const html = BARE(ollama.url);
    const bareSite = http.createServer((_req, res) => res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(html));
    await new Promise((resolve) => bareSite.listen(0, "127.0.0.1", resolve));
    await page.goto(`http://127.0.0.1:${bareSite.address().port}/`);
    for (let i = 0; i < MESSAGES; i++) {
      const measured = page.evaluate(MEASURE, { selector: ".answer", before: i });
      const [value] = await Promise.all([measured, page.evaluate(() => window.send())]);
      bare.push(value);
    }
    await page.close();
    bareSite.closeAllConnections();
    bareSite.close();
  }
  const q = median(quor), b = median(bare);
  console.log(`first byte to first painted token, ${MESSAGES} messages each (goal: Quor median under 16 ms, one frame)`);
  console.log(`  first byte ${FIRST_BYTE_MS} ms after the request; bare page ${BARE_IDLE ? "idle" : "animating"}`);
  console.log(`  Quor page:  ${fmt(quor)}`);
  console.log(`  bare page:  ${fmt(bare)}`);
  console.log(`  ratio Quor/bare: ${(q / b).toFixed(2)}x; goal ${q < 16 ? "met" : "not met"}`);
  console.log(`machine load at the end: ${os.loadavg()[0].toFixed(2)} (at the start: ${loadAtStart.toFixed(2)})`);
} finally {
  await browser.close();
  await site.stop();
  await ollama.stop();
  await loader.close();
}
