/*
 * A fixed set of threads, created on first use, takes tasks from one queue guarded by a mutex.
 * parallel_for posts at most one runner per thread. Each runner claims indices from a shared
 * atomic counter, and the caller is blocked until the Job's done count reaches its count.
 */
#include "scanner/worker_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace scanner {
namespace {

class Pool {
 public:
  explicit Pool(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) {
      threads_.emplace_back([this] {
        pthread_setname_np(pthread_self(), "kmp-scan-read");
        run();
      });
    }
  }

  std::size_t size() const { return threads_.size(); }

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

  void post_all(std::vector<std::function<void()>> tasks) {
    if (tasks.empty()) return;
    {
      std::lock_guard lock(mutex_);
      for (auto& task : tasks) queue_.push_back(std::move(task));
    }
    // One task needs only one thread woken; more tasks wake them all.
    if (tasks.size() == 1) {
      wake_.notify_one();
    } else {
      wake_.notify_all();
    }
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        // The predicate rechecks the queue after every wake-up. run never returns, so the threads
        // live as long as the process.
        wake_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs after the lock is released, so other threads can take tasks meanwhile.
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
};

// Never destroyed: its threads wait for work until the process ends.
Pool& pool() {
  // At least two threads, even when hardware_concurrency reports 0 or 1.
  static Pool* instance = new Pool(std::max<std::size_t>(2, std::thread::hardware_concurrency()));
  return *instance;
}

struct Job {
  // Each fetch_add hands out a distinct index; a value at or past count ends that runner's loop.
  std::atomic<std::size_t> next{0};
  std::size_t count = 0;
  std::size_t done = 0;
  std::mutex mutex;
  std::condition_variable finished;
};

}  // namespace

std::size_t worker_count() { return pool().size(); }

void post_all(std::vector<std::function<void()>> tasks) { pool().post_all(std::move(tasks)); }

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& fn) {
  if (count == 0) return;
  // Shared with every runner, so the Job stays alive until the last runner has released its mutex,
  // even after the caller has returned.
  auto job = std::make_shared<Job>();
  job->count = count;
  // Workers pull indices one by one, so slow files do not hold up a fixed share.
  const std::size_t runners = std::min(count, pool().size());
  for (std::size_t r = 0; r < runners; ++r) {
    pool().post([job, &fn] {
      // Counted locally, so each runner takes the mutex only once, at its end.
      std::size_t finished_here = 0;
      for (std::size_t i; (i = job->next.fetch_add(1)) < job->count;) {
        fn(i);
        ++finished_here;
      }
      std::lock_guard lock(job->mutex);
      job->done += finished_here;
      if (job->done == job->count) job->finished.notify_all();
    });
  }
  std::unique_lock lock(job->mutex);
  // Blocks until every index is done. Called from a pool thread, this would occupy a thread that a
  // runner may need.
  job->finished.wait(lock, [&] { return job->done == job->count; });
}

}  // namespace scanner
