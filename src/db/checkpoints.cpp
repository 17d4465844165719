// Checkpoints on a thread of their own while the folder scan writes.

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "db/db.hpp"
#include "db/internal.hpp"

namespace db {
namespace {

// Often enough that the log stays a few megabytes long (each pass copies what
// the writer appended since the last one) and that little is left at the end.
constexpr auto kInterval = std::chrono::milliseconds(20);

// PASSIVE: copies what no reader still needs, without taking the write lock.
constexpr const char* kCheckpoint = "PRAGMA wal_checkpoint(PASSIVE)";
constexpr const char* kWriterStopsCopying = "PRAGMA wal_autocheckpoint=0";
// The engine's default, which every connection of the program keeps.
constexpr const char* kWriterCopiesAgain = "PRAGMA wal_autocheckpoint=1000";

}  // namespace

struct BackgroundCheckpoints::State {
  Connection* writer = nullptr;
  Connection own;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread thread;

  void run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      lock.unlock();
      // A failed pass (the disk, a reader holding old frames) is retried on
      // the next one; the writer's data is safe in the log meanwhile.
      (void)kmp::sqlite::exec(own, kCheckpoint);
      lock.lock();
      wake.wait_for(lock, kInterval, [this] { return stopping; });
    }
  }
};

BackgroundCheckpoints::BackgroundCheckpoints(std::unique_ptr<State> state) : state_(std::move(state)) {}
BackgroundCheckpoints::BackgroundCheckpoints(BackgroundCheckpoints&&) noexcept = default;

kmp::Result<BackgroundCheckpoints> BackgroundCheckpoints::start(const std::string& db_path, Connection& writer) {
  auto state = std::make_unique<State>();
  state->writer = &writer;
  DB_TRY_ASSIGN(state->own, open_connection(db_path));
  DB_TRY(kmp::sqlite::exec(writer, kWriterStopsCopying));
  State* raw = state.get();
  state->thread = std::thread([raw] {
    pthread_setname_np(pthread_self(), "kmp-checkpoint");
    raw->run();
  });
  return BackgroundCheckpoints(std::move(state));
}

BackgroundCheckpoints::~BackgroundCheckpoints() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  state_->thread.join();
  (void)kmp::sqlite::exec(state_->own, kCheckpoint);
  (void)kmp::sqlite::exec(*state_->writer, kWriterCopiesAgain);
}

}  // namespace db
