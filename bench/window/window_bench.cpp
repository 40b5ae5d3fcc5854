// Window figures: resident memory of the idle application with its window, and the time from
// process start to the page's first paint, each beside a bare WebKitGTK window loading the same
// packed page. Run without arguments (it starts itself under xvfb-run when there is no display).
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "../machine_load.hpp"
#include "../smoke_size.hpp"
#include "core/process.hpp"
#include "core/state_registry.hpp"
#include "core/runtime.hpp"
#include "shell/gtk_shell.hpp"

#include "shell/ui_assets.hpp"

using namespace quor;

namespace {

// Milliseconds since this process started (the kernel's start time of the process).
double ms_since_start() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) start_ticks = std::stoull(field);
  }
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  double start_ms = 1000.0 * static_cast<double>(start_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6 - start_ms;
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// This process and every process below it (the web view's helper processes).
long tree_rss_kib() {
  std::vector<std::pair<pid_t, pid_t>> procs;  // pid, parent
  if (DIR* dir = opendir("/proc")) {
    while (dirent* entry = readdir(dir)) {
      pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
      std::string stat((std::istreambuf_iterator<char>(in)), {});
      auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(stat.substr(close + 2));
      std::string state;
      pid_t parent = 0;
      fields >> state >> parent;
      procs.emplace_back(pid, parent);
    }
    closedir(dir);
  }
  std::vector<pid_t> tree{getpid()};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (auto [pid, parent] : procs) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  long total = 0;
  for (pid_t pid : tree) total += rss_kib(pid);
  return total;
}

constexpr const char* kPaintProbe =
    "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true";

void report_and_quit(double paint_ms) {
  // Idle for two seconds with the window up, then take the resident memory.
  struct Report {
    double paint;
  };
  g_timeout_add(2000, [](gpointer data) -> gboolean {
    auto* report = static_cast<Report*>(data);
    std::cout << "FIGURES " << report->paint << " " << tree_rss_kib() << std::endl;
    delete report;
    std::_Exit(0);
  }, new Report{paint_ms});
}

int run_quor() {
  core::Runtime runtime(2, 2);
  core::StateRegistry states;
  shell::GtkShell::Options options;
  options.assets = &shell::ui_assets();
  shell::GtkShell* self = nullptr;
  bool measured = false;
  options.on_page_loaded = [&] {
    if (measured) return;
    measured = true;
    self->evaluate_script(kPaintProbe, [](core::Result<std::string>) { report_and_quit(ms_since_start()); });
  };
  shell::GtkShell gtk_shell(states, runtime, options);
  self = &gtk_shell;
  auto status = gtk_shell.run([](shell::SetupContext& context) { return shell::build_tray(context.app, "com.varnikodusel.quor"); },
                              [](shell::Call) { return false; });
  if (!status) std::cerr << "error while running Quor: " << status.error() << std::endl;
  return 1;
}

// The baseline: a window with a web view and the same assets, without bridge, policy or tray.
int run_bare() {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      context, "app",
      [](WebKitURISchemeRequest* request, gpointer) {
        auto served = shell::serve_asset(shell::ui_assets(), webkit_uri_scheme_request_get_path(request));
        auto* body = new std::string(served ? served->body : "");
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                   [](gpointer d) { delete static_cast<std::string*>(d); }, body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                         served ? served->mime.c_str() : "text/plain");
        g_object_unref(stream);
        g_bytes_unref(bytes);
      },
      nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context), "app");
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     static bool measured = false;
                     if (event != WEBKIT_LOAD_FINISHED || measured) return;
                     measured = true;
                     webkit_web_view_call_async_javascript_function(
                         v, kPaintProbe, -1, nullptr, nullptr, nullptr, nullptr,
                         [](GObject*, GAsyncResult*, gpointer) { report_and_quit(ms_since_start()); }, nullptr);
                   }),
                   nullptr);
  webkit_web_view_load_uri(view, "app://localhost/index.html");
  gtk_main();
  return 1;
}

struct Figures {
  double paint_ms = 0;
  long rss_kib = 0;
};

bool measure(const std::string& self, const std::string& mode, Figures& out) {
  auto run = core::run_process({{self, mode}, {}, std::nullopt, std::chrono::milliseconds(60000), std::nullopt, std::nullopt, nullptr});
  if (!run) return false;
  std::istringstream lines(run->stdout_raw);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("FIGURES ", 0) == 0) {
      std::istringstream fields(line.substr(8));
      fields >> out.paint_ms >> out.rss_kib;
      return true;
    }
  }
  std::cerr << run->stderr_raw;
  return false;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "quor") return run_quor();
  if (mode == "bare") return run_bare();

  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  if (!std::getenv("DISPLAY")) {
    if (!core::program_on_path("xvfb-run")) {
      std::cerr << "no display and no xvfb-run\n";
      return 1;
    }
    auto run = core::run_process({{"xvfb-run", "-a", "-s", "-screen 0 1600x1200x24", self}, {{"NO_AT_BRIDGE", "1"}},
                                  std::nullopt, std::chrono::milliseconds(600000), std::nullopt, std::nullopt, nullptr});
    if (!run) return 1;
    std::cout << run->stdout_raw;
    return run->exit_code;
  }
  const quor::bench::MachineLoad load;
  const int rounds = quor::bench::sized(5, 1);
  std::vector<double> quor_paint, bare_paint, quor_rss, bare_rss;
  for (int i = 0; i < rounds; ++i) {
    Figures q, b;
    if (!measure(self, "bare", b) || !measure(self, "quor", q)) {
      std::cerr << "a run failed\n";
      return 1;
    }
    bare_paint.push_back(b.paint_ms);
    quor_paint.push_back(q.paint_ms);
    bare_rss.push_back(static_cast<double>(b.rss_kib));
    quor_rss.push_back(static_cast<double>(q.rss_kib));
  }
  double qp = median(quor_paint), bp = median(bare_paint), qr = median(quor_rss), br = median(bare_rss);
  std::printf("window first paint (median of %d): quor %.0f ms, bare WebKitGTK window %.0f ms, ratio %.2f (goal <= 1.30)\n",
              rounds, qp, bp, bp > 0 ? qp / bp : 0.0);
  std::printf("idle resident memory with helpers (median of %d): quor %.1f MiB, bare WebKitGTK window %.1f MiB, ratio %.2f (goal <= 1.30)\n",
              rounds, qr / 1024, br / 1024, br > 0 ? qr / br : 0.0);
  return 0;
}
