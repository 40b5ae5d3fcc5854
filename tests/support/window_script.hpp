// The scripted drive of a real window for probe programs: steps run one after another on the
// main thread (each calls `next` when done) and report "RESULT <name> <json>" lines on standard
// output for the test that started the probe.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/state_registry.hpp"
#include "main/dispatcher.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/tray.hpp"
#include "wait_factor.hpp"

namespace quor::testkit::window_script {

using Step = std::function<void(std::function<void()> next)>;

inline shell::GtkShell* g_shell = nullptr;
inline std::vector<Step> g_steps;
inline std::size_t g_step = 0;

inline void result(const std::string& name, const json& value) {
  std::cout << "RESULT " << name << " " << value.dump() << std::endl;
}

inline void run_next() {
  if (g_step >= g_steps.size()) return;
  Step step = g_steps[g_step++];
  step([] { g_shell->post_main(run_next); });
}

// The body runs as an async function in the page; its value (JSON) is the step's result.
inline Step js(const std::string& name, const std::string& body) {
  return [name, body](std::function<void()> next) {
    g_shell->evaluate_script(body, [name, next](core::Result<std::string> value) {
      result(name, value ? json::parse(*value, nullptr, false) : json("error: " + value.error()));
      next();
    });
  };
}

inline Step native(std::function<void()> work) {
  return [work](std::function<void()> next) {
    work();
    next();
  };
}

inline Step wait_ms(int ms) {
  return [ms](std::function<void()> next) {
    auto* boxed = new std::function<void()>(next);
    g_timeout_add(
        ms,
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::function<void()>> cb(static_cast<std::function<void()>*>(data));
          (*cb)();
          return G_SOURCE_REMOVE;
        },
        boxed);
  };
}

// Polls `check` every 50 ms for up to `limit_ms` (times the wait factor), then reports whether it became true.
inline Step wait_for(const std::string& name, std::function<bool()> check, int limit_ms = 20000) {
  return [name, check, limit_ms](std::function<void()> next) {
    struct Poll {
      std::string name;
      std::function<bool()> check;
      std::function<void()> next;
      int left;
    };
    auto* poll = new Poll{name, check, next, testkit::wait_limit_ms(limit_ms) / 50};
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<Poll*>(data);
          bool ok = p->check();
          if (!ok && --p->left > 0) return G_SOURCE_CONTINUE;
          result(p->name, ok);
          p->next();
          delete p;
          return G_SOURCE_REMOVE;
        },
        poll);
  };
}

// Asks the page `check` (a short script answering a value, or null while not there yet) every
// 200 ms until it answers or `limit_ms` passes. Each ask is short and a new one starts when one
// goes unanswered, so a page being replaced in between cannot stall the run.
inline Step poll_page(const std::string& name, const std::string& check, int limit_ms = 20000) {
  return [name, check, limit_ms](std::function<void()> next) {
    struct Poll {
      std::string name, check;
      std::function<void()> next;
      int left;
      int round = 0;
      bool finished = false;
    };
    auto poll = std::make_shared<Poll>(Poll{name, check, next, testkit::wait_limit_ms(limit_ms) / 200});
    auto ask = std::make_shared<std::function<void()>>();
    *ask = [poll, ask] {
      if (poll->finished) return;
      int round = ++poll->round;
      g_shell->evaluate_script(poll->check, [poll, round](core::Result<std::string> value) {
        if (poll->finished || round != poll->round) return;
        json seen = value ? json::parse(*value, nullptr, false) : json(nullptr);
        if (seen.is_null() || seen.is_discarded() || seen == false) return;
        poll->finished = true;
        result(poll->name, seen);
        poll->next();
      });
    };
    struct Tick {
      std::shared_ptr<Poll> poll;
      std::shared_ptr<std::function<void()>> ask;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 200,
        [](gpointer data) -> gboolean {
          auto* tick = static_cast<Tick*>(data);
          Poll& poll = *tick->poll;
          if (poll.finished) return G_SOURCE_REMOVE;
          if (--poll.left < 0) {
            poll.finished = true;
            result(poll.name, nullptr);
            poll.next();
            return G_SOURCE_REMOVE;
          }
          (*tick->ask)();
          return G_SOURCE_CONTINUE;
        },
        new Tick{poll, ask}, [](gpointer data) { delete static_cast<Tick*>(data); });
  };
}

// Waits (up to `limit_ms`) until the file the test's fake programs note their calls in (named by
// QUOR_FAKE_CALLS) holds `text`, then reports whether it does: the program was run, not merely
// given time to be.
inline Step wait_for_fake_call(const std::string& name, const std::string& text, int limit_ms = 20000) {
  return wait_for(
      name,
      [text] {
        const char* path = std::getenv("QUOR_FAKE_CALLS");
        if (!path || !*path) return false;
        std::ifstream in(path);
        std::string calls((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return calls.find(text) != std::string::npos;
      },
      limit_ms);
}

// Runs the window over `dispatcher` and ends the process with the shell's exit status. The set-up
// hook builds the tray, runs `prepare` (which fills g_steps) and focuses the window; the steps
// start once the first page has loaded. `inference` is the servers' address the page is given.
[[noreturn]] inline void run_window(core::StateRegistry& states, core::Runtime& runtime, app::Dispatcher& dispatcher,
                                    const shell::AssetTable* assets, core::InferenceServer inference,
                                    std::function<void(shell::SetupContext&)> prepare) {
  shell::GtkShell::Options options;
  options.assets = assets;
  options.inference = inference;
  // A second loss of the web process that a loaded machine brings about more than a minute after
  // the first still counts as soon after it.
  options.page_loss_window = std::chrono::minutes(10);
  bool started = false;
  options.on_page_loaded = [&started] {
    if (started) return;
    started = true;
    g_shell->post_main(run_next);
  };
  shell::GtkShell gtk_shell(states, runtime, options);
  g_shell = &gtk_shell;
  dispatcher.set_app(&gtk_shell.app_handle());

  auto setup = [&](shell::SetupContext& context) -> core::Status {
    if (auto tray = shell::build_tray(context.app, "com.varnikodusel.quor"); !tray) return tray;
    prepare(context);
    if (context.main_window) context.main_window->focus();
    return {};
  };
  auto status = gtk_shell.run(setup, [&dispatcher](shell::Call& call) { return dispatcher.dispatch(std::move(call)); });
  if (!status) {
    std::cerr << "error while running Quor: " << status.error() << std::endl;
    std::_Exit(101);
  }
  result("exit", *status);
  std::cout.flush();
  std::fflush(stderr);
  std::_Exit(*status);
}

// The same with the inference servers on their fixed ports.
[[noreturn]] inline void run_window(core::StateRegistry& states, core::Runtime& runtime, app::Dispatcher& dispatcher,
                                    const shell::AssetTable* assets, std::function<void(shell::SetupContext&)> prepare) {
  run_window(states, runtime, dispatcher, assets, core::InferenceServer{}, std::move(prepare));
}

}  // namespace quor::testkit::window_script
