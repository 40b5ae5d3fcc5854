#pragma once
// The activity observer: its shared state, what its commands do to it, and the loop that watches
// the frontmost application, idle time and screen every tick while the user has switched it on.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/expected.hpp"
#include "core/guarded.hpp"
#include "core/runtime.hpp"
#include "core/shell_handles.hpp"
#include "core/time.hpp"
#include "observer/probes.hpp"
#include "observer/records.hpp"
#include "observer/rules.hpp"

namespace quor::observer {

using MonotonicTime = std::chrono::steady_clock::time_point;
using SharedState = core::Guarded<ObserverState>;

inline constexpr std::uint64_t kMinInterval = 15;
inline constexpr std::uint64_t kMaxInterval = 120;
inline constexpr std::uint32_t kGlanceWidth = 480;
inline constexpr std::uint32_t kHourlyGlances = 60;

struct ObserverOptions {
  std::chrono::milliseconds tick{5000};
  std::chrono::seconds suggestion_cooldown{120};
  const core::Clock* clock = &core::system_clock();  // time stamps and the hourly budget; must outlive the loop
  std::function<MonotonicTime()> monotonic;          // intervals and cool-downs; the steady clock when empty
  Probes probes;
  std::string code_host = kDefaultCodeHost;
};

// The state the set-up hook registers (as "ObserverState") and the loop shares.
class Observer {
 public:
  explicit Observer(ObserverOptions options = {});

  core::Result<std::string> start_observing();  // "Observer started"
  core::Result<std::string> stop_observing();   // "Observer stopped"
  // Interval clamped to 15..120 s and written to both intervals; "Configured".
  core::Result<std::string> configure(std::optional<std::uint64_t> interval, std::optional<bool> enabled);
  core::Result<ObserverState> status() const;

  // Puts the loop on the runtime and returns at once; its events go to `events`, which (like the
  // runtime) must outlive it.
  void start(core::Runtime& runtime, core::EventSink& events);

  const std::shared_ptr<SharedState>& shared() const { return state_; }
  const ObserverOptions& options() const { return options_; }

 private:
  ObserverOptions options_;
  std::shared_ptr<SharedState> state_ = std::make_shared<SharedState>();
};

// The address of the frontmost application's active tab, or the empty text.
std::string get_active_url(const Probes& probes = {});

class ObserverLoop {
 public:
  ObserverLoop(std::shared_ptr<SharedState> state, ObserverOptions options, core::EventSink& events);

  // One tick after its wait: reads the probes when enabled and runs the application, idle and
  // glance steps. Not to be called from two threads at once.
  void tick();

  // Prints the start line, then waits a tick before every pass, forever. The passes run on the
  // blocking pool, since the probes wait on child programs.
  static void start(std::shared_ptr<ObserverLoop> loop, core::Runtime& runtime);

 private:
  MonotonicTime mono_now() const;
  bool suggestion_allowed(MonotonicTime now) const;
  // Tells the page; a page that cannot be told misses this one, and the next tick reports afresh.
  template <class Payload>
  void emit(const core::Event<Payload>& event, const Payload& payload) {
    try {
      core::emit(events_, event, payload);
    } catch (...) {
    }
  }
  void glance_step(const std::string& app, double idle, const std::string& timestamp);

  std::shared_ptr<SharedState> state_;
  ObserverOptions options_;
  core::EventSink& events_;
  MonotonicTime last_glance_;
  MonotonicTime last_suggestion_;
  bool idle_notified_ = false;
  bool capture_failing_ = false;  // the last capture failed: its cause is logged once, not at every attempt
};

}  // namespace quor::observer
