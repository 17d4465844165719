#pragma once
// The asynchronous run time: a small fixed pool of worker threads that runs
// detached C++20 coroutine tasks, and one I/O thread that drives libcurl's multi
// interface. A task that awaits a transfer is parked (it holds no thread) and is
// resumed on whichever worker is free once the transfer has ended.
//
// The run time is process-wide, started on first use and never stopped: its
// threads are left running at exit on purpose, so closing the program never waits
// for a slow server.
//
// Writing tasks: a function returning Task<T> is a coroutine that starts only when
// it is awaited (or spawned). Awaiting a Task<T> runs it to its end and yields its
// value, or rethrows what escaped it. Keep `co_await` in plain statements
// (`auto x = co_await f(args);` with named arguments): g++ 12 mishandles some
// temporaries inside co_await expressions.

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

#include "support/curl/curl.hpp"

namespace async {

template <typename T = void>
class Task;

namespace detail {

struct FinalAwaiter {
  bool await_ready() const noexcept { return false; }
  template <typename Promise>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> done) noexcept {
    std::coroutine_handle<> next = done.promise().continuation;
    return next ? next : std::noop_coroutine();
  }
  void await_resume() const noexcept {}
};

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr failure;

  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { failure = std::current_exception(); }
};

template <typename T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <typename U>
  void return_value(U&& result) {
    value.emplace(std::forward<U>(result));
  }
  T take() {
    if (failure) std::rethrow_exception(failure);
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() const noexcept {}
  void take() const {
    if (failure) std::rethrow_exception(failure);
  }
};

}  // namespace detail

// A lazily started coroutine with one result. Move-only; owns its frame and
// destroys it (with everything the frame still holds) when it goes away.
template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task(Task&& other) noexcept : frame_(std::exchange(other.frame_, nullptr)) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (frame_) frame_.destroy();
      frame_ = std::exchange(other.frame_, nullptr);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (frame_) frame_.destroy();
  }

  // Runs the task inside the awaiting coroutine (symmetric transfer) and resumes
  // the awaiter, on whatever thread the task ends, with its value.
  auto operator co_await() && noexcept {
    struct Awaiter {
      Handle frame;
      bool await_ready() const noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        frame.promise().continuation = awaiting;
        return frame;
      }
      T await_resume() { return frame.promise().take(); }
    };
    return Awaiter{frame_};
  }

  // For the run time: gives up ownership of the frame.
  Handle release() noexcept { return std::exchange(frame_, nullptr); }

 private:
  friend struct detail::Promise<T>;
  explicit Task(Handle frame) noexcept : frame_(frame) {}
  Handle frame_;
};

namespace detail {
template <typename T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>{std::coroutine_handle<Promise<T>>::from_promise(*this)};
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>{std::coroutine_handle<Promise<void>>::from_promise(*this)};
}
}  // namespace detail

// Hands a task to the run time and detaches it: it runs on a worker thread, never
// inline in the caller, and nothing waits for it or cancels it. Starts the run time
// if it is not running yet. An exception that escapes the task is confined to it
// (the task just ends; the process goes on), so tasks that must answer someone
// catch their own failures. Any thread; no failure result.
void spawn(Task<void> task);

// Number of worker threads of the pool (starts the run time). Any thread.
unsigned worker_count();

// Awaits one libcurl transfer on the I/O thread and yields its result code. The
// awaiting task is parked while the transfer runs and resumes on a worker thread.
// The easy handle (with every buffer and callback it points to) must stay alive
// and untouched by the task until the await returns; its callbacks run on the I/O
// thread. Only from inside a task running on the run time.
class Transfer {
 public:
  explicit Transfer(curl::Easy& easy) noexcept : easy_(easy.get()) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting);
  CURLcode await_resume() const noexcept { return result_; }

 private:
  CURL* easy_;
  CURLcode result_ = CURLE_OK;
};

inline Transfer perform(curl::Easy& easy) noexcept { return Transfer{easy}; }

}  // namespace async
