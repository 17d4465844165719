// Checkpoints on a thread of their own while the folder scan writes.

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "db/db.hpp"
#include "db/internal.hpp"

namespace db {
namespace {

// A pass copies what the writer appended since the last one. While passes
// make progress the next follows almost at once, so that the copying keeps up
// and little is left for the end; a pass that found nothing new waits longer.
constexpr auto kBusyInterval = std::chrono::milliseconds(2);
constexpr auto kIdleInterval = std::chrono::milliseconds(20);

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

  // One pass; the number of frames the log holds as copied, or none when the
  // pass failed (the disk, a reader holding old frames). A failed pass is
  // retried on the next one; the writer's data is safe in the log meanwhile.
  std::optional<std::int64_t> pass() {
    auto stmt = kmp::sqlite::prepare(own, kCheckpoint);
    if (!stmt) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    auto copied = stmt->read_int(2);  // busy, frames in the log, frames copied
    if (!copied) return std::nullopt;
    return *copied;
  }

  void run() {
    std::optional<std::int64_t> last;
    std::unique_lock lock(mutex);
    while (!stopping) {
      lock.unlock();
      const auto copied = pass();
      const bool progress = copied && copied != last;
      last = copied;
      lock.lock();
      wake.wait_for(lock, progress ? kBusyInterval : kIdleInterval, [this] { return stopping; });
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
