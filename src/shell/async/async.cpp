#include "shell/async/async.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace async {
namespace {

// The outermost frame of a spawned task: starts suspended (so spawn never runs
// anything inline), destroys itself at its end, and swallows whatever escapes.
struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept {
      return Detached{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    void unhandled_exception() const noexcept {}
  };
  std::coroutine_handle<promise_type> frame;
};

Detached run_detached(Task<void> task) { co_await std::move(task); }

class WorkerPool {
 public:
  explicit WorkerPool(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      std::thread([this] { work(); }).detach();
    }
    count_ = count;
  }

  void post(std::coroutine_handle<> frame) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(frame);
    }
    ready_.notify_one();
  }

  unsigned count() const { return count_; }

 private:
  void work() {
    for (;;) {
      std::coroutine_handle<> frame;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        frame = queue_.front();
        queue_.pop_front();
      }
      // Task frames keep their own failures; nothing should reach here, and if
      // it does it must not take the worker down with it.
      try {
        frame.resume();
      } catch (...) {
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::coroutine_handle<>> queue_;
  unsigned count_ = 0;
};

// One thread owning the multi handle. Transfers arrive through a locked queue and
// a wakeup; each finished transfer's waiter goes to the worker pool.
class IoDriver {
 public:
  struct Job {
    CURL* easy;
    CURLcode* result;
    std::coroutine_handle<> waiting;
  };

  IoDriver(curl::Multi multi, WorkerPool& pool) : multi_(std::move(multi)), pool_(pool) {
    std::thread([this] { drive(); }).detach();
  }

  void submit(Job job) {
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back(job);
    }
    multi_.wakeup();
  }

 private:
  void drive() {
    std::unordered_map<CURL*, Job> running;
    for (;;) {
      std::vector<Job> added;
      {
        std::lock_guard lock(mutex_);
        added.swap(incoming_);
      }
      for (const Job& job : added) {
        const CURLMcode code = curl_multi_add_handle(multi_.get(), job.easy);
        if (code != CURLM_OK) {
          *job.result = CURLE_FAILED_INIT;
          pool_.post(job.waiting);
          continue;
        }
        running.emplace(job.easy, job);
      }

      int still_running = 0;
      curl_multi_perform(multi_.get(), &still_running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto found = running.find(message->easy_handle);
        if (found == running.end()) continue;
        const Job job = found->second;
        const CURLcode result = message->data.result;
        running.erase(found);
        curl_multi_remove_handle(multi_.get(), job.easy);
        *job.result = result;
        pool_.post(job.waiting);
      }
      curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr);
    }
  }

  curl::Multi multi_;
  WorkerPool& pool_;
  std::mutex mutex_;
  std::vector<Job> incoming_;
};

struct Runtime {
  WorkerPool pool;
  IoDriver io;

  Runtime(unsigned workers, curl::Multi multi) : pool(workers), io(std::move(multi), pool) {}
};

unsigned pool_size() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return std::clamp(hardware, 2u, 4u);
}

// Created on first use and never destroyed: the threads run until the process
// ends, and exit must not wait for transfers in flight.
Runtime& runtime() {
  static Runtime* instance = [] {
    auto multi = curl::Multi::create();
    if (!multi) {
      std::fputs("asynchronous run time: cannot create the transfer driver\n", stderr);
      std::abort();
    }
    return new Runtime(pool_size(), std::move(multi).value());
  }();
  return *instance;
}

}  // namespace

void spawn(Task<void> task) {
  Runtime& rt = runtime();
  Detached root = run_detached(std::move(task));
  rt.pool.post(root.frame);
}

unsigned worker_count() { return runtime().pool.count(); }

void Transfer::await_suspend(std::coroutine_handle<> waiting) {
  // The frame may be resumed on another thread as soon as the job is queued, so
  // nothing of this awaiter is touched after submit().
  runtime().io.submit(IoDriver::Job{easy_, &result_, waiting});
}

}  // namespace async
