// Runs the real window shell with the real dispatcher and drives it through one scenario,
// printing "RESULT <name> <json>" lines for the test that started it (under xvfb-run).
//   window_probe bridge | window | app
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/command.hpp"
#include "core/runtime.hpp"
#include "main/dispatcher.hpp"
#include "shell/asset_pack.hpp"
#include "shell/gtk_shell.hpp"

#include "shell/ui_assets.hpp"
#include "window_script.hpp"

namespace quor::shell {
const AssetTable& test_assets();
}  // namespace quor::shell

using namespace quor;
using shell::GtkShell;
using namespace quor::testkit::window_script;

namespace {

std::atomic<int> g_echo_calls{0};

std::vector<core::CommandRow> test_rows() {
  using namespace core;
  return {
      command("echo_value", Mode::Sync, params(i64("value")), [](std::int64_t value) {
        ++g_echo_calls;
        return value + 1;
      }),
      command("echo_calls", Mode::Sync, [] { return g_echo_calls.load(); }),
      command("emit_ping", Mode::Async, params(core::app()), [](AppHandle* app) {
        // Emitted from the task's own thread: the shell carries it to the page's thread.
        app->events().emit("test://ping", json{{"n", 1}, {"from", "task"}});
      }),
  };
}

void bridge_steps(GtkShell&) {
  g_steps = {
      js("boot", "return window.__boot"),
      js("invoke", "return await window.__QUOR__.invoke('echo_value', {value: 41})"),
      js("invalid_args", "try { await window.__QUOR__.invoke('echo_value', {value: 'x'}); return 'resolved'; } catch (e) { return e; }"),
      js("unknown", "try { await window.__QUOR__.invoke('nope', {}); return 'resolved'; } catch (e) { return e; }"),
      js("too_deep", "let v = 0; for (let i = 0; i < 5000; ++i) v = [v];"
                     "try { await window.__QUOR__.invoke('echo_value', {value: v}); return 'resolved'; } catch (e) { return String(e); }"),
      js("lone_surrogate", "try { await window.__QUOR__.invoke('echo_value', {value: 'a\\ud800b'}); return 'resolved'; }"
                           " catch (e) { return String(e); }"),
      js("plugin_refused", "try { await window.__QUOR__.invoke('plugin:fs|read', {}); return 'resolved'; } catch (e) { return e; }"),
      js("event", "return await new Promise((resolve) => {"
                  "  const un = window.__QUOR__.listen('test://ping', (e) => { un(); resolve(e); });"
                  "  window.__QUOR__.invoke('emit_ping', {});"
                  "  setTimeout(() => resolve('timeout'), 4000); })"),
      js("subframe", "return await document.getElementById('child').contentWindow.frameCall()"),
      js("echo_calls", "return await window.__QUOR__.invoke('echo_calls')"),
      js("fetch_dating", "return (await (await fetch('/dating')).text()).includes('dating page')"),
      js("fetch_login", "return (await (await fetch('/login?x=1')).text()).includes('login page')"),
      js("fetch_nope", "return (await (await fetch('/nope')).text()).includes('start page')"),
      js("fetch_numeric_loopback", "try { await fetch('http://127.0.0.1:9/'); return 'fetched'; } catch (e) { return 'refused'; }"),
      js("navigate_external", "location.href = 'https://example.invalid/'; return true"),
      // Once the opener has the address, the refused navigation is decided.
      wait_for_fake_call("external_opened", "https://example.invalid/"),
      js("after_external", "return location.href"),
      js("navigate_tampered", "location.href = '/tampered.html'; return true"),
      poll_page("tampered", "return location.pathname === '/tampered.html' && document.readyState === 'complete' ? "
                            "{href: location.href, first: window.__first === 1, second: typeof window.__second} : null;"),
      native([] { g_shell->app_handle().exit(0); }),
  };
}

// The tray host's side of the indicator protocol: finds our indicator's object on the session bus
// (under /org/ayatana/NotificationItem) and calls `method` (x, y) on it as a host does for a click,
// reporting "ok" or the bus's error under `name`.
Step host_calls_indicator(const std::string& name, const std::string& method) {
  return [name, method](std::function<void()> next) {
    struct Call {
      std::string name, method;
      std::function<void()> next;
      GDBusConnection* bus;
    };
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      result(name, std::string("no session bus: ") + (error ? error->message : "?"));
      if (error) g_error_free(error);
      next();
      return;
    }
    constexpr const char* kBase = "/org/ayatana/NotificationItem";
    auto* call = new Call{name, method, next, bus};
    g_dbus_connection_call(
        bus, g_dbus_connection_get_unique_name(bus), kBase, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* call = static_cast<Call*>(data);
          auto finish = [call](const json& value) {
            result(call->name, value);
            call->next();
            g_object_unref(call->bus);
            delete call;
          };
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
          if (!reply) {
            finish(std::string("introspection failed: ") + error->message);
            g_error_free(error);
            return;
          }
          const char* xml = nullptr;
          g_variant_get(reply, "(&s)", &xml);
          GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
          std::string child = info && info->nodes && info->nodes[0] && info->nodes[0]->path ? info->nodes[0]->path : "";
          if (info) g_dbus_node_info_unref(info);
          g_variant_unref(reply);
          if (child.empty()) {
            finish("no indicator object on the bus");
            return;
          }
          const std::string path = std::string(kBase) + "/" + child;
          g_dbus_connection_call(
              call->bus, g_dbus_connection_get_unique_name(call->bus), path.c_str(), "org.kde.StatusNotifierItem",
              call->method.c_str(), g_variant_new("(ii)", 10, 10), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
              [](GObject* source, GAsyncResult* res, gpointer data) {
                auto* call = static_cast<Call*>(data);
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
                result(call->name, reply ? json("ok") : json(std::string(error->message)));
                if (reply) g_variant_unref(reply);
                if (error) g_error_free(error);
                call->next();
                g_object_unref(call->bus);
                delete call;
              },
              call);
        },
        call);
  };
}

void window_steps(GtkShell& shell) {
  auto* window = shell.main_window();
  auto tray_event = [&shell](core::TrayEventKind kind, core::MouseButton button, core::ButtonState state) {
    return native([&shell, kind, button, state] { shell.send_tray_icon_event({kind, button, state}); });
  };
  g_steps = {
      native([&shell] {
        json items = json::array();
        for (const auto& e : shell.tray_menu_items()) {
          items.push_back(e.separator ? json("---") : json{{"id", e.id}, {"text", e.text}, {"enabled", e.enabled}});
        }
        result("tray_menu", items);
        auto [w, h] = shell.window_size();
        result("size", json::array({w, h}));
        json icons = json::array();
        for (auto [iw, ih] : shell.window_icon_sizes()) icons.push_back(json::array({iw, ih}));
        result("window_icons", icons);
        auto tray = shell.tray_icon();
        result("tray_icon", json{{"name", tray.name}, {"theme_path", tray.theme_path},
                                 {"secondary_target", tray.secondary_target}});
      }),
      js("set_state", "window.__state = 7; window.__origin = performance.timeOrigin; return true"),
      native([&shell] { shell.request_close(); }),
      wait_for("hidden_after_close", [window] { return !window->is_visible(); }),
      tray_event(core::TrayEventKind::Click, core::MouseButton::Right, core::ButtonState::Up),
      tray_event(core::TrayEventKind::Click, core::MouseButton::Middle, core::ButtonState::Up),
      tray_event(core::TrayEventKind::Click, core::MouseButton::Left, core::ButtonState::Down),
      tray_event(core::TrayEventKind::DoubleClick, core::MouseButton::Left, core::ButtonState::Up),
      tray_event(core::TrayEventKind::Enter, core::MouseButton::Left, core::ButtonState::Up),
      tray_event(core::TrayEventKind::Move, core::MouseButton::Left, core::ButtonState::Up),
      tray_event(core::TrayEventKind::Leave, core::MouseButton::Left, core::ButtonState::Up),
      wait_ms(300),
      native([window] { result("hidden_after_other_events", !window->is_visible()); }),
      tray_event(core::TrayEventKind::Click, core::MouseButton::Left, core::ButtonState::Up),
      wait_for("shown_by_left_release", [window] { return window->is_visible(); }),
      native([&shell] { shell.request_close(); }),
      wait_for("hidden_again", [window] { return !window->is_visible(); }),
      // The host's secondary activation (a middle click) reaches the indicator over the bus.
      host_calls_indicator("secondary_activate", "SecondaryActivate"),
      wait_for("shown_by_secondary_activate", [window] { return window->is_visible(); }),
      native([&shell] { shell.request_close(); }),
      wait_for("hidden_after_secondary", [window] { return !window->is_visible(); }),
      native([&shell] { result("activate_show", shell.activate_tray_item("show")); }),
      wait_for("shown_by_open_quor", [window] { return window->is_visible(); }),
      js("state_kept", "return window.__state === 7 && window.__origin === performance.timeOrigin ? true : {state: window.__state, origin: window.__origin, now: performance.timeOrigin, href: location.href}"),
      native([&shell] { shell.request_close(); }),
      wait_for("hidden_before_dating", [window] { return !window->is_visible(); }),
      native([&shell] { shell.activate_tray_item("dating"); }),
      wait_for("shown_by_dating", [window] { return window->is_visible(); }),
      js("view_unchanged", "return location.pathname + location.search"),
      native([&shell] { shell.request_close(); }),
      wait_for("hidden_before_settings", [window] { return !window->is_visible(); }),
      native([&shell] { shell.activate_tray_item("settings"); }),
      wait_for("shown_by_settings", [window] { return window->is_visible(); }),
      native([&shell] { result("disabled_item_ignored", shell.activate_tray_item("observer")); }),
      native([window] { window->toggle_devtools(); }),
      wait_for("devtools_opened", [window] { auto open = window->devtools_open(); return open && *open; }, 30000),
      native([window] { window->toggle_devtools(); }),
      wait_for("devtools_closed", [window] { auto open = window->devtools_open(); return open && !*open; }, 30000),
      native([&shell] { shell.activate_tray_item("quit"); }),
  };
}

void app_steps(GtkShell& shell) {
  g_steps = {
      wait_for("rendered", [] { return true; }, 50),
      // The snapshot counts the accent's exact colour, so wait until the start page has settled:
      // fonts in, and no first-run screen still checking (a checking screen covers the page with
      // little of the accent, and what follows it paints more). What stands on top at the "New
      // conversation" button's centre is returned, so a failure says what covered it.
      js("page",
         "const checking = () => !!document.querySelector('[data-setup=\"checking\"], [data-permissions=\"checking\"]');"
         "const onTop = () => { const b = document.querySelector('.sidebar > button'); if (!b) return 'none';"
         "  const r = b.getBoundingClientRect(); const t = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);"
         "  return t === b || b.contains(t) ? 'button' : (t ? t.tagName + '.' + t.className : 'nothing'); };"
         "await document.fonts.ready;"
         "for (let i = 0; i < 100 && (checking() || onTop() === 'none'); i++) await new Promise(r => setTimeout(r, 50));"
         "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
         "return {title: document.title, chat: !!document.querySelector('.chat'), shell: document.documentElement.dataset.shell,"
         "        settled: !checking(), on_top: onTop()}"),
      native([&shell] {
        auto [w, h] = shell.window_size();
        result("size", json::array({w, h}));
      }),
      [&shell](std::function<void()> next) {
        shell.snapshot([next](core::Result<GtkShell::Snapshot> shot) {
          if (!shot) {
            result("snapshot", "error: " + shot.error());
          } else {
            std::size_t accent = 0, background = 0;
            for (uint32_t p : shot->pixels) {
              uint32_t rgb = p & 0xFFFFFF;
              if (rgb == 0x7c5cff) ++accent;
              if (rgb == 0x0b0b12) ++background;
            }
            result("snapshot", json{{"width", shot->width}, {"height", shot->height}, {"accent", accent},
                                    {"background", background}, {"pixels", shot->pixels.size()}});
          }
          next();
        });
      },
      native([] { g_shell->app_handle().exit(0); }),
  };
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "bridge";

  // The bridge scenario adds a page whose second inline script differs by one byte from the text
  // its hash was taken of.
  std::vector<shell::Asset> assets(shell::test_assets().assets.begin(), shell::test_assets().assets.end());
  const std::string original =
      "<!doctype html><html><head><script>window.__first = 1;</script><script>window.__second = 1;</script></head>"
      "<body>tampered</body></html>";
  std::string tampered = original;
  tampered.replace(tampered.find("__second = 1"), 12, "__second = 2");
  static const std::vector<std::string> hashes = shell::inline_script_hashes(original);
  static const std::vector<std::string_view> hash_views(hashes.begin(), hashes.end());
  static const std::string tampered_brotli = *shell::brotli_compress(tampered);
  assets.push_back({"/tampered.html", "text/html", tampered_brotli, hash_views});
  shell::AssetTable table{assets};

  core::Runtime runtime(2, 4);
  core::StateRegistry states;
  app::Dispatcher dispatcher(test_rows(), states, runtime);

  const shell::AssetTable* shown = mode == "app" ? &shell::ui_assets() : &table;
  run_window(states, runtime, dispatcher, shown, [&mode](shell::SetupContext&) {
    if (mode == "bridge") bridge_steps(*g_shell);
    if (mode == "window") window_steps(*g_shell);
    if (mode == "app") app_steps(*g_shell);
  });
}
