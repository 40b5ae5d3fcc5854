#include "shell/gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <signal.h>
#include <sodium.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/files.hpp"
#include "core/json_member.hpp"
#include "core/base64.hpp"
#include "core/json_read.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "shell/bridge_call.hpp"
#include "shell/window_fit.hpp"

namespace quor::shell {

namespace {

// The page's origin is app://localhost: a stock inference server accepts app://* among its
// default origins, so the page reaches the user's own server with no settings of ours. A custom
// scheme keeps the assets out of the network; http://localhost cannot be a WebKit custom scheme.
constexpr const char* kScheme = "app";
constexpr const char* kOrigin = "app://localhost";
constexpr const char* kHandlerName = "quor";

// The page bridge, injected at document start into the top-level document only. The token lives
// in this closure: a sub-frame reaching the message handler directly cannot present it. The
// inference servers' address is main's, read-only, so the page talks to the servers the backend does.
constexpr const char* kBridgeScript = R"JS((function () {
  if (window.top !== window || location.protocol !== "app:" || location.host !== "localhost") return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.quor;
  if (!channel) return;
  var token = "@TOKEN@";
  var listeners = new Map();
  function toBase64(bytes) {
    var text = "";
    for (var i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }
  function invoke(name, args) {
    var message = { t: token, n: String(name) };
    if (args instanceof ArrayBuffer) args = new Uint8Array(args);
    if (args instanceof Uint8Array) message.b = toBase64(args);
    else message.a = args === undefined ? {} : args;
    var text;
    try { text = JSON.stringify(message); } catch (e) { return Promise.reject(String(e && e.message || e)); }
    return channel.postMessage(text).then(function (answer) {
      var parsed = JSON.parse(answer);
      if (Object.prototype.hasOwnProperty.call(parsed, "ok")) return parsed.ok;
      throw parsed.error;
    }, function (e) { throw String(e && e.message || e); });
  }
  function listen(event, handler) {
    var name = String(event);
    var set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    var entry = function (e) { handler(e); };
    set.add(entry);
    invoke("plugin:event|listen", { event: name }).catch(function () {});
    return function unlisten() {
      if (set.delete(entry)) invoke("plugin:event|unlisten", { event: name }).catch(function () {});
    };
  }
  function deliver(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set).forEach(function (fn) {
      try { fn({ event: event, payload: payload }); } catch (e) { console.error("[Quor] event handler failed:", e); }
    });
  }
  Object.defineProperty(window, "__QUOR__", {
    value: Object.freeze({ invoke: invoke, listen: listen, __deliver: deliver, inferenceServer: Object.freeze(@INFERENCE@) }),
    enumerable: false, configurable: false, writable: false
  });
})();)JS";

std::string random_token() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// Whether `uri` is a document of the application's own scheme and host.
bool is_app_uri(const char* uri) {
  if (!uri) return false;
  std::string_view text(uri);
  std::string_view origin(kOrigin);
  return text.starts_with(origin) && (text.size() == origin.size() || text[origin.size()] == '/' ||
                                      text[origin.size()] == '?' || text[origin.size()] == '#');
}

constexpr guint kBackButton = 8;

// Alt+Left (either arrow key) with no other modifier, or a keyboard's own Back key.
bool is_back_key(const GdkEventKey* event) {
  if (event->keyval == GDK_KEY_Back) return true;
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  return modifiers == GDK_MOD1_MASK && (event->keyval == GDK_KEY_Left || event->keyval == GDK_KEY_KP_Left);
}

std::vector<std::string> self_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> argv;
  std::string arg;
  while (std::getline(in, arg, '\0')) argv.push_back(arg);
  return argv;
}

// The page's background (styles.css --bg), shown by the window and the view from their first
// frame until the page paints its own.
constexpr GdkRGBA kPageBackground{11 / 255.0, 11 / 255.0, 18 / 255.0, 1.0};

}  // namespace

class GtkWindowHandle;

// The part of the shell that other threads may still hold after it has gone: the replies of the
// calls in flight, the window handle those calls carry, the secret store the plug-ins' blocking
// work uses. The shell closes it as it goes; what is posted to the loop after that is dropped,
// and posted work that had not run yet is dropped when its turn comes.
struct Outlasting : std::enable_shared_from_this<Outlasting> {
  core::MainThread main_thread;
  std::atomic<bool> closed{false};
  std::atomic<bool> visible{false};
  std::atomic<bool> devtools{false};
  std::unique_ptr<GtkWindowHandle> window;
  std::unique_ptr<SecretStore> own_secrets;

  ~Outlasting();
  bool on_main() const { return main_thread.is_current(); }

  void post(std::function<void()> work) {
    if (closed) return;
    auto* boxed = new std::function<void()>([self = shared_from_this(), work = std::move(work)] {
      if (!self->closed) work();
    });
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  // Closed only on the main thread, so work run here at once never finds the shell gone.
  void on_main_or_post(std::function<void()> work) {
    if (!on_main()) return post(std::move(work));
    if (!closed) work();
  }
};

struct GtkShell::Impl : core::AppHandle, core::EventSink {
  core::StateRegistry& states;
  core::Runtime& runtime;  // the blocking pool takes the shell's child processes and secret calls
  Options options;
  const AppContext& context;
  const std::shared_ptr<Outlasting> outlasting = std::make_shared<Outlasting>();
  core::MainThread& main_thread = outlasting->main_thread;
  std::string token = random_token();
  CommandHandler handler;
  PluginRouter router;
  core::AnswerBuffer answer_buffer;  // long answers of the synchronous commands run on the main loop
  std::unique_ptr<SecretStore>& own_secrets = outlasting->own_secrets;
  std::unique_ptr<GtkWindowHandle>& window_handle = outlasting->window;

  GMainLoop* loop = nullptr;
  GtkWidget* top = nullptr;  // the window "main"
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  AppIndicator* indicator = nullptr;
  GtkWidget* tray_menu = nullptr;
  std::map<std::string, GtkWidget*> tray_items;
  core::TrayContents tray;
  std::atomic<bool>& visible = outlasting->visible;
  std::atomic<bool>& devtools = outlasting->devtools;
  std::atomic<bool> quitting{false};
  int exit_code = 0;
  bool restart_requested = false;

  Impl(core::StateRegistry& s, core::Runtime& r, Options o)
      : states(s), runtime(r), options(std::move(o)), context(options.context ? *options.context : app_context()) {}
  ~Impl() { outlasting->closed = true; }

  // The application icon's folder: the given one, else "icons" beside the running program.
  std::filesystem::path icon_dir() const {
    if (!options.icon_dir.empty()) return options.icon_dir;
    auto program = core::running_program();
    return program ? program->parent_path() / "icons" : std::filesystem::path();
  }

  bool on_main() const { return main_thread.is_current(); }
  void post(std::function<void()> work) { outlasting->post(std::move(work)); }
  void on_main_or_post(std::function<void()> work) { outlasting->on_main_or_post(std::move(work)); }

  // AppHandle
  void exit(int code) override {
    on_main_or_post([this, code] {
      exit_code = code;
      quitting = true;
      if (loop) g_main_loop_quit(loop);
    });
  }

  void restart() override {
    on_main_or_post([this] {
      restart_requested = true;
      quitting = true;
      if (loop) g_main_loop_quit(loop);
    });
  }

  core::EventSink& events() override { return *this; }
  core::WindowHandle* window(std::string_view label) override;
  core::Status create_tray(core::TrayContents contents) override;

  // EventSink
  void emit(std::string_view event, const json& payload) override {
    deliver(event, payload.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  void emit_ordered(std::string_view event, const ordered_json& payload) override {
    deliver(event, payload.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
  }
  void deliver(std::string_view event, const std::string& payload_text) {
    std::string script = "window.__QUOR__&&window.__QUOR__.__deliver(" +
                         json(std::string(event)).dump(-1, ' ', false, json::error_handler_t::replace) + "," +
                         payload_text + ")";
    on_main_or_post([this, script = std::move(script)] {
      if (!view || !is_app_uri(webkit_web_view_get_uri(view))) return;
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  core::Status build_window();
  void make_web_context();
  core::Result<WebKitUserContentManager*> make_bridge();
  core::Status make_view(WebKitUserContentManager* content);
  void watch_inspector();
  core::Status make_top_window();
  void set_window_icon();
  void load_start_page();
  void handle_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void serve(WebKitURISchemeRequest* request);
  bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void go_back();
  void toggle_devtools() {
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    if (devtools) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
  }
};

// Held by the shell's lasting part (a call in flight may still carry it once the shell has gone):
// what it does to the window runs on the main loop, and only while the shell is there.
class GtkWindowHandle final : public core::WindowHandle {
 public:
  GtkWindowHandle(GtkShell::Impl& impl, Outlasting& outlasting)
      : impl_(impl), outlasting_(outlasting), label_(impl.context.window.label) {}
  std::string label() const override { return label_; }
  void toggle_devtools() override {
    outlasting_.on_main_or_post([impl = &impl_] { impl->toggle_devtools(); });
  }
  void show() override {
    outlasting_.on_main_or_post([impl = &impl_] { gtk_widget_show(impl->top); });
  }
  void hide() override {
    outlasting_.on_main_or_post([impl = &impl_] { gtk_widget_hide(impl->top); });
  }
  void focus() override {
    outlasting_.on_main_or_post([impl = &impl_] { gtk_window_present_with_time(GTK_WINDOW(impl->top), GDK_CURRENT_TIME); });
  }
  void unminimize() override {
    outlasting_.on_main_or_post([impl = &impl_] { gtk_window_deiconify(GTK_WINDOW(impl->top)); });
  }
  bool is_visible() const override { return outlasting_.visible; }
  core::Result<bool> devtools_open() const override { return outlasting_.devtools.load(); }

 private:
  GtkShell::Impl& impl_;     // reached only on the main loop while the shell is there
  Outlasting& outlasting_;   // its owner
  std::string label_;
};

Outlasting::~Outlasting() = default;

core::WindowHandle* GtkShell::Impl::window(std::string_view label) {
  if (!window_handle || label != context.window.label) return nullptr;
  return window_handle.get();
}

core::Status GtkShell::Impl::create_tray(core::TrayContents contents) {
  if (!on_main()) return core::fail("the tray can only be built on the main thread");
  if (indicator) return core::fail("the tray icon exists already");
  tray = std::move(contents);
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return core::fail("failed to create the tray menu");
  for (const auto& entry : tray.menu) {
    GtkWidget* item = entry.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.text.c_str());
    if (!item) return core::fail("failed to create the tray menu item " + entry.id);
    if (!entry.separator) {
      gtk_widget_set_sensitive(item, entry.enabled);
      g_object_set_data_full(G_OBJECT(item), "quor-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                         auto* self = static_cast<Impl*>(data);
                         const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quor-id"));
                         if (self->tray.on_menu && id) self->tray.on_menu(*self, id);
                       }),
                       this);
      tray_items[entry.id] = item;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  // The icon is ours, not the desktop theme's: the host looks for the name in our icon folder.
  const std::string theme_path = icon_dir().string();
  indicator = app_indicator_new_with_path(std::string(context.identifier).c_str(), tray.icon.c_str(),
                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS, theme_path.c_str());
  if (!indicator) return core::fail("failed to create the tray icon");
  app_indicator_set_title(indicator, tray.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // The indicator protocol has no plain click for the program (a host's left click opens the menu,
  // whose first entry brings the window forward); its secondary activation, a middle click on most
  // hosts, chooses that first entry directly.
  for (const auto& entry : tray.menu) {
    if (entry.separator || !entry.enabled) continue;
    app_indicator_set_secondary_activate_target(indicator, tray_items[entry.id]);
    break;
  }
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  tray_menu = menu;
  return {};
}

// The web context serving the app's own scheme, which the page's origin needs to be secure.
void GtkShell::Impl::make_web_context() {
  web_context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      web_context, kScheme,
      [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->serve(request); }, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

// The content manager that injects the bridge into the top frame and receives its calls.
core::Result<WebKitUserContentManager*> GtkShell::Impl::make_bridge() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string bridge = kBridgeScript;
  bridge.replace(bridge.find("@TOKEN@"), 7, token);
  const core::InferenceServer& inference = options.inference;
  const std::string address = json{{"host", inference.host},
                                   {"mainPort", inference.main_port},
                                   {"balancedPort", inference.large_worker_port},
                                   {"smallPort", inference.small_worker_port}}
                                  .dump();
  bridge.replace(bridge.find("@INFERENCE@"), 11, address);
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::quor",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->handle_bridge_message(value, reply);
                     return TRUE;
                   }),
                   this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr)) {
    g_object_unref(content);
    return core::fail("failed to register the page bridge");
  }
  return content;
}

core::Status GtkShell::Impl::make_view(WebKitUserContentManager* content) {
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                      content, nullptr));
  g_object_unref(content);
  if (!view) return core::fail("failed to create the web view");
  // The window is shown before the page has painted: until it does, the view shows the page's own
  // background (styles.css --bg) rather than a white frame.
  webkit_web_view_set_background_color(view, &kPageBackground);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // The developer tools are part of the delivered application, not only of development builds.
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) -> gboolean {
                     return static_cast<Impl*>(data)->decide_policy(decision, type);
                   }),
                   this);
  // The mouse's back button (X button 8), as in a browser: pages reached by a link (the dating
  // page, the sign-in page) have no browser chrome to return from.
  g_signal_connect(view, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                     if (event->type != GDK_BUTTON_PRESS || event->button != kBackButton) return FALSE;
                     static_cast<Impl*>(data)->go_back();
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     if (event == WEBKIT_LOAD_FINISHED && self->options.on_page_loaded) self->options.on_page_loaded();
                   }),
                   this);
  return {};
}

// The developer tools' state, for toggle_devtools.
void GtkShell::Impl::watch_inspector() {
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  auto opened = +[](WebKitWebInspector*, gpointer data) -> gboolean {
    static_cast<Impl*>(data)->devtools = true;
    return FALSE;
  };
  g_signal_connect(inspector, "open-window", G_CALLBACK(opened), this);
  g_signal_connect(inspector, "attach", G_CALLBACK(opened), this);
  g_signal_connect(inspector, "closed", G_CALLBACK(+[](WebKitWebInspector*, gpointer data) {
                     static_cast<Impl*>(data)->devtools = false;
                   }),
                   this);
}

namespace {

// The work area of the monitor the window opens on (the primary one, else the first), in the
// logical pixels GTK sizes windows in: the device pixels divided by the scale factor (GDK_SCALE).
WindowSize work_area() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return {area.width, area.height};
}

// GTK's own window colour would show (off-white) around and under the view before it draws.
void paint_page_background(GtkWidget* window) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #0b0b12; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  // The page's drop-downs (a <select>'s list) are GTK menus: drawn in the theme's dark variant,
  // like the page, not as a light menu over it.
  g_object_set(gtk_widget_get_settings(window), "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

}  // namespace

// The window's pictures, from the icon shipped beside the program at the sizes window managers ask
// for; the themed name alone when the file cannot be read.
void GtkShell::Impl::set_window_icon() {
  const std::string name(context.icon);
  const std::filesystem::path dir = icon_dir();
  GList* icons = nullptr;
  if (!dir.empty()) {
    GdkPixbuf* source = gdk_pixbuf_new_from_file((dir / (name + ".png")).c_str(), nullptr);
    if (source) {
      for (int size : {16, 32, 48, 64, 128}) {
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_BILINEAR);
        if (scaled) icons = g_list_append(icons, scaled);
      }
      g_object_unref(source);
    }
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), dir.c_str());
  }
  if (icons) {
    gtk_window_set_icon_list(GTK_WINDOW(top), icons);
    g_list_free_full(icons, g_object_unref);
  } else {
    gtk_window_set_icon_name(GTK_WINDOW(top), name.c_str());
  }
}

core::Status GtkShell::Impl::make_top_window() {
  const WindowConfig& config = context.window;
  top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!top) return core::fail("failed to create the window");
  gtk_window_set_title(GTK_WINDOW(top), std::string(config.title).c_str());
  const WindowFit fit = fit_window({config.width, config.height}, {config.min_width, config.min_height}, work_area());
  gtk_window_set_default_size(GTK_WINDOW(top), fit.size.width, fit.size.height);
  GdkGeometry geometry{};
  geometry.min_width = fit.minimum.width;
  geometry.min_height = fit.minimum.height;
  gtk_window_set_geometry_hints(GTK_WINDOW(top), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  set_window_icon();
  gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(view));
  paint_page_background(top);

  g_signal_connect(top, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<Impl*>(data);
                     if (self->quitting) return FALSE;
                     bool prevent = self->options.window_events &&
                                    self->options.window_events(*self->window_handle, core::WindowEventKind::CloseRequested);
                     return prevent ? TRUE : FALSE;
                   }),
                   this);
  g_signal_connect(top, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     self->top = nullptr;
                     self->view = nullptr;
                     self->visible = false;
                     if (self->loop) g_main_loop_quit(self->loop);
                   }),
                   this);
  auto visibility = +[](GtkWidget* widget, gpointer data) {
    static_cast<Impl*>(data)->visible = gtk_widget_get_visible(widget);
  };
  g_signal_connect(top, "show", G_CALLBACK(visibility), this);
  g_signal_connect(top, "hide", G_CALLBACK(visibility), this);
  // Alt+Left goes back before the page sees the key, as browsers do, so a page that takes every
  // key (a focused text field) still has a way back.
  g_signal_connect(top, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                     if (!is_back_key(event)) return FALSE;
                     static_cast<Impl*>(data)->go_back();
                     return TRUE;
                   }),
                   this);
  g_signal_connect(top, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<Impl*>(data);
                     if (self->options.window_events) self->options.window_events(*self->window_handle, core::WindowEventKind::Focused);
                     return FALSE;
                   }),
                   this);
  return {};
}

core::Status GtkShell::Impl::build_window() {
  make_web_context();
  WebKitUserContentManager* content = QUOR_TRY(make_bridge());
  QUOR_TRY(make_view(content));
  watch_inspector();
  QUOR_TRY(make_top_window());
  window_handle = std::make_unique<GtkWindowHandle>(*this, *outlasting);
  gtk_widget_show_all(top);
  return {};
}

void GtkShell::Impl::load_start_page() {
  std::string path = options.start_path.empty() ? "/" + std::string(context.window.start_page) : options.start_path;
  std::string uri = std::string(kOrigin) + path;
  webkit_web_view_load_uri(view, uri.c_str());
}

void GtkShell::Impl::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_app_uri(uri) || !options.assets) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not an address of this application");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_asset(*options.assets, path ? path : "/");
  if (!served) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string mime = served->mime;
  if (mime.starts_with("text/") || mime == "application/json") mime += "; charset=utf-8";
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  if (served->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool GtkShell::Impl::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return false;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string address = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_app_uri(uri) || address == "about:blank" || address == "about:srcdoc")) {
    webkit_policy_decision_use(decision);
    return true;
  }
  webkit_policy_decision_ignore(decision);
  if (is_app_uri(uri)) {
    // The window has one web view: a page of the application asked for in a new window (a link
    // with a target, window.open) opens in this one, once the decision has been given.
    post([this, address] {
      if (view) webkit_web_view_load_uri(view, address.c_str());
    });
    return true;
  }
  // Addresses outside the application go to the desktop's default handler, through the same
  // checks as the page's own shell-open call.
  runtime.spawn_blocking([address] {
    if (auto opened = open_external(address); !opened) core::log_err("[Quor] " + opened.error());
  });
  return true;
}

void GtkShell::Impl::go_back() {
  if (view && webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
}

void GtkShell::Impl::handle_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto refuse = [reply](const char* why) { webkit_script_message_reply_return_error_message(reply, why); };
  if (!view || !is_app_uri(webkit_web_view_get_uri(view)) || !jsc_value_is_string(value)) {
    return refuse("Refused: the bridge answers only the application's own page");
  }
  gchar* text = jsc_value_to_string(value);
  auto read = read_bridge_call(text ? std::string_view(text) : std::string_view(), token);
  g_free(text);
  if (!read) return refuse(read.error().c_str());

  Call call;
  call.name = std::move(read->name);
  call.payload = std::move(read->payload);
  call.repeated_keys = std::move(read->repeated_keys);
  call.window = window_handle.get();
  call.answer_buffer = &answer_buffer;

  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  // Settles the page's promise exactly once. WebKit objects are only touched on the main thread,
  // and a call that is dropped without an answer still settles, so the page never waits forever.
  // The call holds the shell's lasting part, not the shell: an answer that comes after the shell
  // has gone is dropped there.
  struct Pending {
    std::shared_ptr<Outlasting> outlasting;
    JSCContext* js;
    WebKitScriptMessageReply* reply;
    std::atomic<bool> answered{false};
    ~Pending() {
      bool settle = !answered.load();
      JSCContext* context = js;
      WebKitScriptMessageReply* channel = reply;
      outlasting->on_main_or_post([context, channel, settle] {
        if (settle) webkit_script_message_reply_return_error_message(channel, "the call ended without an answer");
        webkit_script_message_reply_unref(channel);
        g_object_unref(context);
      });
    }
  };
  auto pending = std::shared_ptr<Pending>(new Pending{outlasting, js, reply});
  call.reply = [pending, buffer = &answer_buffer](Answer answer) {
    if (pending->answered.exchange(true)) return;
    // {"ok":…} or {"error":"…"}, written from its parts so the answer is never copied.
    std::string encoded;
    if (answer) {
      encoded = "{\"ok\":";
      answer->append_to(encoded);
      // The buffer belongs to the main loop: an answer built there gives its room back.
      if (pending->outlasting->on_main() && !pending->outlasting->closed) buffer->give_back(std::move(*answer));
    } else {
      encoded = "{\"error\":";
      core::append_json_string(encoded, answer.error());
    }
    encoded += '}';
    pending->outlasting->on_main_or_post([pending, encoded = std::move(encoded)] {
      JSCValue* result = jsc_value_new_string(pending->js, encoded.c_str());
      webkit_script_message_reply_return_value(pending->reply, result);
      g_object_unref(result);
    });
  };

  if (router.route(call)) return;
  if (!handler || !handler(call)) call.reply(core::fail("Command " + call.name + " not found"));
}

GtkShell::GtkShell(core::StateRegistry& states, core::Runtime& runtime, Options options)
    : impl_(std::make_unique<Impl>(states, runtime, std::move(options))) {}

GtkShell::~GtkShell() = default;

core::AppHandle& GtkShell::app_handle() { return *impl_; }

void GtkShell::post_main(std::function<void()> work) { impl_->post(std::move(work)); }

const core::MainThread& GtkShell::main_thread() const { return impl_->main_thread; }

core::Result<int> GtkShell::run(SetupHook setup, CommandHandler handler) {
  Impl& impl = *impl_;
  impl.main_thread.mark();
  impl.handler = std::move(handler);
  if (sodium_init() < 0) return core::fail("libsodium could not be initialised");
  if (!impl.options.assets) return core::fail("no packed page assets");
  if (!gtk_init_check(nullptr, nullptr)) return core::fail("cannot open the display (is DISPLAY set?)");

  SecretStore* secrets = impl.options.secrets;
  if (!secrets) {
    impl.own_secrets = std::make_unique<SecretStore>();
    secrets = impl.own_secrets.get();
  }
  StandardPlugins deps;
  deps.app = &impl;
  deps.secrets = secrets;
  deps.run_blocking = [&runtime = impl.runtime](std::function<void()> work) { runtime.spawn_blocking(std::move(work)); };
  // Routes added before run() (the updater, ...) stay; the standard ones fill in the rest.
  PluginRouter standard;
  add_standard_plugins(standard, deps);
  std::swap(standard, impl.router);
  impl.router.add_all(standard);

  QUOR_TRY(impl.build_window());
  impl.loop = g_main_loop_new(nullptr, FALSE);

  if (setup) {
    SetupContext context{impl.states, impl, impl.window_handle.get()};
    if (auto ok = setup(context); !ok) {
      if (impl.top) gtk_widget_destroy(impl.top);
      return core::fail(ok.error());
    }
  }
  // SIGTERM and SIGINT quit through the loop, as the tray's quit item does, so the program's
  // own ending (its children, its writes in flight) runs; the status says which signal it was.
  const guint on_term = g_unix_signal_add(SIGTERM, +[](gpointer data) -> gboolean {
    static_cast<Impl*>(data)->exit(128 + SIGTERM);
    return G_SOURCE_CONTINUE;  // removed below, once the loop has ended
  }, &impl);
  const guint on_int = g_unix_signal_add(SIGINT, +[](gpointer data) -> gboolean {
    static_cast<Impl*>(data)->exit(128 + SIGINT);
    return G_SOURCE_CONTINUE;
  }, &impl);
  impl.load_start_page();
  if (!impl.quitting) g_main_loop_run(impl.loop);
  g_source_remove(on_term);
  g_source_remove(on_int);
  g_main_loop_unref(impl.loop);
  impl.loop = nullptr;

  if (impl.restart_requested) {
    std::vector<std::string> argv = impl.options.argv.empty() ? self_command_line() : impl.options.argv;
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    // The new program knows nothing of this one's children or its writes under way.
    core::end_child_groups(std::chrono::milliseconds(2000));
    (void)core::wait_for_writes(std::chrono::seconds(10));
    std::fflush(stdout);
    std::fflush(stderr);
    if (!argv.empty()) execv("/proc/self/exe", args.data());
    return core::fail("restart failed: " + std::string(std::strerror(errno)));
  }
  return impl.exit_code;
}

core::WindowHandle* GtkShell::main_window() {
  impl_->main_thread.check("GtkShell::main_window");
  return impl_->window_handle.get();
}

void GtkShell::evaluate_script(const std::string& script, std::function<void(core::Result<std::string>)> done) {
  impl_->main_thread.check("GtkShell::evaluate_script");
  auto* callback = new std::function<void(core::Result<std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      impl_->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(core::Result<std::string>)>> cb(
            static_cast<std::function<void(core::Result<std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string message = error ? error->message : "evaluation failed";
          if (error) g_error_free(error);
          (*cb)(core::fail(message));
          return;
        }
        gchar* text = jsc_value_is_undefined(value) ? g_strdup("undefined") : jsc_value_to_json(value, 0);
        std::string out = text ? text : "null";
        g_free(text);
        g_object_unref(value);
        (*cb)(out);
      },
      callback);
}

void GtkShell::snapshot(std::function<void(core::Result<Snapshot>)> done) {
  impl_->main_thread.check("GtkShell::snapshot");
  auto* callback = new std::function<void(core::Result<Snapshot>)>(std::move(done));
  webkit_web_view_get_snapshot(
      impl_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(core::Result<Snapshot>)>> cb(
            static_cast<std::function<void(core::Result<Snapshot>)>*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          std::string message = error ? error->message : "snapshot failed";
          if (error) g_error_free(error);
          (*cb)(core::fail(message));
          return;
        }
        cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        int width = 0, height = 0;
        if (cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE) {
          width = cairo_image_surface_get_width(surface);
          height = cairo_image_surface_get_height(surface);
        }
        cairo_surface_destroy(image);
        image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_t* cr = cairo_create(image);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(image);
        Snapshot shot;
        shot.width = width;
        shot.height = height;
        unsigned char* bytes = cairo_image_surface_get_data(image);
        int stride = cairo_image_surface_get_stride(image);
        for (int y = 0; y < height; ++y) {
          const auto* row = reinterpret_cast<const uint32_t*>(bytes + static_cast<std::ptrdiff_t>(y) * stride);
          shot.pixels.insert(shot.pixels.end(), row, row + width);
        }
        cairo_surface_destroy(image);
        cairo_surface_destroy(surface);
        (*cb)(std::move(shot));
      },
      callback);
}

std::vector<core::TrayMenuEntry> GtkShell::tray_menu_items() const {
  impl_->main_thread.check("GtkShell::tray_menu_items");
  std::vector<core::TrayMenuEntry> items;
  if (!impl_->tray_menu) return items;
  GList* children = gtk_container_get_children(GTK_CONTAINER(impl_->tray_menu));
  for (GList* node = children; node; node = node->next) {
    GtkWidget* widget = GTK_WIDGET(node->data);
    core::TrayMenuEntry entry;
    if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
      entry.separator = true;
    } else {
      const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "quor-id"));
      entry.id = id ? id : "";
      const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
      entry.text = label ? label : "";
      entry.enabled = gtk_widget_get_sensitive(widget);
    }
    items.push_back(entry);
  }
  g_list_free(children);
  return items;
}

bool GtkShell::activate_tray_item(const std::string& id) {
  impl_->main_thread.check("GtkShell::activate_tray_item");
  auto it = impl_->tray_items.find(id);
  // A disabled item cannot be chosen.
  if (it == impl_->tray_items.end() || !gtk_widget_get_sensitive(it->second)) return false;
  gtk_menu_item_activate(GTK_MENU_ITEM(it->second));
  return true;
}

void GtkShell::send_tray_icon_event(const core::TrayIconEvent& event) {
  impl_->main_thread.check("GtkShell::send_tray_icon_event");
  if (impl_->tray.on_icon_event) impl_->tray.on_icon_event(*impl_, event);
}

void GtkShell::request_close() {
  impl_->main_thread.check("GtkShell::request_close");
  if (impl_->top) gtk_window_close(GTK_WINDOW(impl_->top));
}

std::vector<std::pair<int, int>> GtkShell::window_icon_sizes() const {
  impl_->main_thread.check("GtkShell::window_icon_sizes");
  std::vector<std::pair<int, int>> sizes;
  if (!impl_->top) return sizes;
  GList* icons = gtk_window_get_icon_list(GTK_WINDOW(impl_->top));
  for (GList* node = icons; node; node = node->next) {
    auto* pixbuf = GDK_PIXBUF(node->data);
    sizes.emplace_back(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
  }
  g_list_free(icons);
  return sizes;
}

GtkShell::TrayIcon GtkShell::tray_icon() const {
  impl_->main_thread.check("GtkShell::tray_icon");
  TrayIcon icon;
  if (!impl_->indicator) return icon;
  const char* name = app_indicator_get_icon(impl_->indicator);
  const char* path = app_indicator_get_icon_theme_path(impl_->indicator);
  icon.name = name ? name : "";
  icon.theme_path = path ? path : "";
  if (GtkWidget* target = app_indicator_get_secondary_activate_target(impl_->indicator)) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(target), "quor-id"));
    icon.secondary_target = id ? id : "";
  }
  return icon;
}

std::pair<int, int> GtkShell::window_size() const {
  impl_->main_thread.check("GtkShell::window_size");
  int width = 0, height = 0;
  if (impl_->top) gtk_window_get_size(GTK_WINDOW(impl_->top), &width, &height);
  return {width, height};
}

}  // namespace quor::shell
