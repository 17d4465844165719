/*
 * Tests the coroutine run-time. spawn hands a Task to worker threads, a Task can co_await another
 * Task for its value or its exception, an exception escaping a spawned task stays inside it, and
 * async::perform suspends a task until a curl transfer ends, then resumes it with the transfer's
 * code. Each test reports back through a promise and waits at most 10 s for it.
 */
#include "shell/async/async.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/testing.hpp"

namespace {

using namespace std::chrono_literals;

async::Task<int> add(int a, int b) { co_return a + b; }

// The co_return after the throw never runs, but it makes this a coroutine, so the exception passes
// through the Task to whoever awaits it.
async::Task<int> failing() {
  throw std::runtime_error("boom");
  co_return 0;
}

async::Task<void> record_thread(std::latch& may_start, std::promise<std::thread::id>& ran_on) {
  may_start.wait();
  ran_on.set_value(std::this_thread::get_id());
  co_return;
}

TEST(AsyncRunTime, SpawnNeverRunsInlineAndUsesAWorker) {
  std::latch may_start(1);
  std::promise<std::thread::id> ran_on;
  auto done = ran_on.get_future();
  async::spawn(record_thread(may_start, ran_on));
  // The task is blocked on the latch; if spawn had run it inline we would never get here.
  may_start.count_down();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  // The id recorded inside the task differs from the test thread's, so the task ran on a worker.
  EXPECT_NE(done.get(), std::this_thread::get_id());
}

// The first await yields 3 and the second rethrows "boom" into this try, so "3boom" shows both the
// value path and the exception path.
async::Task<void> nested_values(std::promise<std::string>& out) {
  const int first = co_await add(1, 2);
  std::string caught;
  try {
    co_await failing();
  } catch (const std::runtime_error& error) {
    caught = error.what();
  }
  out.set_value(std::to_string(first) + caught);
}

TEST(AsyncRunTime, AwaitedTasksGiveTheirValueOrRethrow) {
  std::promise<std::string> out;
  auto result = out.get_future();
  async::spawn(nested_values(out));
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), "3boom");
}

async::Task<void> throws_after(std::atomic<int>& started) {
  ++started;
  co_await add(0, 0);
  throw std::runtime_error("confined");
}

async::Task<void> signal(std::promise<void>& done) {
  done.set_value();
  co_return;
}

// Three failing tasks per worker, then one that signals. If a thrown exception stopped or stuck a
// worker, the signal could not arrive within 10 s.
TEST(AsyncRunTime, AFailingTaskIsConfinedAndOthersGoOn) {
  std::atomic<int> started{0};
  for (int i = 0; i < 3 * static_cast<int>(async::worker_count()); ++i) {
    async::spawn(throws_after(started));
  }
  std::promise<void> done;
  auto finished = done.get_future();
  async::spawn(signal(done));
  EXPECT_EQ(finished.wait_for(10s), std::future_status::ready);
}

// The + turns the captureless lambda into a plain function pointer, as curl's C callback needs. It
// appends each chunk to body and returns the full size, which tells curl the chunk was taken. body
// lives in the coroutine frame, so its address stays valid across the suspension.
async::Task<void> fetch_file(std::string url, std::promise<std::pair<CURLcode, std::string>>& out) {
  auto easy = curl::Easy::create();
  std::string body;
  auto write = +[](char* data, size_t size, size_t count, void* sink) -> size_t {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
  };
  (void)easy->set(CURLOPT_URL, url.c_str());
  (void)easy->set(CURLOPT_WRITEFUNCTION, write);
  (void)easy->set(CURLOPT_WRITEDATA, &body);
  const CURLcode code = co_await async::perform(*easy);
  out.set_value({code, body});
}

TEST(AsyncRunTime, TransferResumesTheTaskWithItsResult) {
  kmp::testing::TempDir dir;
  kmp::testing::write_file(dir / "data.txt", "hello");
  std::promise<std::pair<CURLcode, std::string>> out;
  auto result = out.get_future();
  async::spawn(fetch_file("file://" + (dir / "data.txt").string(), out));
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  auto [code, body] = result.get();
  EXPECT_EQ(code, CURLE_OK);
  EXPECT_EQ(body, "hello");

  std::promise<std::pair<CURLcode, std::string>> missing;
  auto failed = missing.get_future();
  async::spawn(fetch_file("file://" + (dir / "absent.txt").string(), missing));
  ASSERT_EQ(failed.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(failed.get().first, CURLE_FILE_COULDNT_READ_FILE);
}

}  // namespace
