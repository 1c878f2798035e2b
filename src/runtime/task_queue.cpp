/*
 * Runs posted tasks one at a time on a single jthread that the first post starts. The worker waits
 * on the condition variable with its stop token, and busy_ lets drain tell a running task from an
 * empty queue.
 */
#include "runtime/task_queue.h"

#include <system_error>

namespace olm {

void TaskQueue::post(std::function<void()> task) {
  std::lock_guard g(lock_);
  if (stopped_) return;
  tasks_.push_back(std::move(task));
  if (!worker_.joinable()) {
    try {
      worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
    } catch (const std::system_error&) {
      tasks_.clear();  // no thread to give: the task is dropped, as at shutdown
      return;
    }
  }
  changed_.notify_all();
}

void TaskQueue::stop() {
  {
    std::lock_guard g(lock_);
    stopped_ = true;
    tasks_.clear();
  }
  if (worker_.joinable()) {
    worker_.request_stop();
    changed_.notify_all();
    worker_.join();
  }
}

void TaskQueue::drain() {
  std::unique_lock g(lock_);
  // stopped_ also ends the wait, so drain returns at once after stop.
  changed_.wait(g, [&] { return (tasks_.empty() && !busy_) || stopped_; });
}

void TaskQueue::run(std::stop_token stop) {
  std::unique_lock g(lock_);
  for (;;) {
    // A stop request ends the wait even with tasks queued; the check below then ends the worker.
    changed_.wait(g, stop, [&] { return !tasks_.empty(); });
    if (stop.stop_requested()) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    busy_ = true;
    g.unlock();
    task();
    g.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace olm
