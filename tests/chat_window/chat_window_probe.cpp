// Runs the real window with the application's own command table, its stores under ~/.quor and the
// packed page, and drives the chat through one scenario, printing "RESULT <name> <json>" lines for
// the test that started it (under xvfb-run).
//   chat_window_probe send | reload | canvas | badge | overlay | look | check
// The start-up parts that reach beyond HOME (inference-server supervisor, gateway installer,
// background loops, update check) are left out: the test plays the inference server itself.
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "autonomous/autonomous.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "main/command_table.hpp"
#include "main/data_dir.hpp"
#include "main/dispatcher.hpp"
#include "main/settings.hpp"
#include "main/startup.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/tray.hpp"
#include "shell/ui_assets.hpp"
#include "stores/conversations.hpp"
#include "window_script.hpp"

using namespace quor;
using shell::GtkShell;
using namespace quor::testkit::window_script;

namespace {

// Page helpers shared by the scripts: polling with a bound, and the chat's visible state.
const std::string kHelpers = R"JS(
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (check, ms) => {
  const end = Date.now() + ms;
  for (;;) {
    let value;
    try { value = await check(); } catch (e) { value = undefined; }
    if (value) return value;
    if (Date.now() > end) return null;
    await sleep(100);
  }
};
const bubbles = () => Array.from(document.querySelectorAll('.messages .bubble')).map((b) => ({
  role: b.dataset.role,
  text: b.dataset.role === 'user' ? b.firstElementChild.textContent : (b.querySelector('.md')?.textContent ?? b.textContent),
  meta: b.querySelector('.meta')?.textContent ?? null,
}));
const sidebar = () => Array.from(document.querySelectorAll('nav.sidebar li')).map((li) => ({
  title: li.querySelector('button').textContent,
  selected: li.classList.contains('selected'),
}));
)JS";

const std::string kWaitPage = kHelpers + R"JS(
const box = await until(() => document.querySelector('textarea[aria-label="Message Quor"]'), 30000);
return {shell: document.documentElement.dataset.shell, bridge: typeof window.__QUOR__, input: !!box, title: document.title};
)JS";

// Types `text` into the input the way React sees it and sends it with Enter.
std::string type_and_send(const std::string& text) {
  return R"JS(
const box = document.querySelector('textarea[aria-label="Message Quor"]');
box.focus();
Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, )JS" +
         json(text).dump() + R"JS();
box.dispatchEvent(new Event('input', {bubbles: true}));
await until(() => { const b = document.querySelector('button[aria-label="Send"]'); return b && !b.disabled; }, 10000);
box.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', code: 'Enter', keyCode: 13, which: 13, bubbles: true, cancelable: true}));
)JS";
}

const std::string kLastAnswer = R"JS(
const lastAnswer = () => {
  const all = Array.from(document.querySelectorAll('.messages .bubble[data-role="assistant"]'));
  const b = all[all.length - 1];
  if (!b) return null;
  return {
    text: b.querySelector('.md')?.textContent ?? '',
    meta: b.querySelector('.meta')?.textContent ?? null,
    copy: !!b.querySelector('button.copy'),
    stop: !!document.querySelector('button[aria-label="Stop generating response"]'),
    announced: document.querySelector('[aria-live="polite"]')?.textContent ?? null,
  };
};
)JS";

// A reply with an HTML block opens the Canvas, whose script changes the text it shows and says
// so to the top page (the frames have opaque origins: a message is the only way out).
void canvas_steps() {
  g_steps = {
      js("page", kWaitPage),
      js("canvas", kHelpers + R"JS(
window.__canvasReports = [];
window.addEventListener('message', (e) => { if (e.data && typeof e.data.canvasText === 'string') window.__canvasReports.push(e.data.canvasText); });
)JS" + type_and_send("canvas") + R"JS(
const frame = await until(() => document.querySelector('aside.canvas iframe'), 30000);
const report = await until(() => window.__canvasReports[0], 20000);
return {frame: !!frame, src: frame ? frame.getAttribute('src') : null, sandbox: frame ? frame.getAttribute('sandbox') : null,
        text: report, reports: window.__canvasReports.length};
)JS"),
      // The sandboxed frame cannot reach the bridge.
      js("frame_bridge", kHelpers + R"JS(
window.__bridgeReports = [];
window.addEventListener('message', (e) => { if (e.data && typeof e.data.bridge === 'string') window.__bridgeReports.push(e.data.bridge); });
const frame = document.querySelector('aside.canvas iframe');
frame.contentWindow.postMessage({type: 'quor-canvas', html: `<script>
(async () => {
  let seen = typeof window.__QUOR__;
  if (window.__QUOR__) {
    try { await window.__QUOR__.invoke('conversations_list', {}); seen += ' answered'; } catch (e) { seen += ' refused'; }
  }
  try { seen += ' ' + typeof window.top.__QUOR__; } catch (e) { seen += ' top-refused'; }
  top.postMessage({bridge: seen}, '*');
})();
<\/script>`}, '*');
return {report: await until(() => window.__bridgeReports[0], 10000)};
)JS"),
      native([] { g_shell->app_handle().exit(0); }),
  };
}

// Mid-stream, after the stream, and under a failure's text: what the answer's bubble offers.
void badge_steps() {
  g_steps = {
      js("page", kWaitPage),
      js("streaming", kHelpers + kLastAnswer + type_and_send("slow") + R"JS(
return await until(() => { const a = lastAnswer(); return a && a.stop && a.text && a; }, 30000);
)JS"),
      js("finished", kHelpers + kLastAnswer + R"JS(
return await until(() => { const a = lastAnswer(); return a && !a.stop && a.meta && a.announced && a; }, 30000) ?? lastAnswer();
)JS"),
      js("failed", kHelpers + kLastAnswer + type_and_send("fail") + R"JS(
const count = () => document.querySelectorAll('.messages .bubble[data-role="assistant"]').length;
await until(() => count() === 2, 10000);
return await until(() => { const a = lastAnswer(); return a && !a.stop && a.text && a; }, 30000) ?? lastAnswer();
)JS"),
      native([] { g_shell->app_handle().exit(0); }),
  };
}

// A panel opened from its button is a dialog over the whole page; Escape closes it and focus goes
// back to the button.
void overlay_steps() {
  g_steps = {
      js("page", kWaitPage),
      // A fresh profile opens on the first-run screens (set-up, tour, permissions): each is
      // closed with Escape, as a user who has been through them would find the page.
      js("first_run", kHelpers + R"JS(
let closed = 0;
for (let i = 0; i < 100; i++) {
  const screen = document.querySelector('.firstrun[role="dialog"]');
  if (!screen) {
    await new Promise((r) => setTimeout(r, 300));
    if (!document.querySelector('.firstrun[role="dialog"]')) break;
    continue;
  }
  if (screen.dataset.setup !== 'checking') {
    screen.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', code: 'Escape', keyCode: 27, bubbles: true, cancelable: true}));
    closed++;
  }
  await new Promise((r) => setTimeout(r, 200));
}
return {closed, left: !!document.querySelector('.firstrun[role="dialog"]')};
)JS"),
      js("opened", kHelpers + R"JS(
const opener = await until(() => Array.from(document.querySelectorAll('nav.sidebar .panel-buttons button')).find((b) => b.textContent === 'Settings'), 10000);
opener.dataset.probe = 'opener';
opener.focus();
opener.click();
const dialog = await until(() => document.querySelector('[role="dialog"]'), 10000);
if (!dialog) return {dialog: false};
const header = document.querySelector('section.conversation header').getBoundingClientRect();
const onTop = document.elementFromPoint(header.left + header.width / 2, header.top + header.height / 2);
return {dialog: true, modal: dialog.getAttribute('aria-modal'), label: dialog.getAttribute('aria-label'),
        focusInside: dialog.contains(document.activeElement), headerCovered: dialog.contains(onTop)};
)JS"),
      js("escaped", kHelpers + R"JS(
(document.activeElement || document.body).dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', code: 'Escape', keyCode: 27, bubbles: true, cancelable: true}));
const gone = await until(() => !document.querySelector('[role="dialog"]'), 10000);
return {closed: !!gone, focus: document.activeElement ? (document.activeElement.dataset.probe ?? document.activeElement.tagName) : null,
        address: location.search};
)JS"),
      native([] { g_shell->app_handle().exit(0); }),
  };
}

// What WebKitGTK draws with and offers: the fonts the page ships, loaded from the app's own scheme
// under its policy, and the microphone, which without speech recognition dictates through the
// backend.
void look_steps() {
  g_steps = {
      js("page", kWaitPage),
      js("fonts", kHelpers + R"JS(
await document.fonts.ready;
const load = async (font, text) => {
  try { return (await document.fonts.load(font, text)).map((f) => f.family.replace(/["']/g, '')); }
  catch (e) { return 'failed: ' + e; }
};
const failed = [];
document.fonts.forEach((f) => { if (f.status === 'error') failed.push(f.family); });
return {inter: await load('400 14px Inter', 'Quor'), bold: await load('700 14px Inter', 'Quor'),
        shield: await load('14px "Noto Sans Symbols 2"', '\u26E8'), infinity: await load('14px "Quor Math"', '\u221E'),
        failed, body: getComputedStyle(document.body).fontFamily};
)JS"),
      js("voice", kHelpers + R"JS(
const recognition = typeof (window.SpeechRecognition || window.webkitSpeechRecognition);
const mic = await until(() => document.querySelector('button[aria-label="Voice input"]'), 10000);
if (!mic) return {recognition, mic: false};
mic.click();
const box = document.querySelector('textarea[aria-label="Message Quor"]');
const text = await until(() => box.value, 30000);
return {recognition, mic: true, text};
)JS"),
      native([] { g_shell->app_handle().exit(0); }),
  };
}

void send_steps() {
  g_steps = {
      js("page", kWaitPage),
      // React keeps the text in its own state: the value goes in through the element's native
      // setter so the change event it listens for sees a new value.
      js("typed", kHelpers + R"JS(
const box = document.querySelector('textarea[aria-label="Message Quor"]');
box.focus();
Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, 'hi');
box.dispatchEvent(new Event('input', {bubbles: true}));
const send = await until(() => { const b = document.querySelector('button[aria-label="Send"]'); return b && !b.disabled && b; }, 10000);
box.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', code: 'Enter', keyCode: 13, which: 13, bubbles: true, cancelable: true}));
return {value: box.value, sendEnabled: !!send};
)JS"),
      js("answer", kHelpers + R"JS(
const done = await until(() => {
  const all = bubbles();
  const last = all[all.length - 1];
  return last && last.role === 'assistant' && last.meta && last.meta.startsWith('Processed locally') &&
         !document.querySelector('button[aria-label="Stop generating response"]') && all;
}, 60000);
return {done: !!done, bubbles: bubbles(), sidebar: sidebar()};
)JS"),
      // The conversation is written through the bridge once the stream has ended.
      js("saved", kHelpers + R"JS(
const saved = await until(async () => {
  const list = await window.__QUOR__.invoke('conversations_list', {});
  if (!Array.isArray(list) || list.length === 0) return null;
  const full = await window.__QUOR__.invoke('conversations_get', {id: list[0].id});
  const stored = typeof full.messages === 'string' ? JSON.parse(full.messages) : full.messages;
  const messages = stored.map((m) => ({role: m.role, content: m.content}));
  const answer = messages.find((m) => m.role === 'assistant');
  return answer && answer.content ? {list: list.map((c) => c.title), messages} : null;
}, 30000);
return saved ?? {list: await window.__QUOR__.invoke('conversations_list', {}).catch((e) => String(e))};
)JS"),
      native([] { g_shell->app_handle().exit(0); }),
  };
}

void reload_steps() {
  g_steps = {
      js("page", kWaitPage),
      js("listed", kHelpers + R"JS(
await until(() => sidebar().length > 0 && bubbles().length >= 2, 30000);
return {sidebar: sidebar(), heading: document.querySelector('section.conversation h1')?.textContent ?? null, bubbles: bubbles()};
)JS"),
      native([] { g_shell->app_handle().exit(0); }),
  };
}

// The notice page stands in for the bundle when ui/ was never built: it has no chat at all.
bool page_bundle_packed() {
  auto* index = shell::ui_assets().find("/index.html");
  if (!index) return false;
  for (const auto& asset : shell::ui_assets().assets) {
    if (asset.path.starts_with("/assets/") && asset.path.ends_with(".js")) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "send";
  if (mode == "check") {
    result("packed", page_bundle_packed());
    return 0;
  }

  // A scenario that stalls still ends with what it printed so far, inside the test's bound.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(80));
    result("watchdog", "scenario did not finish within 80 s");
    std::fflush(stdout);
    std::_Exit(3);
  }).detach();

  // The application's own start-up order: ~/.quor, then the stores, then the command table.
  app::ensure_quor_dir();
  app::init_stores();

  core::Runtime runtime(2, 4);
  core::StateRegistry states;
  // The test's inference servers, on the ports it passes in QUOR_INFERENCE_PORTS, read as the
  // application reads them.
  const app::AppSettings settings = app::settings_from_environment();
  app::Dispatcher dispatcher(app::command_table(settings), states, runtime);

  run_window(states, runtime, dispatcher, &shell::ui_assets(), settings.inference.server, [&mode](shell::SetupContext&) {
    // The set-up hook opens the stores a second time, as the application's own does.
    if (auto r = stores::conversations_init(); !r) std::cerr << "[Quor] Conversations init (setup): " << r.error() << std::endl;
    if (auto r = autonomous::autonomous_init(); !r) std::cerr << "[Quor] Autonomous init (setup): " << r.error() << std::endl;
    if (mode == "send") send_steps();
    if (mode == "reload") reload_steps();
    if (mode == "canvas") canvas_steps();
    if (mode == "badge") badge_steps();
    if (mode == "overlay") overlay_steps();
    if (mode == "look") look_steps();
  });
}
