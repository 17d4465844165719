// Checkpoints on a thread of their own while the folder scan writes.

#include <pthread.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "db/db.hpp"
#include "db/internal.hpp"
#include "support/malloc/malloc.hpp"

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
// After the last copy the log holds nothing the database file lacks. The
// truncating mode takes the write lock and needs every reader on the latest
// snapshot; without waiting for either (no busy timeout) it holds the lock
// only while the file is cut, and when a reader or writer is in the way the
// log is simply left at its size (reused from its start by the next write).
constexpr const char* kNoWaiting = "PRAGMA busy_timeout=0";
constexpr const char* kShrinkLog = "PRAGMA wal_checkpoint(TRUNCATE)";

// The finish running in the background, if any. Joined by the next scan and,
// at the latest, when the process exits.
struct PendingFinish {
  std::mutex mutex;
  std::unique_ptr<BackgroundCheckpoints::State> state;
  ~PendingFinish();
};
PendingFinish& pending_finish() {
  static PendingFinish pending;
  return pending;
}

}  // namespace

struct BackgroundCheckpoints::State {
  Connection* writer = nullptr;
  Connection own;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  // Set with `stopping` when the thread makes the last copy and closes both
  // connections itself; `writer` then points at `closing_writer`.
  bool finishing = false;
  std::optional<Connection> closing_writer;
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
    if (finishing) {
      lock.unlock();
      finish();
    }
  }

  // The last copy, then the log cut back, then both connections closed: ours
  // first, so that the writer's close, when no other connection is open, finds
  // the log copied and empty and deletes it at no cost. A step that fails
  // leaves the log valid and in place; the next connection to need a copy
  // makes it.
  void finish() {
    (void)kmp::sqlite::exec(own, kCheckpoint);
    if (kmp::sqlite::exec(own, kNoWaiting)) (void)kmp::sqlite::exec(own, kShrinkLog);
    own = Connection();
    closing_writer.reset();
    // The scan gave its memory back when it replied; the two connections'
    // page caches were still held then.
    kmp::malloc::give_back_free_memory();
  }
};

PendingFinish::~PendingFinish() { wait_for_background_finish(); }

BackgroundCheckpoints::BackgroundCheckpoints(std::unique_ptr<State> state) : state_(std::move(state)) {}
BackgroundCheckpoints::BackgroundCheckpoints(BackgroundCheckpoints&&) noexcept = default;

kmp::Result<BackgroundCheckpoints> BackgroundCheckpoints::start(const std::string& db_path, Connection& writer) {
  auto state = std::make_unique<State>();
  state->writer = &writer;
  DB_TRY_ASSIGN(state->own, open_scanner_connection(db_path));
  DB_TRY(kmp::sqlite::exec(writer, kWriterStopsCopying));
  State* raw = state.get();
  state->thread = std::thread([raw] {
    pthread_setname_np(pthread_self(), "kmp-checkpoint");
    raw->run();
  });
  return BackgroundCheckpoints(std::move(state));
}

void BackgroundCheckpoints::finish_in_background(BackgroundCheckpoints checkpoints, Connection writer) {
  std::unique_ptr<State> state = std::move(checkpoints.state_);
  if (!state) return;
  // Everything is committed: the writer's page cache holds only clean pages,
  // which the scan's memory, given back as it replies, need not include.
  sqlite3_db_release_memory(writer.get());
  // The thread's passes may be running: it takes the writer over from the next
  // loop turn, after which the caller's thread no longer touches it. The
  // writer's own copying stays off; it is closed right after the last copy.
  {
    std::lock_guard lock(state->mutex);
    state->closing_writer.emplace(std::move(writer));
    state->writer = &*state->closing_writer;
    state->finishing = true;
    state->stopping = true;
  }
  state->wake.notify_all();
  // The lock is held while joining (the finishing thread never takes it), so
  // scans or waits on several threads at once each see the earlier finish end.
  PendingFinish& pending = pending_finish();
  std::lock_guard lock(pending.mutex);
  if (pending.state) pending.state->thread.join();
  pending.state = std::move(state);
}

void wait_for_background_finish() {
  PendingFinish& pending = pending_finish();
  std::lock_guard lock(pending.mutex);
  if (pending.state) pending.state->thread.join();
  pending.state.reset();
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
