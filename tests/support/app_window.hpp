// The application in the real window, for probe programs: its own start-up, command table and
// stores under the test's HOME, and what the scenarios over the packed page share (page helpers,
// the first-run screens closed, shots of the window). Builds on window_script.hpp's step runner.
#pragma once

#include <cairo.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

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
#include "shell/ui_assets.hpp"
#include "stores/conversations.hpp"
#include "window_script.hpp"

namespace quor::testkit::window_script {

// What every page script starts from: waiting with a bound, and a name for what has focus.
inline const std::string kPageHelpers = R"JS(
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
const focusName = () => {
  const a = document.activeElement;
  if (!a || a === document.body) return 'body';
  return a.getAttribute('aria-label') || a.textContent.trim() || a.tagName;
};
)JS";

// Types `text` into the chat's input the way React sees it (through the element's native setter,
// so the change event it listens for sees a new value) and sends it with Enter. A block of its
// own, so the script it goes into may name its own `box`.
inline std::string type_and_send(const std::string& text) {
  return R"JS(
{
  const box = document.querySelector('textarea[aria-label="Message Quor"]');
  box.focus();
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, )JS" +
         json(text).dump() + R"JS();
  box.dispatchEvent(new Event('input', {bubbles: true}));
  await until(() => { const b = document.querySelector('button[aria-label="Send"]'); return b && !b.disabled; }, 10000);
  box.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', code: 'Enter', keyCode: 13, which: 13, bubbles: true, cancelable: true}));
}
)JS";
}

// A fresh profile opens on the first-run screens (set-up, tour, permissions): once the chat is
// there, each is closed with Escape (the set-up screen only after its check), as a user who has
// been through them would find the page. The permissions screen first covers the chat while its
// check runs, and comes only after it: the cover counts as a screen still to come, however long
// a busy machine takes over the check.
inline const std::string kCloseFirstRun = kPageHelpers + R"JS(
await until(() => document.querySelector('textarea[aria-label="Message Quor"]'), 30000);
const firstRun = () => document.querySelector('.firstrun[role="dialog"], .firstrun-cover');
let closed = 0;
for (let i = 0; i < 100; i++) {
  const screen = firstRun();
  if (!screen) {
    await sleep(300);
    if (!firstRun()) break;
    continue;
  }
  if (screen.dataset.setup !== 'checking' && !screen.classList.contains('firstrun-cover')) {
    screen.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', code: 'Escape', keyCode: 27, bubbles: true, cancelable: true}));
    closed++;
  }
  await sleep(200);
}
return {closed, left: !!firstRun(), focus: focusName()};
)JS";

// The window's web view, found from the toplevel windows (the shell does not hand it out).
inline WebKitWebView* web_view() {
  GList* tops = gtk_window_list_toplevels();
  WebKitWebView* found = nullptr;
  for (GList* node = tops; node && !found; node = node->next) {
    if (!GTK_IS_BIN(node->data)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(node->data));
    if (child && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(tops);
  return found;
}

// The window as shown: reported as "shot_<name>" (its size and the colour of its top-left pixel),
// and written as <dir>/<name>.png when QUOR_SHOTS_DIR names a folder.
inline Step shot(const std::string& name) {
  return [name](std::function<void()> next) {
    g_shell->snapshot([name, next](core::Result<shell::GtkShell::Snapshot> taken) {
      if (!taken) {
        result("shot_" + name, "error: " + taken.error());
        next();
        return;
      }
      const char* dir = std::getenv("QUOR_SHOTS_DIR");
      if (dir && *dir && taken->width > 0 && taken->height > 0) {
        cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, taken->width, taken->height);
        unsigned char* bytes = cairo_image_surface_get_data(image);
        int stride = cairo_image_surface_get_stride(image);
        for (int y = 0; y < taken->height; ++y) {
          std::memcpy(bytes + static_cast<std::ptrdiff_t>(y) * stride, taken->pixels.data() + static_cast<std::size_t>(y) * taken->width,
                      static_cast<std::size_t>(taken->width) * 4);
        }
        cairo_surface_mark_dirty(image);
        cairo_surface_write_to_png(image, (std::string(dir) + "/" + name + ".png").c_str());
        cairo_surface_destroy(image);
      }
      char corner[16] = "-";
      if (!taken->pixels.empty()) std::snprintf(corner, sizeof corner, "#%06x", taken->pixels[0] & 0xffffffu);
      result("shot_" + name, json{{"width", taken->width}, {"height", taken->height}, {"corner", corner}});
      next();
    });
  };
}

// The notice page stands in for the bundle when ui/ was never built: it has no chat at all.
inline bool page_bundle_packed() {
  if (!shell::ui_assets().find("/index.html")) return false;
  for (const auto& asset : shell::ui_assets().assets) {
    if (asset.path.starts_with("/assets/") && asset.path.ends_with(".js")) return true;
  }
  return false;
}

// A probe's whole run. "check" prints whether the page bundle is packed. Any other mode runs the
// window over the application's own start-up order (~/.quor, then the stores, then the command
// table; the inference servers on the ports the test passes in QUOR_INFERENCE_PORTS, read as the
// application reads them) and a set-up hook that, like the application's, binds the stores and
// opens them a second time; `prepare` then fills g_steps for `mode`.
inline int probe_main(int argc, char** argv, const std::string& default_mode,
                      const std::function<void(const std::string& mode, shell::SetupContext&)>& prepare) {
  const std::string mode = argc > 1 ? argv[1] : default_mode;
  if (mode == "check") {
    result("packed", page_bundle_packed());
    return 0;
  }

  // A scenario that stalls still ends with what it printed so far, inside the test's bound (which
  // leaves the X server and the session bus time to start on a busy machine). A benchmark that
  // streams for minutes sets a bound of its own in QUOR_PROBE_BOUND_SECONDS.
  const char* bound_text = std::getenv("QUOR_PROBE_BOUND_SECONDS");
  const int bound = bound_text && std::atoi(bound_text) > 0 ? std::atoi(bound_text) : 150;
  std::thread([bound] {
    std::this_thread::sleep_for(std::chrono::seconds(bound));
    result("watchdog", "scenario did not finish within " + std::to_string(bound) + " s");
    std::fflush(stdout);
    std::_Exit(3);
  }).detach();

  const app::AppSettings settings = app::settings_from_environment();
  app::ensure_quor_dir(settings.home, settings.data_dir);
  const app::Stores stores = app::make_stores(settings);
  app::init_stores(stores);

  core::Runtime runtime(2, 4);
  core::StateRegistry states;
  app::Dispatcher dispatcher(app::command_table(settings), states, runtime);

  run_window(states, runtime, dispatcher, &shell::ui_assets(), settings.inference.server,
             [&mode, &stores, &prepare](shell::SetupContext& context) {
               app::bind_stores(stores, context.states);
               if (auto r = stores::conversations_init(*stores.conversations); !r)
                 std::cerr << "[Quor] Conversations init (setup): " << r.error() << std::endl;
               if (auto r = autonomous::autonomous_init(*stores.tasks); !r)
                 std::cerr << "[Quor] Autonomous init (setup): " << r.error() << std::endl;
               prepare(mode, context);
             });
}

}  // namespace quor::testkit::window_script
