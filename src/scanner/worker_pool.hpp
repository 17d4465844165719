#pragma once
// The scanner's process-wide pool of worker threads.

#include <cstddef>
#include <functional>
#include <vector>

namespace scanner {

// Number of threads in the pool (one per hardware thread, at least two).
std::size_t worker_count();

// Runs each task once on one of the pool's threads, later, and returns at once,
// waking the threads with one call. Tasks must not throw. Any thread may call it.
void post_all(std::vector<std::function<void()>> tasks);

// Runs `fn(i)` for every i in [0, count) on the pool's threads and returns when
// all calls have returned. `fn` must not throw. The pool is created on first use
// and lives for the rest of the process; calls from several threads at once share
// it. Must not be called from a pool thread.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& fn);

}  // namespace scanner
