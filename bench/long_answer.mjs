// Frame times while a long answer streams into the built Quor page, and the delay from Stop to the
// last token painted, against the bare page of bench/first_token.mjs (a div the streamed text is
// appended to) in the same browser. The fake server streams QUOR_BENCH_TOKENS tokens (default
// 20,000) of a Markdown answer shaped as a model writes one (headings, paragraphs with inline
// marks and links, lists, code blocks, tables) at QUOR_BENCH_RATE tokens a second (default 400),
// one NDJSON line a token as the inference server sends them. Stop is clicked once
// QUOR_BENCH_STOP_AT tokens (default 19,500) have been sent: late in the answer, where painting
// costs most if its cost grows with the length.
// All times come from the page's own clock: the frames from a requestAnimationFrame loop, Stop from
// the click's event time to the frame that painted the last text after it (or, when none came, to
// the moment the page handled the click).
// Run from the repository root after `npm ci` and `npm run build` in ui/:  node bench/long_answer.mjs
// QUOR_BENCH_RUNS (default 5) runs of both pages; the figures are the median of the runs with
// their spread.
import http from "node:http";
import os from "node:os";
import { loadPageKit } from "./page_kit.mjs";

const TOKENS = Number(process.env.QUOR_BENCH_TOKENS ?? 20_000);
const RATE = Number(process.env.QUOR_BENCH_RATE ?? 400);
const STOP_AT = Math.min(TOKENS, Number(process.env.QUOR_BENCH_STOP_AT ?? Math.round(TOKENS * 0.975)));
const RUNS = Number(process.env.QUOR_BENCH_RUNS ?? 5);
const loadAtStart = os.loadavg()[0];
console.log(`machine load at the start: ${loadAtStart.toFixed(2)} (one-minute average, ${os.cpus().length} cores)`);

const { loader, launch, servePages, FakeOllama, allowedOrigins, originAllowed, MIN_VERSION, openStartPage } = await loadPageKit();

// A Markdown answer of about `count` tokens of three to four characters, as a model's are.
function answerTokens(count) {
  const words = "the page draws each piece of the answer once and only the open block at its end again while it streams".split(" ");
  const sentence = (k, n) => Array.from({ length: n }, (_, i) => words[(k * 7 + i * 3) % words.length]).join(" ");
  let text = "";
  for (let k = 0; text.length < count * 4.2; k++) {
    text += `## Part ${k + 1}: ${sentence(k, 4)}\n\n`;
    text += `${sentence(k, 30)} **${sentence(k + 1, 3)}**, then \`step_${k}()\` and [the notes](https://example.com/notes/${k}). ${sentence(k + 2, 25)}.\n\n`;
    for (let i = 0; i < 5; i++) text += `- ${sentence(k + i, 8)} *${words[(k + i) % words.length]}*\n`;
    text += "\n```ts\n";
    for (let i = 0; i < 10; i++) text += `const value${i} = compute(${k}, ${i}); // ${sentence(k + i, 4)}\n`;
    text += "```\n\n";
    if (k % 3 === 0) {
      text += "| step | what | cost |\n|---|---|---|\n";
      for (let i = 0; i < 4; i++) text += `| ${i + 1} | ${sentence(k + i, 3)} | ${i * 10 + k} ms |\n`;
      text += "\n";
    }
  }
  const tokens = text.match(/\s*\S{1,4}|\s+/g);
  return tokens.slice(0, count);
}
const TOKEN_LIST = answerTokens(TOKENS);

// The inference server: the chat streams TOKEN_LIST at RATE tokens a second, a line a token, and
// stops writing once its client has gone (as the server does when the request is cancelled).
class PacedOllama extends FakeOllama {
  sent = 0;
  onSent = null;
  answer(request, res) {
    if (request.method !== "POST" || request.path !== "/api/chat" || request.body?.stream === false) return super.answer(request, res);
    // The origin is checked and answered as the server does for every other request.
    const origin = request.headers.origin;
    if (typeof origin === "string") {
      if (!originAllowed(allowedOrigins(this.ollamaOrigins), origin)) return void res.writeHead(403).end();
      this.cors(res, origin);
    }
    res.writeHead(200, { "Content-Type": "application/x-ndjson" });
    const started = performance.now();
    this.sent = 0;
    let gone = false;
    res.on("close", () => (gone = true));
    const tick = () => {
      if (gone) return;
      const due = Math.min(TOKEN_LIST.length, Math.floor(((performance.now() - started) / 1000) * RATE) + 1);
      let lines = "";
      for (; this.sent < due; this.sent++) lines += JSON.stringify({ model: "gemma4:e4b", message: { role: "assistant", content: TOKEN_LIST[this.sent] }, done: false }) + "\n";
      if (lines) res.write(lines);
      this.onSent?.(this.sent);
      if (this.sent >= TOKEN_LIST.length) {
        res.end(JSON.stringify({ model: "gemma4:e4b", message: { role: "assistant", content: "" }, done: true, done_reason: "stop" }) + "\n");
        return;
      }
      setTimeout(tick, 5);
    };
    tick();
  }
}

// In the page, before anything streams: every frame's time; for each frame that follows a change
// of the answer's text (inside `textSelector`), that frame's time; and the Stop click's event time
// and the time the page got to handle it.
const WATCH = ({ textSelector, stopSelector }) => {
  const w = { frames: [], paints: [], clickAt: null, handledAt: null };
  window.__bench = w;
  let changed = false;
  new MutationObserver((records) => {
    if (w.handledAt !== null && changed) return;
    for (const r of records) {
      const el = r.target.nodeType === 1 ? r.target : r.target.parentElement;
      if (el?.closest(textSelector)) {
        changed = true;
        return;
      }
    }
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
  const loop = (now) => {
    w.frames.push(now);
    if (changed) {
      w.paints.push(now);
      changed = false;
    }
    requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);
  document.addEventListener(
    "click",
    (e) => {
      if (w.clickAt === null && e.target instanceof Element && e.target.closest(stopSelector)) {
        w.clickAt = e.timeStamp;
        w.handledAt = performance.now();
      }
    },
    true,
  );
};

const RESULT = () => {
  const w = window.__bench;
  const first = w.paints[0];
  const frames = w.frames.filter((t) => t >= first && t <= w.clickAt);
  const deltas = frames.slice(1).map((t, i) => t - frames[i]);
  const after = w.paints.filter((t) => t > w.handledAt);
  const lastPaint = after.length ? after[after.length - 1] : w.handledAt;
  return { deltas, stop: Math.max(lastPaint, w.handledAt) - w.clickAt, paintsAfterStop: after.length };
};

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => {
  const s = sorted(xs);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const pct = (xs, p) => sorted(xs)[Math.min(xs.length - 1, Math.ceil((p / 100) * xs.length) - 1)];

const PULSE = `<style>@keyframes pulse { 50% { transform: scale(1.06); } } .dot { width: 10px; height: 10px; border-radius: 50%; background: #3cf; animation: pulse 3s ease-in-out infinite; }</style><div class="dot"></div>`;
const BARE = (server) => `<!doctype html><meta charset="utf-8"><title>bare</title><body>${PULSE}<button id="stop">Stop</button><div id="out"></div><script>
window.send = async () => {
  const div = document.createElement("div"); div.className = "answer"; document.getElementById("out").append(div);
  const stop = new AbortController(); document.getElementById("stop").onclick = () => stop.abort();
  const res = await fetch(${JSON.stringify(server)} + "/api/chat", { method: "POST", headers: { "Content-Type": "application/json" }, signal: stop.signal,
    body: JSON.stringify({ model: "gemma4:e4b", stream: true, messages: [{ role: "user", content: "hi" }] }) });
  const reader = res.body.getReader(); const dec = new TextDecoder(); let rest = "";
  try {
    for (;;) { const { value, done } = await reader.read(); if (done) break;
      rest += dec.decode(value, { stream: true }); const lines = rest.split("\\n"); rest = lines.pop();
      for (const l of lines) if (l.trim()) div.append(JSON.parse(l).message?.content ?? ""); }
  } catch {}
};</script>`;

const ollama = await new PacedOllama().start();
ollama.version = MIN_VERSION;
const site = await servePages(new URL("../ui/dist/", import.meta.url).pathname.replace(/\/$/, ""));
const browser = await launch();

// Streams one answer into `page` and clicks Stop (at `stopBox`'s middle, as a user's click) once
// STOP_AT tokens have gone out.
async function streamAndStop(page, start, stopBox) {
  let reached;
  const due = new Promise((resolve) => (reached = resolve));
  ollama.onSent = (n) => {
    if (n < STOP_AT) return;
    ollama.onSent = null;
    reached();
  };
  await start();
  // The button is where it is from the send on: its place is known before the page gets busy.
  const box = await stopBox();
  await due;
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await page.waitForFunction(() => window.__bench.handledAt !== null, null, { timeout: 600_000, polling: 100 });
  // Give a late paint the time to come, as the user would see it.
  await page.waitForTimeout(1500);
  return page.evaluate(RESULT);
}

async function quorRun() {
  const page = await openStartPage(browser, site.url, ollama.url);
  const input = page.getByLabel("Message Quor");
  await input.waitFor();
  await page.evaluate(WATCH, { textSelector: '[data-role="assistant"] .md', stopSelector: '[aria-label="Stop generating response"]' });
  const stop = page.getByLabel("Stop generating response");
  const result = await streamAndStop(
    page,
    async () => {
      await input.fill("Write me the long plan");
      await input.press("Enter");
    },
    async () => {
      await stop.waitFor();
      return stop.boundingBox();
    },
  );
  await page.close();
  return result;
}

async function bareRun() {
  const page = await browser.context.newPage();
  const html = BARE(ollama.url);
  const bareSite = http.createServer((_req, res) => res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(html));
  await new Promise((resolve) => bareSite.listen(0, "127.0.0.1", resolve));
  await page.goto(`http://127.0.0.1:${bareSite.address().port}/`);
  await page.evaluate(WATCH, { textSelector: ".answer", stopSelector: "#stop" });
  const box = await page.locator("#stop").boundingBox();
  const result = await streamAndStop(
    page,
    async () => void page.evaluate(() => window.send()),
    async () => box,
  );
  await page.close();
  bareSite.closeAllConnections();
  bareSite.close();
  return result;
}

const summary = (r) => ({ median: median(r.deltas), p95: pct(r.deltas, 95), longest: Math.max(...r.deltas), frames: r.deltas.length, stop: r.stop, late: r.paintsAfterStop });
const line = (s) =>
  `frames median ${s.median.toFixed(1)} ms, p95 ${s.p95.toFixed(1)} ms, longest ${s.longest.toFixed(1)} ms (${s.frames} frames); Stop to last paint ${s.stop.toFixed(0)} ms (${s.late} paints after the click)`;
const spread = (xs) => `median ${median(xs).toFixed(1)} (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)})`;

try {
  const quor = [];
  const bare = [];
  for (let run = 1; run <= RUNS; run++) {
    const q = summary(await quorRun());
    quor.push(q);
    console.log(`run ${run} Quor: ${line(q)}  [load ${os.loadavg()[0].toFixed(2)}]`);
    const b = summary(await bareRun());
    bare.push(b);
    console.log(`run ${run} bare: ${line(b)}  [load ${os.loadavg()[0].toFixed(2)}]`);
  }
  const of = (rs, key) => rs.map((r) => r[key]);
  console.log(`${TOKENS} tokens at ${RATE}/s, Stop after ${STOP_AT}; median of ${RUNS} runs (goal: Quor p95 under 100 ms, Stop within 500 ms)`);
  for (const [name, rs] of [["Quor", quor], ["bare", bare]]) {
    console.log(`  ${name} page: frame median ${spread(of(rs, "median"))} ms; p95 ${spread(of(rs, "p95"))} ms; longest ${spread(of(rs, "longest"))} ms; Stop ${spread(of(rs, "stop"))} ms`);
  }
  const qp95 = median(of(quor, "p95"));
  const qstop = median(of(quor, "stop"));
  console.log(`  ratio Quor/bare: p95 ${(qp95 / median(of(bare, "p95"))).toFixed(2)}x, frame median ${(median(of(quor, "median")) / median(of(bare, "median"))).toFixed(2)}x`);
  console.log(`  goal: p95 ${qp95 < 100 ? "met" : "not met"}, Stop ${qstop < 500 ? "met" : "not met"}`);
  console.log(`machine load at the end: ${os.loadavg()[0].toFixed(2)} (at the start: ${loadAtStart.toFixed(2)})`);
} finally {
  await browser.close();
  await site.stop();
  await ollama.stop();
  await loader.close();
}
