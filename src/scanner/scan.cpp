#include "scanner/scan.hpp"

#include <malloc.h>

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "db/db.hpp"
#include "scanner/read_ahead.hpp"
#include "scanner/scanner.hpp"
#include "scanner/walk.hpp"
#include "scanner/worker_pool.hpp"
#include "scanner/write_track.hpp"
#include "support/malloc/malloc.hpp"

namespace scanner {
namespace {

using Clock = std::chrono::steady_clock;

// The reads allocate and free buffers of a few hundred KiB by the thousand on
// every pool thread (TagLib reads whole tags, pictures included). With glibc's
// defaults each came from fresh pages: blocks over 128 KiB are mapped and
// unmapped one by one until the adaptive threshold has risen past all of them,
// and an arena hands its free top back once it passes twice that threshold,
// so the next read faults it in again: the reads of a process's first scan
// took four times as long as with warm buffers, and later scans half as long
// again as now. With fixed thresholds these buffers stay in the arenas; each
// scan gives the free memory back when it ends. Process-wide, set once.
constexpr int kMapAbove = 4 << 20;
constexpr int kTrimAbove = 8 << 20;

void keep_read_buffers_in_the_arenas() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, kMapAbove);
    mallopt(M_TRIM_THRESHOLD, kTrimAbove);
  });
}

// What a failed BEGIN leaves to its caller: nothing, unless the device failed.
kmp::Result<void> only_device_failure(kmp::Result<void> done) {
  if (done || !done.failure().device_failed) return {};
  return done;
}

// Groups the writes into short transactions. The database must end exactly as
// the one-statement-at-a-time scan leaves it, so a transaction that the engine
// rolls back is not simply lost: its files are read again and written one
// statement at a time, each with the fate it would have had. A failure of the
// device is the exception: the open transaction is rolled back and the error
// returned, and the scan stops (what was committed before stays).
class BatchedWrites {
 public:
  BatchedWrites(db::Connection& conn, db::ScanWriter& writer, const std::vector<std::string>& paths,
                const ScanTuning& tuning)
      : conn_(conn), writer_(writer), paths_(paths), tuning_(tuning) {}

  bool open() const { return open_; }

  // Writes file `index` of the list, opening a transaction when none is open.
  kmp::Result<void> write(std::size_t index, TrackInfo info) {
    if (!open_) {
      // BEGIN IMMEDIATE waited out the busy timeout: another connection holds
      // the write lock, and each statement of this track would have failed
      // the same way.
      if (auto began = writer_.begin(); !began) return only_device_failure(std::move(began));
      open_ = true;
      started_ = Clock::now();
    }
    batch_.push_back(index);
    if (auto written = write_track(writer_, paths_[index], std::move(info)); !written) return abandon(std::move(written));
    if (writer_.transaction_lost()) return replay();
    if (batch_.size() >= tuning_.batch_tracks || Clock::now() - started_ >= tuning_.batch_age) return commit();
    return {};
  }

  kmp::Result<void> commit() {
    if (!open_) return {};
    open_ = false;
    auto committed = writer_.commit();
    if (committed) {
      batch_.clear();
      return {};
    }
    if (committed.failure().device_failed) return abandon(std::move(committed));
    return replay();
  }

 private:
  kmp::Result<void> replay() {
    open_ = false;
    for (const std::size_t index : batch_) {
      ReadResult again = read_track_info(paths_[index]);
      auto* info = std::get_if<TrackInfo>(&again);
      if (info == nullptr) continue;
      if (auto written = write_track(conn_, paths_[index], std::move(*info)); !written) return abandon(std::move(written));
    }
    batch_.clear();
    return {};
  }

  kmp::Result<void> abandon(kmp::Result<void> failure) {
    writer_.rollback();
    open_ = false;
    batch_.clear();
    return failure;
  }

  db::Connection& conn_;
  db::ScanWriter& writer_;
  const std::vector<std::string>& paths_;
  const ScanTuning& tuning_;
  std::vector<std::size_t> batch_;  // files written in the open transaction
  bool open_ = false;
  Clock::time_point started_;
};

// The number of files read, or the device's failure, which ends the reads and
// the writes at once.
kmp::Result<std::uint64_t> write_all(db::Connection& conn, const std::vector<std::string>& paths,
                                     const ScanTuning& tuning) {
  const std::size_t window = tuning.window != 0 ? tuning.window : 16 * worker_count();
  ReadAhead reads(paths, window, tuning.held_picture_bytes);
  auto writer = db::ScanWriter::open(conn);
  // Statements that cannot even be prepared (a table missing) fail for every
  // track either way; one at a time they do so exactly as specified.
  std::optional<BatchedWrites> batched;
  if (writer) batched.emplace(conn, *writer, paths, tuning);
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Never hold the write lock while waiting for a read.
    if (batched && batched->open() && !reads.next_ready()) {
      if (auto committed = batched->commit(); !committed) return committed.failure();
    }
    ReadResult result = reads.take_next();
    auto* info = std::get_if<TrackInfo>(&result);
    if (info == nullptr) continue;
    ++count;
    auto written = batched ? batched->write(i, std::move(*info)) : write_track(conn, paths[i], std::move(*info));
    if (!written) return written.failure();
  }
  if (batched) {
    if (auto committed = batched->commit(); !committed) return committed.failure();
  }
  return count;
}

}  // namespace

kmp::Result<std::uint64_t> scan_folder_at(const std::string& db_path, const std::string& folder,
                                          const ScanTuning& tuning) {
  const std::vector<std::string> paths = collect_audio_files(folder);
  if (paths.empty()) return std::uint64_t{0};
  keep_read_buffers_in_the_arenas();
  // The previous scan's log may still be being copied; two copies at once
  // would only slow each other.
  db::wait_for_background_finish();
  // Opened before the reads start: when it fails nothing needs reading.
  auto conn = db::open_scanner_connection(db_path);
  if (!conn) return kmp::make_error(conn.error());
  // Copying the log into the database file costs the writer as much as
  // writing it; on a connection of its own it runs alongside. Without it the
  // writer's commits copy, as usual.
  auto checkpoints = db::BackgroundCheckpoints::start(db_path, *conn);
  auto count = write_all(*conn, paths, tuning);
  // Every track is committed: the reply need not wait for the rest of the log
  // to be copied (a few hundred milliseconds after a large first scan), nor
  // for the log to be cut back and the connections closed.
  if (checkpoints) db::BackgroundCheckpoints::finish_in_background(std::move(*checkpoints), std::move(*conn));
  return count;
}

kmp::Result<std::uint64_t> scan_folder(const commands::AppState& state, const std::string& folder) {
  kmp::Result<std::uint64_t> result = kmp::make_error("");
  try {
    result = scan_folder_at(state.db_path, folder);
  } catch (const std::exception& e) {
    result = kmp::make_error(e.what());
  }
  // The reads spread their buffers over the worker threads' malloc arenas;
  // give the freed pages of all of them back rather than keep the scan's peak.
  kmp::malloc::give_back_free_memory();
  return result;
}

}  // namespace scanner
