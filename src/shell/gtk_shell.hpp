#pragma once
// The window shell over GTK 3 and WebKitGTK: the window "main" with its web view, the page's packed
// assets under app://localhost/, the page bridge window.__QUOR__ (commands, plug-in operations,
// events), developer tools, the tray icon, and the application's exit and restart.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/inference.hpp"
#include "shell/app_context.hpp"
#include "shell/assets.hpp"
#include "shell/plugins.hpp"
#include "shell/secrets.hpp"
#include "shell/shell.hpp"
#include "shell/tray.hpp"

namespace quor::core {
class Runtime;
}

namespace quor::shell {

class GtkShell final : public Shell {
 public:
  using WindowEventHandler = std::function<bool(core::WindowHandle&, core::WindowEventKind)>;

  struct Options {
    const AssetTable* assets = nullptr;      // the packed page (required)
    const AppContext* context = nullptr;     // app_context() when null
    WindowEventHandler window_events = hide_window_on_close;  // answers true to prevent a close
    std::vector<std::string> argv;           // the command line a restart runs again
    std::string start_path;                  // "/" + the window's start page when empty
    SecretStore* secrets = nullptr;          // a libsecret store of the shell's own when null
    std::function<void()> on_page_loaded;    // main thread, after each load of the page finished
    core::InferenceServer inference;         // main's record, handed to the page on the bridge
    // The folder holding the application icon (<icon name>.png and .svg); empty: "icons" beside
    // the running program, where the build puts it next to the window module.
    std::filesystem::path icon_dir;
    // A second loss of the web process within this time of the one before shows the still page
    // instead of loading the page again.
    std::chrono::seconds page_loss_window = std::chrono::seconds(60);
  };

  // `runtime` (whose blocking pool runs the plug-ins' children and secret calls) must outlive the shell.
  GtkShell(core::StateRegistry& states, core::Runtime& runtime, Options options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Fails (without a window) when there is no display or the window cannot be built; fails with
  // the hook's error when the set-up hook fails. Otherwise answers the status the application ends with.
  core::Result<int> run(SetupHook setup, CommandHandler handler) override;
  void post_main(std::function<void()> work) override;
  const core::MainThread& main_thread() const override;

  // The application handle the dispatcher injects into commands (exit, restart, events, tray).
  core::AppHandle& app_handle();

  // Driving the running window (tests and benchmarks). Main thread only: each checks main_thread()
  // and stops the process when called from elsewhere.
  core::WindowHandle* main_window();
  // `script` is the body of an async function: it may await and answers what it returns (as JSON).
  void evaluate_script(const std::string& script, std::function<void(core::Result<std::string>)> done);
  struct Snapshot {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, row by row
  };
  void snapshot(std::function<void(core::Result<Snapshot>)> done);
  std::vector<core::TrayMenuEntry> tray_menu_items() const;  // read back from the built menu
  bool activate_tray_item(const std::string& id);           // as if the user chose it; false when disabled
  void send_tray_icon_event(const core::TrayIconEvent& event);
  void request_close();                                      // as the window's close button
  std::pair<int, int> window_size() const;
  // The window's icon pictures (width, height), largest last; empty when it shows a themed name only.
  std::vector<std::pair<int, int>> window_icon_sizes() const;
  // What the indicator hands the tray host: its icon name, the folder the host finds it in, and the
  // id of the menu entry a secondary activation (the host's middle click) chooses.
  struct TrayIcon {
    std::string name;
    std::string theme_path;
    std::string secondary_target;
  };
  TrayIcon tray_icon() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quor::shell
