// The start-up thread that builds the application context: 8 MiB of stack,
// which std::thread cannot ask for.

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/app.hpp"

namespace app {

namespace {

// Shared with the thread: body is borrowed from the caller, which joins before returning, so the
// pointer and the Job stay valid for the whole run.
struct Job {
  const std::function<void()>* body;
  bool failed = false;
};

void* startup_body(void* data) {
  auto* job = static_cast<Job*>(data);
  pthread_setname_np(pthread_self(), "kmp-app-context");
  try {
    (*job->body)();
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

[[noreturn]] void fail(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(nullptr);
  _exit(101);
}

}  // namespace

void run_on_startup_thread(const std::function<void()>& body, ThreadCreateFn create) {
  if (create == nullptr) create = &pthread_create;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int error = pthread_attr_setstacksize(&attr, kStartupStackSize);
  Job job{&body};
  pthread_t thread{};
  // create is not called when the stack size was refused; either error reaches the same exit with
  // status 101.
  if (error == 0) error = create(&thread, &attr, &startup_body, &job);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    fail("unable to create thread with 8MiB stack: " + std::string(std::strerror(error)) + " (os error " +
         std::to_string(error) + ")\n");
  }
  pthread_join(thread, nullptr);
  if (job.failed) fail("the generated application context failed during its creation\n");
}

}  // namespace app
