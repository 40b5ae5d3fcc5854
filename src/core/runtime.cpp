#include "core/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "core/blocking_pool.hpp"
#include "core/log.hpp"

namespace quor::core {

namespace asio = boost::asio;

namespace {

// A task that throws must not end the process (an exception leaving a pool thread would call
// std::terminate); it is reported, the exception's text after `prefix` (`unknown` for a throw of
// anything else), and the pool goes on.
void run_reporting(const std::function<void()>& work, const std::string& prefix, const std::string& unknown) {
  try {
    work();
  } catch (const std::exception& e) {
    log_err(prefix + e.what());
  } catch (...) {
    log_err(unknown);
  }
}

void run_guarded(const std::function<void()>& work) {
  run_reporting(work, "[Quor] background task failed: ", "[Quor] background task failed");
}

struct Repeating {
  std::function<std::chrono::milliseconds()> period;
  std::function<void()> work;
  std::string log_prefix;
};

// Each run schedules the next only once it has finished, so runs of one loop never overlap.
void schedule_repeat(Runtime& runtime, std::shared_ptr<const Repeating> loop) {
  runtime.run_after(loop->period(), [&runtime, loop] {
    runtime.spawn_blocking([&runtime, loop] {
      run_reporting(loop->work, loop->log_prefix, loop->log_prefix + "unknown error");
      schedule_repeat(runtime, loop);
    });
  });
}

}  // namespace

struct Runtime::Impl {
  using Timer = asio::steady_timer;
  using Strand = asio::strand<asio::thread_pool::executor_type>;

  struct PendingTimer {
    Strand strand;
    std::weak_ptr<Timer> timer;
  };

  Impl(unsigned task_threads, unsigned kept_blocking_threads, BlockingGrowth growth)
      : task_pool(std::max(1u, task_threads)),
        blocking_pool(kept_blocking_threads, growth.max_threads, growth.idle_end) {}

  asio::thread_pool task_pool;
  BlockingPool blocking_pool;
  std::atomic<bool> stopped{false};
  std::once_flag shutdown_once;

  // Timers still waiting, so that shutdown can cancel them instead of waiting out their delays.
  std::mutex timers_mutex;
  std::list<PendingTimer> timers;
};

Runtime::Runtime(unsigned task_threads, unsigned kept_blocking_threads, BlockingGrowth growth)
    : impl_(std::make_unique<Impl>(task_threads, kept_blocking_threads, growth)) {}

Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::tasks() { return impl_->task_pool.get_executor(); }

void Runtime::spawn(std::function<void()> work) {
  if (impl_->stopped.load() || !work) return;
  asio::post(impl_->task_pool, [work = std::move(work)] { run_guarded(work); });
}

void Runtime::spawn_blocking(std::function<void()> work) {
  if (impl_->stopped.load() || !work) return;
  impl_->blocking_pool.post([work = std::move(work)] { run_guarded(work); });
}

void Runtime::run_after(std::chrono::milliseconds delay, std::function<void()> work) {
  if (impl_->stopped.load() || !work) return;
  Impl* impl = impl_.get();
  auto strand = asio::make_strand(impl->task_pool.get_executor());
  auto timer = std::make_shared<Impl::Timer>(strand, delay);
  std::list<Impl::PendingTimer>::iterator entry;
  {
    std::lock_guard lock(impl->timers_mutex);
    impl->timers.push_back({strand, timer});
    entry = std::prev(impl->timers.end());
  }
  timer->async_wait([impl, timer, entry, work = std::move(work)](const boost::system::error_code& ec) {
    {
      std::lock_guard lock(impl->timers_mutex);
      impl->timers.erase(entry);
    }
    if (ec || impl->stopped.load()) return;  // cancelled by shutdown
    run_guarded(work);
  });
}

void Runtime::repeat(std::function<std::chrono::milliseconds()> period, std::function<void()> work,
                     std::string log_prefix) {
  if (!period || !work) return;
  schedule_repeat(*this, std::make_shared<const Repeating>(
                             Repeating{std::move(period), std::move(work), std::move(log_prefix)}));
}

void Runtime::repeat_every(std::string started, std::chrono::milliseconds tick, std::function<void()> work,
                           std::string log_prefix) {
  spawn([this, started = std::move(started), tick, work = std::move(work), log_prefix = std::move(log_prefix)] {
    log_out(started);
    repeat([tick] { return tick; }, work, log_prefix);
  });
}

std::size_t Runtime::blocking_threads() const { return impl_->blocking_pool.threads(); }

void Runtime::shutdown() {
  std::call_once(impl_->shutdown_once, [this] {
    impl_->stopped.store(true);
    {
      std::lock_guard lock(impl_->timers_mutex);
      for (auto& pending : impl_->timers) {
        // Cancelled on the timer's own strand, never at the same time as its completion.
        asio::post(pending.strand, [weak = pending.timer] {
          if (auto t = weak.lock()) t->cancel();
        });
      }
    }
    impl_->task_pool.join();
    impl_->blocking_pool.join();
  });
}

}  // namespace quor::core
