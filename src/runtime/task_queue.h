// One worker thread that runs queued tasks in order: the runtime's slow system calls (UPnP discovery
// takes seconds, D-Bus calls wait for their service) run here, so no caller's thread, and never the
// GUI thread, blocks on them.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace olm {

class TaskQueue {
 public:
  TaskQueue() = default;
  ~TaskQueue() { stop(); }
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Queues a task; the worker starts with the first one. Nothing after stop().
  void post(std::function<void()> task);
  // Lets the running task finish, drops the others, and waits for the worker. Idempotent.
  void stop();
  // Waits until every task queued so far has run (tests).
  void drain();

 private:
  void run(std::stop_token stop);

  std::mutex lock_;  // guards tasks_, busy_ and stopped_; held alone
  std::condition_variable_any changed_;
  std::deque<std::function<void()>> tasks_;
  bool busy_ = false;
  bool stopped_ = false;
  std::jthread worker_;
};

}  // namespace olm
