// The one thread on which the program's synchronous commands run, so a long
// scan or decode never holds the window.

#include <pthread.h>

#include "shell/internal.hpp"

namespace shell::detail {

CommandThread::CommandThread() : thread_([this] { loop(); }) {
  pthread_setname_np(thread_.native_handle(), "kmp-commands");
}

CommandThread::~CommandThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void CommandThread::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void CommandThread::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (...) {
      // A job answers its own request; one that throws has its reply guard
      // answer for it, and the thread goes on with the next.
    }
  }
}

}  // namespace shell::detail
