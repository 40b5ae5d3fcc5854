// The window "main" and its web view: its size, icon and colours, the keys and buttons that go
// back, where the page may navigate, the developer tools, and the start page.
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "shell/gtk_shell_impl.hpp"
#include "shell/window_fit.hpp"

namespace quor::shell {

namespace {

constexpr guint kBackButton = 8;

// Alt+Left (either arrow key) with no other modifier, or a keyboard's own Back key.
bool is_back_key(const GdkEventKey* event) {
  if (event->keyval == GDK_KEY_Back) return true;
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  return modifiers == GDK_MOD1_MASK && (event->keyval == GDK_KEY_Left || event->keyval == GDK_KEY_KP_Left);
}

// The page's background (styles.css --bg), shown by the window and the view from their first
// frame until the page paints its own.
constexpr GdkRGBA kPageBackground{11 / 255.0, 11 / 255.0, 18 / 255.0, 1.0};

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

// Shown in place of the page when its web process was lost a second time soon after the first:
// the page is not loaded again on its own, and the link loads it when the user asks.
constexpr const char* kStillPage = R"HTML(<!doctype html>
<html lang="en" class="dark">
<head>
<meta charset="utf-8">
<title>Quor</title>
<style>
  body { margin: 0; background: #0b0b12; color: #e8e8f0; font-family: Inter, system-ui, sans-serif; }
  main { padding: 32px; max-width: 40em; }
  a { color: #a48cff; }
</style>
</head>
<body>
<main>
<h1>Quor</h1>
<p>The window's page stopped unexpectedly again soon after it was reloaded, so it was not loaded again.
Your conversations are kept as they were last saved; an answer in progress was cut off.</p>
<p><a href="app://localhost/">Load the page again</a></p>
</main>
</body>
</html>
)HTML";

}  // namespace

void GtkWindowHandle::toggle_devtools() {
  outlasting_.on_main_or_post([impl = &impl_] { impl->toggle_devtools(); });
}
void GtkWindowHandle::show() {
  outlasting_.on_main_or_post([impl = &impl_] { gtk_widget_show(impl->top); });
}
void GtkWindowHandle::hide() {
  outlasting_.on_main_or_post([impl = &impl_] { gtk_widget_hide(impl->top); });
}
void GtkWindowHandle::focus() {
  outlasting_.on_main_or_post([impl = &impl_] { gtk_window_present_with_time(GTK_WINDOW(impl->top), GDK_CURRENT_TIME); });
}
void GtkWindowHandle::unminimize() {
  outlasting_.on_main_or_post([impl = &impl_] { gtk_window_deiconify(GTK_WINDOW(impl->top)); });
}

core::WindowHandle* GtkShell::Impl::window(std::string_view label) {
  if (!window_handle || label != context.window.label) return nullptr;
  return window_handle.get();
}

void GtkShell::Impl::toggle_devtools() {
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  if (devtools) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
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
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     if (event == WEBKIT_LOAD_COMMITTED && is_app_uri(webkit_web_view_get_uri(view))) self->still_page_shown = false;
                     if (event == WEBKIT_LOAD_FINISHED && self->options.on_page_loaded) self->options.on_page_loaded();
                   }),
                   this);
  // A web process that goes down leaves the view with its last picture and nothing behind it.
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                     static_cast<Impl*>(data)->web_process_lost(reason);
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

// The page is loaded again in a new web process, as after a restart: it brings back the
// conversations from the store, where an answer saved while it was being written comes back cut.
// It hears of the loss once it listens for it (add_window_plugins).
void GtkShell::Impl::web_process_lost(WebKitWebProcessTerminationReason reason) {
  // Only this program could ask for that, and it never does.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const PageLossCause cause =
      reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? PageLossCause::OutOfMemory : PageLossCause::Crashed;
  const std::string what = cause == PageLossCause::OutOfMemory ? "was ended for the memory it took" : "crashed";
  switch (page_losses.on_loss(cause, PageLossGuard::Clock::now(), still_page_shown)) {
    case PageLossAction::Reload:
      core::log_err("[Quor] The window's web process " + what + ": loading the page again");
      post([this] {
        if (view) load_start_page();
      });
      break;
    case PageLossAction::ShowStill:
      core::log_err("[Quor] The window's web process " + what + " again soon after the last time: the page is not loaded again");
      post([this] {
        if (view) show_still_page();
      });
      break;
    case PageLossAction::Nothing:
      core::log_err("[Quor] The window's web process " + what + " while it showed the still page");
      break;
  }
}

void GtkShell::Impl::show_still_page() {
  still_page_shown = true;
  webkit_web_view_load_html(view, kStillPage, nullptr);
}

void GtkShell::Impl::go_back() {
  if (view && webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
}

// The window's drive for tests and benchmarks (main thread only).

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

std::pair<int, int> GtkShell::window_size() const {
  impl_->main_thread.check("GtkShell::window_size");
  int width = 0, height = 0;
  if (impl_->top) gtk_window_get_size(GTK_WINDOW(impl_->top), &width, &height);
  return {width, height};
}

}  // namespace quor::shell
