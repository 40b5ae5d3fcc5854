#include "shell/main_queue.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace quor::shell {

std::shared_ptr<MainQueue> MainQueue::make() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
  return std::shared_ptr<MainQueue>(new MainQueue(fds[0], fds[1]));
}

MainQueue::~MainQueue() {
  if (wake_read_ >= 0) ::close(wake_read_);
  if (wake_write_ >= 0) ::close(wake_write_);
}

void MainQueue::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(work));
  }
  // A full pipe already holds a wake-up; losing this byte loses nothing. The pipe is this
  // object's, alive as long as the poster holds it, whether or not the shell still is.
  if (wake_write_ < 0) return;
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(wake_write_, &byte, 1);
}

void MainQueue::run_or_post(std::function<void()> work) {
  if (!thread_.is_current()) return post(std::move(work));
  // Closed only on this thread, so what is read here stays true while the work runs.
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
  }
  work();
}

std::deque<std::function<void()>> MainQueue::take() {
  char drain[256];
  while (wake_read_ >= 0 && ::read(wake_read_, drain, sizeof drain) > 0) {
  }
  std::deque<std::function<void()>> work;
  std::lock_guard lock(mutex_);
  work.swap(queue_);
  return work;
}

bool MainQueue::empty() const {
  std::lock_guard lock(mutex_);
  return queue_.empty();
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
  }
  // What the dropped work holds is let go here, outside the lock.
}

}  // namespace quor::shell
