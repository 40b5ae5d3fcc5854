// Runs the real window with the application's own command table, its stores under ~/.quor and the
// packed page, and drives the chat through one scenario, printing "RESULT <name> <json>" lines for
// the test that started it (under xvfb-run).
//   chat_window_probe send | reload | canvas | badge | overlay | look | dating_back |
//                     signin_back | model_menu | narrow_canvas | long_conversation | lost |
//                     long_answer | check
// The start-up parts that reach beyond HOME (inference-server supervisor, gateway installer,
// background loops, update check) are left out: the test plays the inference server itself.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app_window.hpp"
#include "core/json.hpp"
#include "loopback_peer.hpp"

using namespace quor;
using namespace quor::testkit::window_script;

namespace {

// The chat's visible state, for the scripts.
const std::string kHelpers = kPageHelpers + R"JS(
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
return {report: await until(() => window.__bridgeReports[0], 20000)};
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
await until(() => count() === 2, 20000);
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
      js("first_run", kCloseFirstRun),
      js("opened", kHelpers + R"JS(
const opener = await until(() => Array.from(document.querySelectorAll('nav.sidebar .panel-buttons button')).find((b) => b.textContent === 'Settings'), 20000);
opener.dataset.probe = 'opener';
opener.focus();
opener.click();
const dialog = await until(() => document.querySelector('[role="dialog"]'), 20000);
if (!dialog) return {dialog: false};
const header = document.querySelector('section.conversation header').getBoundingClientRect();
const onTop = document.elementFromPoint(header.left + header.width / 2, header.top + header.height / 2);
return {dialog: true, modal: dialog.getAttribute('aria-modal'), label: dialog.getAttribute('aria-label'),
        focusInside: dialog.contains(document.activeElement), headerCovered: dialog.contains(onTop)};
)JS"),
      js("escaped", kHelpers + R"JS(
(document.activeElement || document.body).dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', code: 'Escape', keyCode: 27, bubbles: true, cancelable: true}));
const gone = await until(() => !document.querySelector('[role="dialog"]'), 20000);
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
const mic = await until(() => document.querySelector('button[aria-label="Voice input"]'), 20000);
if (!mic) return {recognition, mic: false};
mic.click();
const box = document.querySelector('textarea[aria-label="Message Quor"]');
const text = await until(() => box.value, 30000);
return {recognition, mic: true, text};
)JS"),
      native([] { g_shell->app_handle().exit(0); }),
  };
}

// Input as the display delivers it: the events go through GTK to the window and its web view,
// so the shell's own handlers (and WebKit's user-gesture rules) see what a user's would.
// The web view as a widget, or null before there is one.
GtkWidget* view_widget() { return GTK_WIDGET(web_view()); }

GdkDevice* seat_device(bool keyboard) {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  return keyboard ? gdk_seat_get_keyboard(seat) : gdk_seat_get_pointer(seat);
}

void send_key(guint keyval, guint state) {
  GtkWidget* view = view_widget();
  if (!view) return;
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(view));
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  guint16 code = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &count) &&
      count > 0) {
    code = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = state;
    event->key.keyval = keyval;
    event->key.hardware_keycode = code;
    gdk_event_set_device(event, seat_device(true));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// A move to (x, y) of the page, then a press and release of `button` there.
void click_at(double x, double y, guint button) {
  GtkWidget* view = view_widget();
  if (!view) return;
  GdkWindow* window = gtk_widget_get_window(view);
  if (!gtk_widget_get_has_window(view)) {
    GtkAllocation place;
    gtk_widget_get_allocation(view, &place);
    x += place.x;
    y += place.y;
  }
  gint origin_x = 0, origin_y = 0;
  gdk_window_get_origin(window, &origin_x, &origin_y);
  GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
  motion->motion.window = GDK_WINDOW(g_object_ref(window));
  motion->motion.time = GDK_CURRENT_TIME;
  motion->motion.x = x;
  motion->motion.y = y;
  motion->motion.x_root = origin_x + x;
  motion->motion.y_root = origin_y + y;
  gdk_event_set_device(motion, seat_device(false));
  gtk_main_do_event(motion);
  gdk_event_free(motion);
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.x_root = origin_x + x;
    event->button.y_root = origin_y + y;
    event->button.button = button;
    event->button.state = type == GDK_BUTTON_RELEASE && button == 1 ? GDK_BUTTON1_MASK : 0;
    gdk_event_set_device(event, seat_device(false));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// Runs `body` in the page; when it answers {x, y} (a point of the page), that point is clicked.
Step click_found(const std::string& name, const std::string& body, guint button = 1) {
  return [name, body, button](std::function<void()> next) {
    g_shell->evaluate_script(body, [name, next, button](core::Result<std::string> value) {
      json found = value ? json::parse(*value, nullptr, false) : json("error: " + value.error());
      result(name, found);
      if (found.is_object() && found.contains("x") && found["x"].is_number() && found["y"].is_number()) {
        click_at(found["x"].get<double>(), found["y"].get<double>(), button);
      }
      next();
    });
  };
}

Step key(guint keyval, guint state) {
  return native([keyval, state] { send_key(keyval, state); });
}

Step resize(int width, int height) {
  return native([width, height] {
    GtkWidget* view = view_widget();
    if (view) gtk_window_resize(GTK_WINDOW(gtk_widget_get_toplevel(view)), width, height);
  });
}

// The centre of an element in the page, brought into view first, and whether a click there
// reaches it (nothing lies over it).
const std::string kCentre = R"JS(
const centre = (el) => {
  if (!el) return null;
  el.scrollIntoView({block: 'nearest', inline: 'nearest'});
  const r = el.getBoundingClientRect();
  const x = r.left + r.width / 2, y = r.top + r.height / 2;
  const hit = document.elementFromPoint(x, y);
  return {x, y, reached: !!hit && el.contains(hit), text: el.textContent};
};
)JS";

const std::string kOnChat =
    "return location.pathname === '/' && document.querySelector('textarea[aria-label=\"Message Quor\"]') ? "
    "{path: location.pathname, search: location.search} : null;";

std::string on_page(const std::string& path) {
  return "return location.pathname === '" + path +
         "' && document.querySelector('.page-back a') && document.readyState === 'complete' ? "
         "{path: location.pathname, back: document.querySelector('.page-back a').textContent, title: document.title} : null;";
}

const std::string kBackLink = kCentre + "return centre(document.querySelector('.page-back a'));";

// The dating panel's link `text`, the panel opened from the sidebar first when it is not open.
std::string dating_panel_link(const std::string& text) {
  return kHelpers + kCentre + R"JS(
const find = () => Array.from(document.querySelectorAll('[role="dialog"] .dating-panel a')).find((a) => a.textContent === )JS" +
         json(text).dump() + R"JS();
if (!find()) {
  const opener = await until(() => Array.from(document.querySelectorAll('nav.sidebar .panel-buttons button')).find((b) => b.textContent.startsWith('Dating')), 20000);
  opener.click();
}
const link = await until(find, 20000);
return centre(link);
)JS";
}

// From the dating panel's "Get Started" to /dating and back by the page's link, by Alt+Left and
// (from the dashboard link, opened in this window) by the mouse's back button.
void dating_back_steps() {
  g_steps = {
      js("page", kWaitPage),
      js("first_run", kCloseFirstRun),
      click_found("get_started_1", dating_panel_link("Get Started")),
      poll_page("on_dating_1", on_page("/dating")),
      poll_page("dating_view", "return document.querySelector('main.dating-page[data-view]')?.dataset.view ?? null;", 20000),
      shot("dating-page-1200x800"),
      click_found("back_link", kBackLink),
      poll_page("chat_by_link", kOnChat),
      js("chat_by_link_first_run", kCloseFirstRun),
      click_found("get_started_2", dating_panel_link("Get Started")),
      poll_page("on_dating_2", on_page("/dating")),
      key(GDK_KEY_Left, GDK_MOD1_MASK),
      poll_page("chat_by_alt_left", kOnChat),
      js("chat_by_alt_left_first_run", kCloseFirstRun),
      click_found("full_dashboard", dating_panel_link("Full Dashboard")),
      poll_page("dashboard_same_window", on_page("/dating")),
      native([] { click_at(400, 300, 8); }),
      poll_page("chat_by_mouse_back", kOnChat),
      native([] { g_shell->app_handle().exit(0); }),
  };
}

// From the sidebar's "Sign in" to /login and back by the page's link and by Alt+Left; a link of
// an answer that leaves the application goes to the desktop's handler instead.
void signin_back_steps() {
  const std::string sign_in = kHelpers + kCentre + "return centre(await until(() => document.querySelector('nav.sidebar a.signin-link'), 20000));";
  g_steps = {
      js("page", kWaitPage),
      js("first_run", kCloseFirstRun),
      click_found("sign_in_1", sign_in),
      poll_page("on_login_1", on_page("/login")),
      shot("login-page-1200x800"),
      click_found("back_link", kBackLink),
      poll_page("chat_by_link", kOnChat),
      js("chat_by_link_first_run", kCloseFirstRun),
      click_found("sign_in_2", sign_in),
      poll_page("on_login_2", on_page("/login")),
      key(GDK_KEY_Left, GDK_MOD1_MASK),
      poll_page("chat_by_alt_left", kOnChat),
      js("chat_by_alt_left_first_run", kCloseFirstRun),
      click_found("outside_link", kHelpers + kCentre + type_and_send("link") + R"JS(
return centre(await until(() => document.querySelector('.messages a[href="https://example.org/docs"]'), 30000));
)JS"),
      wait_for_fake_call("outside_opened", "xdg-open https://example.org/docs"),
      poll_page("still_on_chat", kOnChat),
      native([] { g_shell->app_handle().exit(0); }),
  };
}

const std::string kWindowSize = "return {width: window.innerWidth, height: window.innerHeight};";

std::string window_is(int width, int height) {
  return "return window.innerWidth === " + std::to_string(width) + " && window.innerHeight === " + std::to_string(height) +
         " ? {width: window.innerWidth, height: window.innerHeight} : null;";
}

// The model menu in the smallest window, with no conversation: it lies inside the window and
// every item can be reached and clicked.
void model_menu_steps() {
  auto menu_item = [](const std::string& pattern) {
    return kHelpers + kCentre + "return centre(Array.from(document.querySelectorAll('[role=menu] [role^=menuitem]')).find((b) => " +
           pattern + ".test(b.textContent)));";
  };
  g_steps = {
      resize(800, 600),
      js("page", kWaitPage),
      js("first_run", kCloseFirstRun),
      poll_page("size", window_is(800, 600)),
      click_found("status", kHelpers + kCentre + "return centre(await until(() => document.querySelector('.model-status > button'), 20000));"),
      js("menu", kHelpers + kCentre + R"JS(
const menu = await until(() => document.querySelector('[role="menu"]'), 20000);
if (!menu) return {menu: false};
await sleep(500);
const box = (r) => ({left: r.left, top: r.top, right: r.right, bottom: r.bottom});
const inside = (r, o) => r.left >= o.left && r.top >= o.top && r.right <= o.right && r.bottom <= o.bottom;
const view = {left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight};
const items = Array.from(menu.querySelectorAll('[role^="menuitem"], h3')).map((el) => {
  const c = centre(el);
  const r = el.getBoundingClientRect();
  return {text: el.textContent, reached: c.reached, inWindow: inside(r, view), inMenu: inside(r, menu.getBoundingClientRect()),
          cut: el.scrollWidth > el.clientWidth + 1};
});
menu.scrollTop = 0;
return {menu: true, box: box(menu.getBoundingClientRect()), inWindow: inside(menu.getBoundingClientRect(), view), items,
        conversations: document.querySelectorAll('nav.sidebar li').length};
)JS"),
      shot("model-menu-800x600"),
      click_found("plan", menu_item("/^Plan$/")),
      poll_page("plan_chosen",
                "const b = Array.from(document.querySelectorAll('[role=menu] [role=menuitemradio]')).find((b) => b.textContent === 'Plan');"
                " return b && b.getAttribute('aria-checked') === 'true' ? {checked: true} : null;"),
      click_found("nano", menu_item("/^Gemma 4 Nano/")),
      poll_page("nano_chosen",
                "const s = document.querySelector('.model-status > button');"
                " return s && s.textContent.includes('Gemma 4 Nano') && !document.querySelector('[role=menu]') ? {status: s.textContent.trim()} : null;"),
      native([] { g_shell->app_handle().exit(0); }),
  };
}

// A notice waiting and the Canvas open: in a large window, then in the smallest, where the chat
// keeps a readable width and the notice's Dismiss can be clicked.
void narrow_canvas_steps() {
  const std::string measure = R"JS(
const column = document.querySelector('section.conversation').getBoundingClientRect();
const header = document.querySelector('section.conversation header').getBoundingClientRect();
const canvas = document.querySelector('aside.canvas')?.getBoundingClientRect() ?? null;
const dismiss = Array.from(document.querySelectorAll('.notice-bar button')).find((b) => b.textContent === 'Dismiss');
const shownSidebar = document.querySelector('nav.sidebar');
const toggle = document.querySelector('section.conversation header button');
return {width: window.innerWidth, column: column.width, headerHeight: header.height,
        canvas: canvas && {left: canvas.left, width: canvas.width}, sidebar: !!shownSidebar,
        dismiss: dismiss ? centre(dismiss) : null, toggle: toggle ? centre(toggle) : null};
)JS";
  const std::string layout = kHelpers + kCentre + measure;
  g_steps = {
      resize(1280, 800),
      js("page", kWaitPage),
      js("first_run", kCloseFirstRun),
      poll_page("size_large", window_is(1280, 800)),
      // A goal queued in loop mode is worked on by the runner; its end raises a notice.
      js("notice", kHelpers + R"JS(
const loop = await until(() => document.querySelector('.modes button[data-mode="loop"]'), 20000);
loop.click();
await until(() => loop.getAttribute('aria-checked') === 'true', 20000);
)JS" + type_and_send("notice-goal") + R"JS(
const bar = await until(() => document.querySelector('.notice-bar'), 60000);
document.querySelector('.modes button[data-mode="ask"]').click();
return {notice: bar ? bar.textContent : null};
)JS"),
      shot("chat-1280x800"),
      js("canvas", kHelpers + type_and_send("canvas") + R"JS(
const frame = await until(() => document.querySelector('aside.canvas iframe'), 30000);
await sleep(500);
return {frame: !!frame};
)JS"),
      js("large", layout),
      shot("canvas-1280x800"),
      resize(800, 600),
      poll_page("size_small", window_is(800, 600)),
      // Measured once the narrow layout is drawn: the sidebar gives way when the window narrows.
      js("small", kHelpers + kCentre + "await until(() => !document.querySelector('nav.sidebar'), 20000);\n" + measure),
      shot("canvas-800x600"),
      click_found("dismiss", kHelpers + kCentre +
                                 "return centre(Array.from(document.querySelectorAll('.notice-bar button')).find((b) => b.textContent === 'Dismiss'));"),
      poll_page("dismissed", "return document.querySelector('.notice-bar') ? null : {gone: true};"),
      js("closed", kHelpers + R"JS(
document.querySelector('button[aria-label="Close Canvas"]').click();
await until(() => !document.querySelector('aside.canvas'), 20000);
await sleep(300);
return {sidebar: !!document.querySelector('nav.sidebar'), column: document.querySelector('section.conversation').getBoundingClientRect().width};
)JS"),
      shot("chat-800x600"),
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
const send = await until(() => { const b = document.querySelector('button[aria-label="Send"]'); return b && !b.disabled && b; }, 20000);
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
      // A user bubble's time stays one line: in the sent "hi"'s bubble, and in copies of it
      // holding a long text of words and one of a single long word.
      js("user_time", R"JS(
const sent = Array.from(document.querySelectorAll('[data-role="user"]')).pop();
if (!sent || !sent.querySelector('time')) return {found: false};
const lines = (bubble) => {
  const range = document.createRange();
  range.selectNodeContents(bubble.querySelector('time'));
  return new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top))).size;
};
const out = {found: true, text: sent.querySelector('time').textContent, hi: lines(sent)};
for (const [name, text] of [['words', 'word '.repeat(80)], ['long_word', 'x'.repeat(300)]]) {
  const copy = sent.cloneNode(true);
  copy.firstChild.textContent = text;
  sent.parentElement.append(copy);
  out[name] = lines(copy);
  copy.remove();
}
return out;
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

// A conversation of `count` messages as the page stores it, saved through the bridge.
const std::string kSaveConversation = R"JS(
const save = (id, count) => {
  const messages = Array.from({length: count}, (_, i) => ({
    id: id + '-' + i,
    role: i % 2 === 0 ? 'user' : 'assistant',
    content: i % 2 === 0 ? 'Question ' + (i / 2 + 1) + ' of ' + count / 2
                         : 'Answer ' + (i + 1) / 2 + ' of ' + count / 2 + ':\n\n- one\n- two\n\nThe end of answer ' + (i + 1) / 2 + '.',
    timestamp: '2026-01-02T03:04:05.000Z',
    model: 'local',
  }));
  return window.__QUOR__.invoke('conversations_save', {id, title: id, messages: JSON.stringify(messages), createdAt: '2026-01-02T03:04:05.000Z'});
};
)JS";

// Where the last bubble lies in the list's view once all `count` are drawn (and a frame later).
std::string end_in_view(int count) {
  return kHelpers + R"JS(
await until(() => document.querySelectorAll('.messages .bubble').length === )JS" + std::to_string(count) + R"JS(, 30000);
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const list = document.querySelector('.messages');
const all = document.querySelectorAll('.messages .bubble');
const last = all[all.length - 1].getBoundingClientRect();
const box = list.getBoundingClientRect();
return {count: all.length, lastText: all[all.length - 1].textContent, inView: last.top >= box.top - 1 && last.bottom <= box.bottom + 1,
        lastTop: last.top, lastBottom: last.bottom, listTop: box.top, listBottom: box.bottom,
        scrollTop: list.scrollTop, scrollHeight: list.scrollHeight, clientHeight: list.clientHeight,
        anchoring: typeof CSS !== 'undefined' && CSS.supports('overflow-anchor', 'none')};
)JS";
}

// A 320-message conversation opens at its end in the window's engine, and so does a 160-message
// one selected after it.
void long_conversation_steps() {
  g_steps = {
      js("page", kWaitPage),
      js("seeded", kHelpers + kSaveConversation + R"JS(
await save('Half', 160);
await save('Long', 320);
return {listed: (await window.__QUOR__.invoke('conversations_list', {})).map((c) => c.title)};
)JS"),
      js("reloading", "setTimeout(() => location.reload(), 0); return {};"),
      // The reload has begun before the next page is waited for.
      wait_ms(1500),
      js("page_again", kWaitPage),
      js("long", kHelpers + R"JS(
await until(() => sidebar().some((c) => c.title === 'Long'), 30000);
if (!sidebar().find((c) => c.title === 'Long').selected) Array.from(document.querySelectorAll('nav.sidebar li button')).find((b) => b.textContent === 'Long').click();
return {};
)JS"),
      js("long_end", end_in_view(320)),
      js("half", kHelpers + R"JS(
Array.from(document.querySelectorAll('nav.sidebar li button')).find((b) => b.textContent === 'Half').click();
return {};
)JS"),
      js("half_end", end_in_view(160)),
      native([] { g_shell->app_handle().exit(0); }),
  };
}

// The window's web processes: those below this probe that run WebKit's web process program.
std::vector<pid_t> own_web_processes() {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0 || pid == ::getpid()) continue;
    const std::string command = testkit::command_line(pid);
    const std::string program = command.substr(0, command.find(' '));
    if (program.ends_with("/WebKitWebProcess") && testkit::descends_from(pid, ::getpid())) found.push_back(pid);
  }
  return found;
}

// Kills the window's web processes as the system would end a crashed one: at once, no clean-up.
Step kill_web_processes(const std::string& name) {
  return native([name] {
    json killed = json::array();
    for (pid_t pid : own_web_processes()) {
      if (::kill(pid, SIGKILL) == 0) killed.push_back(pid);
    }
    result(name, {{"killed", killed}});
  });
}

// The losses of the window's web process, as WebKit reported them to the view, with the time
// from the first step.
struct Loss {
  std::string reason;
  double seconds;
};
std::vector<Loss> g_losses;
const auto g_began = std::chrono::steady_clock::now();
double seconds_since_start() { return std::chrono::duration<double>(std::chrono::steady_clock::now() - g_began).count(); }

Step watch_losses() {
  return native([] {
    g_signal_connect(web_view(), "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                       const char* name = reason == WEBKIT_WEB_PROCESS_CRASHED                  ? "crashed"
                                          : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory"
                                                                                               : "api";
                       g_losses.push_back({name, seconds_since_start()});
                       std::cerr << "[probe] web process lost (" << name << ") at " << seconds_since_start() << " s" << std::endl;
                     }),
                     nullptr);
  });
}

const std::string kLossText = "stopped unexpectedly";

// The answer streaming, and saved with what had come of it: the store holds the answer still
// being written, as a page killed then would leave it.
const std::string kStreamingSaved = kHelpers + kLastAnswer + type_and_send("endless") + R"JS(
return await until(async () => {
  const a = lastAnswer();
  if (!a || !a.stop || !a.text) return null;
  const list = await window.__QUOR__.invoke('conversations_list', {});
  if (!Array.isArray(list) || list.length === 0) return null;
  const full = await window.__QUOR__.invoke('conversations_get', {id: list[0].id});
  const stored = typeof full.messages === 'string' ? JSON.parse(full.messages) : full.messages;
  const answer = stored.find((m) => m.role === 'assistant');
  return answer && answer.streaming === true && answer.content
    ? {shown: a.text, saved: answer.content, user: stored.find((m) => m.role === 'user')?.content ?? null}
    : null;
}, 30000);
)JS";

// The chat as it stands once the conversation is drawn: its bubbles with their cut marks, whether
// a Stop is offered, and the notice bar's text.
const std::string kChatAfterLoss = kHelpers + R"JS(
if (!document.querySelector('textarea[aria-label="Message Quor"]') || bubbles().length < 2) return null;
const cut = Array.from(document.querySelectorAll('.messages .bubble')).map((b) => b.dataset.cut ?? null);
return {path: location.pathname, bubbles: bubbles().map((b, i) => ({...b, cut: cut[i]})),
        stop: !!document.querySelector('button[aria-label="Stop generating response"]'),
        notice: document.querySelector('.notice-bar')?.textContent ?? null};
)JS";

// The same once the loss's notice is up (the page says so once the conversation is back).
const std::string kToldOfLoss = "const seen = await (async () => {" + kChatAfterLoss + "})();\n"
                                "return seen && seen.notice && seen.notice.includes(" + json(kLossText).dump() + ") ? seen : null;";

// Once the conversation is drawn, the chat a moment later (when a notice of the loss would be up).
std::vector<Step> settled_chat(const std::string& name) {
  return {poll_page(name + "_drawn", kChatAfterLoss, 60000), wait_ms(2000),
          js(name, "return await (async () => {" + kChatAfterLoss + "})();")};
}

const std::string kStillPage = R"JS(
if (location.protocol === 'app:' || !document.body || !document.body.textContent.includes('stopped unexpectedly')) return null;
const link = document.querySelector('a');
return {address: location.href, bridge: typeof window.__QUOR__, text: document.body.textContent.trim(),
        link: link ? {text: link.textContent, href: link.getAttribute('href')} : null};
)JS";

// The web process is killed while an answer streams: the page comes back in the same window with
// the conversation and the answer cut, and says so once; a second loss soon after shows the still
// page, whose link loads the page again.
void lost_steps() {
  g_steps = {
      js("page", kWaitPage),
      js("first_run", kCloseFirstRun),
      watch_losses(),
      js("streaming", kStreamingSaved),
      kill_web_processes("killed"),
      poll_page("back", kToldOfLoss, 60000),
      native([] { result("losses_seen", json{{"count", g_losses.size()}}); }),
      js("reloading", "setTimeout(() => location.reload(), 0); return {};"),
      wait_ms(1500),
      js("page_again", kWaitPage),
  };
  for (auto& step : settled_chat("reloaded")) g_steps.push_back(step);
  for (auto& step : std::vector<Step>{
           kill_web_processes("killed_again"),
           poll_page("still", kStillPage, 60000),
           // Nothing loads on its own after the still page.
           wait_ms(2000),
           poll_page("still_later", kStillPage, 10000),
           js("load_again", "document.querySelector('a').click(); return {};"),
       }) {
    g_steps.push_back(step);
  }
  for (auto& step : settled_chat("back_by_link")) g_steps.push_back(step);
  g_steps.push_back(native([] { result("losses", json{{"count", g_losses.size()}}); }));
  g_steps.push_back(native([] { g_shell->app_handle().exit(0); }));
}

// A long answer streamed to its end, or until the web process is lost: what came of it and when.
// The benchmark of the window's long answers runs it (bench/window).
void long_answer_steps() {
  // Asked once a second; one probe runs one scenario, so its state may be the probe's own.
  auto finished_or_lost = [](std::function<void()> next) {
    static std::function<void()> then;
    static double started;
    static bool asking = false, finished = false;
    then = std::move(next);
    started = seconds_since_start();
    g_timeout_add(1000, [](gpointer) -> gboolean {
      if (!finished && !g_losses.empty()) {
        result("outcome", {{"lost", g_losses.front().reason}, {"seconds", g_losses.front().seconds - started}});
        finished = true;
      }
      if (finished) {
        then();
        return G_SOURCE_REMOVE;
      }
      if (asking) return G_SOURCE_CONTINUE;
      asking = true;
      g_shell->evaluate_script(kLastAnswer + "const a = lastAnswer(); return a && !a.stop && a.meta ? {chars: a.text.length} : null;",
                               [](core::Result<std::string> value) {
                                 asking = false;
                                 json seen = value ? json::parse(*value, nullptr, false) : json(nullptr);
                                 if (finished || !seen.is_object() || !g_losses.empty()) return;
                                 result("outcome", {{"finished", true}, {"chars", seen["chars"]}, {"seconds", seconds_since_start() - started}});
                                 finished = true;
                               });
      return G_SOURCE_CONTINUE;
    }, nullptr);
  };
  g_steps = {
      js("page", kWaitPage),
      js("first_run", kCloseFirstRun),
      watch_losses(),
      js("streaming", kHelpers + kLastAnswer + type_and_send("long") +
                          "return await until(() => { const a = lastAnswer(); return a && a.stop && a.text && a; }, 60000);"),
      finished_or_lost,
      native([] { g_shell->app_handle().exit(0); }),
  };
}

}  // namespace

// What has focus: its tag and its label or text ("BODY" when nothing has).
const std::string kFocused = R"JS(
const e = document.activeElement;
return !e || e === document.body ? {tag: 'BODY'} : {tag: e.tagName, name: e.getAttribute('aria-label') ?? e.textContent.trim()};
)JS";

// The Tab key's round through the chat by the window's own key events, and where focus lands on
// arriving at the dating page.
void focus_steps() {
  g_steps = {
      js("page", kWaitPage),
      js("first_run", kCloseFirstRun),
      js("first", kHelpers + R"JS(
const first = await until(() => document.querySelector('nav.sidebar .new-conversation'), 20000);
first.focus();
)JS" + kFocused),
      // Each key's event comes to the page from the window's own loop: its outcome is waited for
      // (focus leaving the control it was on).
      key(GDK_KEY_Tab, GDK_SHIFT_MASK),
      poll_page("after_shift_tab", "const f = (() => {" + kFocused + "})(); return f.name === 'New conversation' ? null : f;", 5000),
      key(GDK_KEY_Tab, 0),
      poll_page("after_tab", "const f = (() => {" + kFocused + "})(); return f.name === 'Voice input' ? null : f;", 5000),
      click_found("get_started", dating_panel_link("Get Started")),
      poll_page("on_dating", on_page("/dating")),
      poll_page("dating_focus", "if (!document.querySelector('main.dating-page[data-view]')) return null;\n" + kFocused, 20000),
      native([] { g_shell->app_handle().exit(0); }),
  };
}

int main(int argc, char** argv) {
  return probe_main(argc, argv, "send", [](const std::string& mode, shell::SetupContext&) {
    static const std::map<std::string, void (*)()> kScenarios = {
        {"send", send_steps},
        {"reload", reload_steps},
        {"canvas", canvas_steps},
        {"badge", badge_steps},
        {"overlay", overlay_steps},
        {"look", look_steps},
        {"dating_back", dating_back_steps},
        {"signin_back", signin_back_steps},
        {"model_menu", model_menu_steps},
        {"narrow_canvas", narrow_canvas_steps},
        {"long_conversation", long_conversation_steps},
        {"focus", focus_steps},
        {"lost", lost_steps},
        {"long_answer", long_answer_steps},
    };
    if (auto found = kScenarios.find(mode); found != kScenarios.end()) found->second();
  });
}
