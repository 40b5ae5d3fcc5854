#pragma once
// The window shell's inside, shared by its parts: the window and its web view (gtk_window.cpp),
// the page bridge and the app's own scheme (gtk_bridge.cpp), the tray (gtk_tray.cpp), and the
// shell's run and its drive for tests (gtk_shell.cpp). Only those files include it.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/json_text.hpp"
#include "core/main_thread.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/page_loss.hpp"

namespace quor::shell {

// The page's origin is app://localhost: a stock inference server accepts app://* among its
// default origins, so the page reaches the user's own server with no settings of ours. A custom
// scheme keeps the assets out of the network; http://localhost cannot be a WebKit custom scheme.
inline constexpr const char* kScheme = "app";
inline constexpr const char* kOrigin = "app://localhost";

// Whether `uri` is a document of the application's own scheme and host.
bool is_app_uri(const char* uri);

// A random token for the page bridge (gtk_bridge.cpp).
std::string new_bridge_token();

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
  void post(std::function<void()> work);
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
  std::string token;  // the bridge's, random per process
  CommandHandler handler;
  PluginRouter router;
  core::AnswerBuffer answer_buffer;  // long answers of the synchronous commands run on the main loop
  std::unique_ptr<SecretStore>& own_secrets = outlasting->own_secrets;
  std::unique_ptr<GtkWindowHandle>& window_handle = outlasting->window;

  GMainLoop* loop = nullptr;
  GtkWidget* top = nullptr;  // the window "main"
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::atomic<bool>& visible = outlasting->visible;
  std::atomic<bool>& devtools = outlasting->devtools;
  std::atomic<bool> quitting{false};
  int exit_code = 0;
  bool restart_requested = false;

  // The web process's losses (gtk_window.cpp).
  PageLossGuard page_losses;
  bool still_page_shown = false;

  // The tray (gtk_tray.cpp).
  AppIndicator* indicator = nullptr;
  GtkWidget* tray_menu = nullptr;
  std::map<std::string, GtkWidget*> tray_items;
  core::TrayContents tray;

  Impl(core::StateRegistry& s, core::Runtime& r, Options o);
  ~Impl() override { outlasting->closed = true; }

  bool on_main() const { return main_thread.is_current(); }
  void post(std::function<void()> work) { outlasting->post(std::move(work)); }
  void on_main_or_post(std::function<void()> work) { outlasting->on_main_or_post(std::move(work)); }

  // The application icon's folder: the given one, else "icons" beside the running program.
  std::filesystem::path icon_dir() const;

  // AppHandle
  void exit(int code) override;
  void restart() override;
  core::EventSink& events() override { return *this; }
  core::WindowHandle* window(std::string_view label) override;
  core::Status create_tray(core::TrayContents contents) override;

  // EventSink (gtk_bridge.cpp)
  void emit(std::string_view event, const json& payload) override;
  void emit_ordered(std::string_view event, const ordered_json& payload) override;
  void deliver(std::string_view event, const std::string& payload_text);

  // The bridge and the app's scheme (gtk_bridge.cpp).
  void make_web_context();
  core::Result<WebKitUserContentManager*> make_bridge();
  void add_window_plugins(PluginRouter& router);
  void handle_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void serve(WebKitURISchemeRequest* request);

  // The window and its view (gtk_window.cpp).
  core::Status build_window();
  core::Status make_view(WebKitUserContentManager* content);
  void watch_inspector();
  core::Status make_top_window();
  void set_window_icon();
  void load_start_page();
  bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void go_back();
  void toggle_devtools();
  void web_process_lost(WebKitWebProcessTerminationReason reason);
  void show_still_page();
};

// Held by the shell's lasting part (a call in flight may still carry it once the shell has gone):
// what it does to the window runs on the main loop, and only while the shell is there.
class GtkWindowHandle final : public core::WindowHandle {
 public:
  GtkWindowHandle(GtkShell::Impl& impl, Outlasting& outlasting)
      : impl_(impl), outlasting_(outlasting), label_(impl.context.window.label) {}
  std::string label() const override { return label_; }
  void toggle_devtools() override;
  void show() override;
  void hide() override;
  void focus() override;
  void unminimize() override;
  bool is_visible() const override { return outlasting_.visible; }
  core::Result<bool> devtools_open() const override { return outlasting_.devtools.load(); }

 private:
  GtkShell::Impl& impl_;     // reached only on the main loop while the shell is there
  Outlasting& outlasting_;   // its owner
  std::string label_;
};

}  // namespace quor::shell
