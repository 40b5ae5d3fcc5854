// Runs the real window with the application's command table, its stores and the packed page, and
// drives what a new user meets first and sees, printing "RESULT <name> <json>" lines for the test
// that started it (under xvfb-run).
//   look_probe startup | look | screen
// startup: what the window shows from its first frame until the tour, and where focus goes through
// the tour and the permissions screen. look: the answers' look, the mode and tab keys, the fields,
// the dashboard with no data and the cognitive panel's bars. screen: the window on the screen it
// opened on (run on a small one) with 30 conversations, text of the other direction, and emoji.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "app_window.hpp"
#include "core/json.hpp"
#include "stores/conversations.hpp"

using namespace quor;
using namespace quor::testkit::window_script;

namespace {

std::string hex(const GdkRGBA& c) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<int>(c.red * 255 + 0.5), static_cast<int>(c.green * 255 + 0.5),
                static_cast<int>(c.blue * 255 + 0.5));
  return text;
}

// Installed before the page loads: every change of the document is classified into what the user
// sees, and the sequence of distinct views kept for the test.
const char* kStartupRecorder = R"JS(
(() => {
  const seen = [];
  const view = () => {
    const screen = document.querySelector('.firstrun');
    if (screen) {
      if (screen.classList.contains('firstrun-cover')) return 'cover';
      if (screen.dataset.setup === 'checking') return 'checking';
      return screen.classList.contains('onboarding') ? 'onboarding' : 'firstrun';
    }
    if (document.querySelector('section.conversation')) return 'chat';
    if (document.querySelector('.splash')) return 'splash';
    return 'blank';
  };
  const note = () => { const v = view(); if (seen[seen.length - 1] !== v) seen.push(v); };
  new MutationObserver(note).observe(document, {subtree: true, childList: true, attributes: true});
  document.addEventListener('DOMContentLoaded', note);
  const focusLog = [];
  document.addEventListener('focusin', (e) => focusLog.push('in:' + (e.target.getAttribute?.('aria-label') || e.target.textContent?.trim().slice(0, 30) || e.target.tagName)), true);
  document.addEventListener('focusout', (e) => focusLog.push('out:' + (e.target.getAttribute?.('aria-label') || e.target.textContent?.trim().slice(0, 30) || e.target.tagName)), true);
  window.__lookFocus = focusLog;
  window.__lookSeen = seen;
})();
)JS";

const std::string kHelpers = kPageHelpers + R"JS(
const byText = (selector, text, root = document) => Array.from(root.querySelectorAll(selector)).find((e) => e.textContent.trim() === text);
const key = (target, name) => target.dispatchEvent(new KeyboardEvent('keydown', {key: name, code: name, bubbles: true, cancelable: true}));
const screen = () => document.querySelector('.firstrun[role="dialog"]');
)JS";

void startup_steps() {
  g_steps = {
      js("seen", kHelpers + R"JS(
await until(() => document.querySelector('.firstrun.onboarding[role="dialog"]'), 40000);
await sleep(300);
return {views: window.__lookSeen.slice(), focus: focusName(), focusLog: window.__lookFocus.slice()};
)JS"),
      shot("onboarding-welcome"),
      js("after_plain_step", kHelpers + R"JS(
byText('.firstrun button', 'Show me what you can do').click();
await until(() => screen()?.dataset.step !== 'welcome', 5000);
await sleep(100);
return {step: screen()?.dataset.step, focus: focusName()};
)JS"),
      // The steps that run a request (one or two, by platform), each pressed on its main button.
      js("request_steps", kHelpers + R"JS(
const steps = [];
for (let i = 0; i < 4 && screen()?.dataset.step !== 'pillars'; i++) {
  const before = screen().dataset.step;
  const primary = screen().querySelector('button.primary');
  const name = primary.textContent.trim();
  primary.click();
  const running = await until(() => screen()?.querySelector('button.primary')?.disabled, 3000);
  await until(() => screen()?.dataset.step !== before, 10000);
  await sleep(150);
  steps.push({from: before, clicked: name, sawRunning: !!running, step: screen()?.dataset.step, focus: focusName()});
}
return {steps};
)JS"),
      js("pillars", kHelpers + R"JS(
const pillars = Array.from(screen().querySelectorAll('.pillar'));
pillars[1].click();
await sleep(100);
const look = (e) => { const s = getComputedStyle(e); return {background: s.backgroundColor, border: s.borderTopColor, ring: s.boxShadow}; };
return {chosen: look(pillars[1]), other: look(pillars[0]), pressed: pillars[1].getAttribute('aria-pressed')};
)JS"),
      shot("onboarding-pillars"),
      js("permissions", kHelpers + R"JS(
const from = window.__lookSeen.length;
screen().querySelector('button.primary').click();
const shown = await until(() => { const s = screen(); return s && !s.classList.contains('onboarding') && byText('button', 'Continue without (limited)', s) && s; }, 15000);
const between = window.__lookSeen.slice(from);
if (!shown) return {shown: false, between, left: !!screen(), focus: focusName()};
byText('button', 'Continue without (limited)', shown).click();
await until(() => !screen(), 5000);
await sleep(200);
const a = document.activeElement;
return {shown: true, between, left: !!screen(), focus: focusName(), inputFocused: a === document.querySelector('textarea[aria-label="Message Quor"]')};
)JS"),
      native([] { g_shell->app_handle().exit(0); }),
  };
}

void look_steps() {
  g_steps = {
      js("first_run", kCloseFirstRun),
      js("dashboard", kHelpers + R"JS(
key(document.activeElement || document.body, 'Escape');
await until(() => !document.querySelector('[role="dialog"]'), 20000);
document.querySelector('button[aria-label="Command palette"]').click();
const option = await until(() => Array.from(document.querySelectorAll('[role="option"]')).find((o) => o.textContent.includes('Improvement dashboard')), 20000);
if (!option) return {opened: false, missing: 'the palette entry'};
option.click();
const tile = await until(() => Array.from(document.querySelectorAll('.dash-tile')).find((t) => t.textContent.includes('Accuracy')), 20000);
if (!tile) return {opened: false, missing: 'the Accuracy tile', dialog: document.querySelector('[role="dialog"]')?.className ?? null,
                  shows: document.querySelector('[role="dialog"]')?.textContent.slice(0, 200) ?? null};
return {opened: true, accuracy: tile.textContent, story: document.querySelector('.dash-story')?.textContent ?? null,
        interactions: Array.from(document.querySelectorAll('.dash-tile')).find((t) => t.textContent.includes('Interactions'))?.textContent};
)JS"),
      shot("dashboard-no-data"),
      js("markdown", kHelpers + R"JS(
key(document.activeElement || document.body, 'Escape');
await until(() => !document.querySelector('[role="dialog"]'), 20000);
)JS" + type_and_send("markdown") + R"JS(
const answer = await until(() => {
  const all = document.querySelectorAll('.messages .bubble[data-role="assistant"]');
  const b = all[all.length - 1];
  return b && b.querySelector('.meta') && b.querySelector('blockquote') && b;
}, 30000);
if (!answer) return {answered: false};
const code = getComputedStyle(answer.querySelector('p code'));
const quote = getComputedStyle(answer.querySelector('blockquote'));
const bubble = getComputedStyle(answer);
return {answered: true, codeBackground: code.backgroundColor, codeFont: code.fontFamily, bubbleBackground: bubble.backgroundColor,
        quoteBorder: parseFloat(quote.borderLeftWidth), quoteBorderColor: quote.borderLeftColor, quoteBackground: quote.backgroundColor};
)JS"),
      shot("answer-markdown"),
      js("stopped", kHelpers + type_and_send("slow") + R"JS(
const stop = await until(() => {
  const b = document.querySelector('button[aria-label="Stop generating response"]');
  const all = document.querySelectorAll('.messages .bubble[data-role="assistant"]');
  const last = all[all.length - 1];
  return b && last && last.querySelector('.md')?.textContent && b;
}, 30000);
if (!stop) return {stopped: false};
stop.click();
await until(() => !document.querySelector('button[aria-label="Stop generating response"]'), 10000);
await sleep(300);
const all = document.querySelectorAll('.messages .bubble[data-role="assistant"]');
const last = all[all.length - 1];
return {stopped: true, text: last.querySelector('.md')?.textContent ?? '', mark: last.querySelector('.cut-mark')?.textContent ?? null,
        marked: last.classList.contains('cut'), edge: getComputedStyle(last).borderTopStyle};
)JS"),
      shot("answer-stopped"),
      js("modes", kHelpers + R"JS(
const group = document.querySelector('[role="radiogroup"][aria-label="Mode"]');
const radios = Array.from(group.querySelectorAll('[role="radio"]'));
const stops = () => radios.filter((r) => r.tabIndex === 0).map((r) => r.dataset.mode);
const before = stops();
const first = radios.find((r) => r.getAttribute('aria-checked') === 'true');
first.focus();
const focusedFirst = document.activeElement === first;
const activeBefore = focusName() + ' in ' + (document.querySelector('[role="dialog"]')?.getAttribute('aria-label') ?? 'page');
const moves = [];
for (const name of ['ArrowRight', 'ArrowRight', 'End', 'Home', 'ArrowLeft']) {
  key(document.activeElement, name);
  await sleep(50);
  moves.push({key: name, checked: group.querySelector('[aria-checked="true"]')?.dataset.mode, focus: document.activeElement?.dataset.mode});
}
key(document.activeElement, 'Home');
await sleep(50);
return {before, moves, after: stops(), focusedFirst, activeBefore};
)JS"),
      js("fields", kHelpers + R"JS(
byText('nav.sidebar .panel-buttons button', 'Settings').click();
const dialog = await until(() => document.querySelector('[role="dialog"][data-panel="settings"]'), 10000);
await sleep(300);
const textField = () => Array.from(document.querySelectorAll('[data-panel="settings"] input')).find((i) => !['checkbox', 'radio', 'range'].includes(i.type)) ?? null;
for (const b of Array.from(document.querySelectorAll('[data-panel="settings"] nav button'))) {
  if (textField()) break;
  b.click();
  await sleep(300);
}
const field = textField();
const root = getComputedStyle(document.documentElement);
return {dialog: !!dialog, colorScheme: root.colorScheme ?? root.getPropertyValue('color-scheme'),
        field: field ? {background: getComputedStyle(field).backgroundColor, color: getComputedStyle(field).color,
                        placeholder: field.getAttribute('placeholder')} : null};
)JS"),
      shot("settings"),
      js("capabilities", kHelpers + R"JS(
key(document.activeElement || document.body, 'Escape');
await until(() => !document.querySelector('[role="dialog"]'), 5000);
byText('header button', 'Capabilities').click();
const list = await until(() => document.querySelector('[role="dialog"] [role="tablist"][aria-label="Capabilities"]'), 10000);
if (!list) return {opened: false};
const tabs = Array.from(list.querySelectorAll('[role="tab"]'));
tabs[0].focus();
key(tabs[0], 'ArrowRight');
await sleep(100);
const selected = list.querySelector('[aria-selected="true"]')?.textContent;
const focused = document.activeElement === tabs[1];
const toolsShown = !!document.querySelector('[role="tabpanel"] [data-tool]');
return {opened: true, selected, focused, toolsShown, stops: tabs.filter((t) => t.tabIndex === 0).length};
)JS"),
      shot("capabilities-tools"),
      js("cognitive", kHelpers + R"JS(
key(document.activeElement || document.body, 'Escape');
await until(() => !document.querySelector('[role="dialog"]'), 5000);
document.querySelector('header button[aria-label="Cognitive Development"]').click();
const rows = await until(() => { const r = document.querySelectorAll('[data-system] .dash-meter'); return r.length === 8 && r; }, 10000);
if (!rows) return {bars: 0};
const rects = Array.from(rows).map((m) => m.getBoundingClientRect());
return {bars: rects.length, lefts: [...new Set(rects.map((r) => Math.round(r.left)))], rights: [...new Set(rects.map((r) => Math.round(r.right)))],
        width: Math.round(rects[0].width)};
)JS"),
      shot("cognitive-panel"),
      native([] { g_shell->app_handle().exit(0); }),
  };
}

// The window and the monitor it is on, in the window system's pixels, and the colour GTK paints
// behind the view.
json window_on_screen() {
  GtkWidget* top = web_view() ? gtk_widget_get_toplevel(GTK_WIDGET(web_view())) : nullptr;
  if (!top || !gtk_widget_get_window(top)) return "no window";
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gtk_widget_get_window(top), &frame);
  GdkDisplay* display = gtk_widget_get_display(top);
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(top));
  GdkRectangle screen{};
  if (monitor) gdk_monitor_get_geometry(monitor, &screen);
  GdkRGBA* background = nullptr;
  gtk_style_context_get(gtk_widget_get_style_context(top), GTK_STATE_FLAG_NORMAL, "background-color", &background, nullptr);
  std::string colour = background ? hex(*background) : "none";
  if (background) gdk_rgba_free(background);
  gboolean dark = FALSE;
  g_object_get(gtk_widget_get_settings(top), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return json{{"frame", {{"x", frame.x}, {"y", frame.y}, {"width", frame.width}, {"height", frame.height}}},
              {"screen", {{"x", screen.x}, {"y", screen.y}, {"width", screen.width}, {"height", screen.height}}},
              {"background", colour},
              {"preferDark", dark == TRUE}};
}

// Draws each of `glyphs` in the page's own font stack, in a text colour no emoji font uses (pure
// green), then reads the window's pixels under each: a glyph drawn by a colour font shows colours
// of its own; one drawn by an outline font (or a "no glyph" box) shows only the text colour.
Step glyph_colours(const std::string& name, const std::vector<std::string>& glyphs) {
  const std::string script = kPageHelpers + R"JS(
document.getElementById('glyph-row')?.remove();
const row = document.createElement('div');
row.id = 'glyph-row';
row.style.cssText = 'position:fixed;left:0;top:0;z-index:99999;padding:8px;background:#0b0b12;color:#00ff00;font-size:48px;line-height:1.2;white-space:nowrap';
for (const text of )JS" + json(glyphs).dump() + R"JS(.concat(['👨'])) {
  const span = document.createElement('span');
  span.textContent = text;
  span.style.marginRight = '24px';
  row.append(span);
}
document.body.append(row);
await document.fonts.ready;
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
await sleep(300);
return Array.from(row.children).map((s) => { const b = s.getBoundingClientRect(); return {x: b.left, y: b.top, w: b.width, h: b.height}; });
)JS";
  return [name, script, glyphs](std::function<void()> next) {
    g_shell->evaluate_script(script, [name, glyphs, next](core::Result<std::string> value) {
      json rects = value ? json::parse(*value, nullptr, false) : json();
      if (!rects.is_array() || rects.size() != glyphs.size() + 1) {
        result(name, json{{"error", value ? *value : value.error()}});
        next();
        return;
      }
      g_shell->snapshot([name, glyphs, rects, next](core::Result<shell::GtkShell::Snapshot> shot) {
        if (!shot) {
          result(name, json{{"error", shot.error()}});
          next();
          return;
        }
        json out = json::object();
        for (std::size_t i = 0; i < rects.size(); ++i) {
          int own = 0, chromatic = 0;
          const int x0 = std::max(0, static_cast<int>(rects[i]["x"].get<double>()));
          const int y0 = std::max(0, static_cast<int>(rects[i]["y"].get<double>()));
          const int x1 = std::min(shot->width, static_cast<int>(rects[i]["x"].get<double>() + rects[i]["w"].get<double>()));
          const int y1 = std::min(shot->height, static_cast<int>(rects[i]["y"].get<double>() + rects[i]["h"].get<double>()));
          for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
              const uint32_t p = shot->pixels[static_cast<std::size_t>(y) * shot->width + x];
              const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
              const bool ink = std::abs(r - 0x0b) + std::abs(g - 0x0b) + std::abs(b - 0x12) > 60;
              if (!ink) continue;
              if (g - std::max(r, b) < 40) ++own;  // not the green of the text colour
              if (std::max({r, g, b}) - std::min({r, g, b}) > 60 && g - std::max(r, b) < 40) ++chromatic;
            }
          }
          const std::string key = i < glyphs.size() ? glyphs[i] : "single";
          out[key] = json{{"ownColourPixels", own}, {"chromaticPixels", chromatic}, {"width", rects[i]["w"]}};
        }
        result(name, out);
        g_shell->evaluate_script("document.getElementById('glyph-row')?.remove(); true", [next](core::Result<std::string>) { next(); });
      });
    });
  };
}

void screen_steps() {
  g_steps = {
      native([] { result("window", window_on_screen()); }),
      js("first_run", kCloseFirstRun),
      js("fit", kHelpers + R"JS(
await until(() => document.querySelectorAll('nav.sidebar li').length >= 30, 20000);
// In sight: inside the viewport and the topmost thing at its middle (not under or behind another).
const inSight = (e) => {
  if (!e) return false;
  const b = e.getBoundingClientRect();
  if (b.width === 0 || b.top < 0 || b.left < 0 || b.bottom > innerHeight || b.right > innerWidth) return false;
  const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
  return hit === e || e.contains(hit);
};
const list = document.querySelector('nav.sidebar .conversation-list');
const items = Array.from(document.querySelectorAll('nav.sidebar li'));
return {viewport: {width: innerWidth, height: innerHeight}, conversations: items.length,
        settings: inSight(byText('nav.sidebar .panel-buttons button', 'Settings')),
        signIn: inSight(byText('nav.sidebar .panel-buttons a', 'Sign in')),
        newConversation: inSight(document.querySelector('nav.sidebar button.new-conversation')),
        input: inSight(document.querySelector('textarea[aria-label="Message Quor"]')),
        send: inSight(document.querySelector('button[aria-label="Send"]')),
        title: inSight(document.querySelector('section.conversation header h1')),
        listScrolls: !!list && list.scrollHeight > list.clientHeight,
        lastConversationInSight: inSight(items[items.length - 1]?.querySelector('button'))};
)JS"),
      shot("screen-30-conversations"),
      js("direction", kHelpers + R"JS(
const box = document.querySelector('textarea[aria-label="Message Quor"]');
)JS" + type_and_send("مرحبا، كيف حالك؟") + R"JS(
const answer = await until(() => {
  const all = document.querySelectorAll('.messages .bubble[data-role="assistant"]');
  const b = all[all.length - 1];
  return b && b.querySelector('.meta') && b;
}, 30000);
const users = document.querySelectorAll('.messages .bubble[data-role="user"]');
const user = users[users.length - 1];
Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, 'שלום');
box.dispatchEvent(new Event('input', {bubbles: true}));
await sleep(100);
const typed = getComputedStyle(box).direction;
Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, 'Hello');
box.dispatchEvent(new Event('input', {bubbles: true}));
await sleep(100);
return {answered: !!answer, answer: answer ? getComputedStyle(answer).direction : null, user: user ? getComputedStyle(user).direction : null,
        typedHebrew: typed, typedEnglish: getComputedStyle(box).direction};
)JS"),
      glyph_colours("glyphs", {"☀️", "⚠️", "🏖️", "👨‍👩‍👧‍👦", "👪"}),
      native([] { g_shell->app_handle().exit(0); }),
  };
}

// Thirty conversations in the store before the page lists them.
void seed_conversations(shell::SetupContext& context) {
  auto store = context.states.get<stores::ConversationStore>();
  if (!store) {
    result("seeded", "no conversation store");
    return;
  }
  int saved = 0;
  for (int i = 1; i <= 30; ++i) {
    const std::string id = "seeded-" + std::to_string(i);
    json message = {{"id", id + "-m"}, {"role", "user"}, {"content", "Question " + std::to_string(i)},
                    {"timestamp", "2026-01-01T10:00:00.000Z"}};
    const json messages = json::array({message});
    if (stores::conversations_save(*store, id, "Conversation " + std::to_string(i), messages.dump(), "2026-01-01T10:00:00.000Z"))
      ++saved;
  }
  result("seeded", saved);
}

}  // namespace

int main(int argc, char** argv) {
  return probe_main(argc, argv, "startup", [](const std::string& mode, shell::SetupContext& context) {
    // Before the page loads: the colour the view shows until the page paints, and the recorder of
    // what the page shows from its first change on.
    if (WebKitWebView* view = web_view()) {
      GdkRGBA background{};
      webkit_web_view_get_background_color(view, &background);
      result("first_frame", json{{"background", hex(background)}, {"alpha", background.alpha}});
      if (mode == "startup") {
        WebKitUserScript* script = webkit_user_script_new(kStartupRecorder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
        webkit_user_script_unref(script);
      }
    } else {
      result("first_frame", "no web view found");
    }
    if (mode == "startup") startup_steps();
    if (mode == "look") look_steps();
    if (mode == "screen") {
      seed_conversations(context);
      screen_steps();
    }
  });
}
