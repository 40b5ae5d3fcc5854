// The window shell's run and life: the set-up of the plug-ins, the window and the main loop, the
// signals that end it, and the application's exit and restart. The window, the bridge and the
// tray are in gtk_window.cpp, gtk_bridge.cpp and gtk_tray.cpp.
#include <glib-unix.h>
#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "shell/gtk_shell_impl.hpp"

namespace quor::shell {

namespace {

std::vector<std::string> self_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> argv;
  std::string arg;
  while (std::getline(in, arg, '\0')) argv.push_back(arg);
  return argv;
}

}  // namespace

Outlasting::~Outlasting() = default;

void Outlasting::post(std::function<void()> work) {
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

GtkShell::Impl::Impl(core::StateRegistry& s, core::Runtime& r, Options o)
    : states(s),
      runtime(r),
      options(std::move(o)),
      context(options.context ? *options.context : app_context()),
      token(new_bridge_token()),
      page_losses(options.page_loss_window) {}

std::filesystem::path GtkShell::Impl::icon_dir() const {
  if (!options.icon_dir.empty()) return options.icon_dir;
  auto program = core::running_program();
  return program ? program->parent_path() / "icons" : std::filesystem::path();
}

void GtkShell::Impl::exit(int code) {
  on_main_or_post([this, code] {
    exit_code = code;
    quitting = true;
    if (loop) g_main_loop_quit(loop);
  });
}

void GtkShell::Impl::restart() {
  on_main_or_post([this] {
    restart_requested = true;
    quitting = true;
    if (loop) g_main_loop_quit(loop);
  });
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
  impl.add_window_plugins(standard);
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

}  // namespace quor::shell
