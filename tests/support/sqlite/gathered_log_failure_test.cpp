// A connection whose log writes are gathered, when writes fail: a rollback
// after pages were spilled, a full disk during a commit or a checkpoint, a
// write the device refuses, a checkpoint that stops short of the log's end. Each time another connection commits between the
// failure and the gathering connection's next call, as an artist-information
// save can during a scan. The files must end as with SQLite's own layer: sound,
// the other connection's commit kept, nothing of the failed one, a log that
// can be emptied; and so must whatever a kill or a power cut at any moment
// would have left.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <cctype>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/sqlite/faulty_disk.hpp"
#include "support/sqlite/sqlite.hpp"
#include "support/sqlite/sqlite_testing.hpp"
#include "support/testing.hpp"

namespace {

namespace fs = std::filesystem;
using kmp::testing::content;
using kmp::testing::FaultyDisk;
using kmp::testing::integrity;
using kmp::testing::open_db;
using kmp::testing::run;
using kmp::testing::TempDir;

// Before anything opens a connection, so that the gathering layer is made on
// top of it.
const bool kDiskInstalled = FaultyDisk::install();

// Twice the layer's buffer and more than the writer's page cache: pages are
// spilled into the log, and the last ones are still gathered when the
// transaction ends. The other connection's commit is as large, so that its
// frames lie where those gathered ones would go.
constexpr const char* kSpill =
    "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 40) "
    "INSERT INTO t(v) SELECT 'failed ' || hex(randomblob(1500)) FROM s";
constexpr const char* kOtherRow = "INSERT INTO t(v) VALUES ('other connection ' || hex(randomblob(60000)))";

class GatheredLogFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kDiskInstalled);
    writer_ = open_db(db_, true);
    // A small page cache makes large transactions spill pages into the log
    // before they commit; no automatic copying keeps everything in the log.
    run(writer_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=16; "
                 "PRAGMA wal_autocheckpoint=0; CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    run(writer_, "INSERT INTO t(v) VALUES ('first'), (hex(randomblob(20000)))");
    // All in the database file: a rollback then finds the pages it reloads
    // there, not in the log, and makes no call on the log before it ends.
    run(writer_, "PRAGMA wal_checkpoint(TRUNCATE)");
    // The other connection keeps the default synchronous level (FULL), as the
    // program's command connections do: its commits are synced.
    other_ = open_db(db_, false);
    FaultyDisk::start_recording();
    committed(true);
  }

  void TearDown() override { FaultyDisk::reset(); }

  // Notes the state a commit that just returned left; `synced` when the
  // commit synced the log (the other connection's), making it and everything
  // before it survive a power cut.
  void committed(bool synced) {
    history_.push_back({FaultyDisk::operations(), content(other_), synced});
    EXPECT_EQ(history_.back().content.find(kFailedHex), std::string::npos) << "a failed transaction's row is stored";
  }

  void writer_commits(const std::string& v) {
    run(writer_, "INSERT INTO t(v) VALUES ('" + v + "')");
    committed(false);
  }

  void other_commits() {
    run(other_, kOtherRow);
    committed(true);
  }

  // A statement of the writer that the layer fails: the failure is reported,
  // and any transaction it left open is ended.
  void writer_fails(const std::string& sql, const std::string& expected_error) {
    auto failed = kmp::sqlite::exec(writer_, sql);
    ASSERT_FALSE(failed.ok()) << sql;
    EXPECT_EQ(failed.error(), expected_error);
    EXPECT_TRUE(failed.failure().device_failed);
    FaultyDisk::set_full(false);
    if (kmp::sqlite::in_transaction(writer_)) run(writer_, "ROLLBACK");
  }

  // The writer's next calls: a read, then a commit.
  void writer_goes_on() {
    EXPECT_EQ(content(writer_), history_.back().content);
    writer_commits("writer again");
  }

  // Each moment's kill and power cut leave a sound database holding a state
  // that was committed, at least the last one that was sure to be there.
  void expect_every_moment_recoverable() {
    const std::uint64_t total = FaultyDisk::operations();
    std::vector<std::uint64_t> cuts;
    const std::uint64_t step = std::max<std::uint64_t>(1, total / 200);
    for (std::uint64_t cut = 0; cut < total; cut += step) cuts.push_back(cut);
    cuts.push_back(total);
    for (const Committed& c : history_) cuts.push_back(c.operations);  // right after each commit
    for (const std::uint64_t cut : cuts) {
      for (const auto loss : {FaultyDisk::Loss::kill, FaultyDisk::Loss::power}) {
        SCOPED_TRACE(std::string(loss == FaultyDisk::Loss::kill ? "kill" : "power cut") + " after operation " +
                     std::to_string(cut) + " of " + std::to_string(total));
        std::size_t required = 0;
        for (std::size_t i = 0; i < history_.size(); ++i) {
          if (history_[i].operations <= cut && (loss == FaultyDisk::Loss::kill || history_[i].synced)) required = i;
        }
        const fs::path where = tmp_ / "image";
        FaultyDisk::write_image(FaultyDisk::image(cut, loss), where);
        auto conn = open_db(where / "t.db", false);
        ASSERT_EQ(integrity(conn), "ok");
        const std::string found = content(conn);
        const auto at = std::find_if(history_.begin(), history_.end(), [&](const auto& h) { return h.content == found; });
        ASSERT_NE(at, history_.end()) << "a state never committed: " << found.substr(0, 300);
        EXPECT_GE(static_cast<std::size_t>(at - history_.begin()), required) << "a commit that had returned is lost";
      }
    }
  }

  // The three numbers of a checkpoint (busy, frames in the log, frames
  // copied), or its error.
  static std::string checkpoint(kmp::sqlite::Connection& conn, const std::string& mode) {
    auto stmt = kmp::sqlite::prepare(conn, "PRAGMA wal_checkpoint(" + mode + ")");
    if (!stmt.ok()) return stmt.error();
    auto row = stmt->step();
    if (!row.ok()) return row.error();
    std::string numbers;
    for (int i = 0; i < 3; ++i) numbers += (i ? " " : "") + std::to_string(stmt->read_int(i).value());
    return numbers;
  }

  // Now: every connection sees the last commit, the files are sound, and the
  // log can be emptied into the database file, which then holds it alone.
  void expect_sound_and_complete() {
    const std::string want = history_.back().content;
    EXPECT_NE(want.find(kOtherHex), std::string::npos) << "the other connection's commit is missing";
    EXPECT_EQ(content(writer_), want);
    EXPECT_EQ(content(other_), want);
    expect_every_moment_recoverable();
    auto fresh = open_db(db_, false);
    EXPECT_EQ(integrity(fresh), "ok");
    EXPECT_EQ(content(fresh), want);
    EXPECT_EQ(checkpoint(fresh, "TRUNCATE"), "0 0 0");
    EXPECT_EQ(fs::file_size(db_.string() + "-wal"), 0u);
    const fs::path alone = tmp_ / "alone";
    fs::create_directories(alone);
    fs::copy_file(db_, alone / "t.db");
    auto file_only = open_db(alone / "t.db", false);
    EXPECT_EQ(integrity(file_only), "ok");
    EXPECT_EQ(content(file_only), want);
  }

  struct Committed {
    std::uint64_t operations;  // made by the time the commit returned
    std::string content;
    bool synced;
  };
  // The first bytes of a row, as content() shows them: hex('other co') and
  // hex('failed '), which every row of a failing transaction starts with.
  static constexpr const char* kOtherHex = "6F7468657220636F";
  static constexpr const char* kFailedHex = "6661696C656420";

  TempDir tmp_;
  fs::path db_ = tmp_ / "t.db";
  kmp::sqlite::Connection writer_, other_;
  std::vector<Committed> history_;
};

TEST_F(GatheredLogFailures, RollbackAfterASpill) {
  run(writer_, std::string("BEGIN; ") + kSpill + "; ROLLBACK");
  other_commits();
  writer_goes_on();
  expect_sound_and_complete();
}

TEST_F(GatheredLogFailures, RollbackAfterASpillThenACheckpoint) {
  run(writer_, std::string("BEGIN; ") + kSpill + "; ROLLBACK");
  other_commits();
  writer_goes_on();
  run(other_, "PRAGMA wal_checkpoint(PASSIVE)");
  other_commits();
  run(writer_, "PRAGMA wal_checkpoint(PASSIVE)");
  expect_sound_and_complete();
}

TEST_F(GatheredLogFailures, FullDiskDuringACommit) {
  run(writer_, std::string("BEGIN; ") + kSpill);
  FaultyDisk::set_full(true);
  writer_fails("COMMIT", "database or disk is full");
  other_commits();
  writer_goes_on();
  expect_sound_and_complete();
}

TEST_F(GatheredLogFailures, FullDiskWhileSpilling) {
  FaultyDisk::set_full(true);
  // The first write that fails is the one of the spilled frames before a
  // page is read back: an I/O error, so that the whole transaction ends.
  writer_fails(std::string("BEGIN; ") + kSpill + "; COMMIT", "disk I/O error");
  other_commits();
  writer_goes_on();
  expect_sound_and_complete();
}

TEST_F(GatheredLogFailures, ACommitPageRefusedOnce) {
  // The page of a one-frame commit is the only write of exactly one page: its
  // header went out in a write of its own.
  FaultyDisk::refuse_next_write("-wal", 4096, SQLITE_IOERR_WRITE);
  writer_fails("BEGIN; INSERT INTO t(v) VALUES ('failed commit'); COMMIT", "disk I/O error");
  other_commits();
  writer_goes_on();
  expect_sound_and_complete();
}

TEST_F(GatheredLogFailures, ACheckpointOnAFullDiskThenRoomAgain) {
  for (int i = 0; i < 5; ++i) {
    run(writer_, "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 60) "
                 "INSERT INTO t(v) SELECT hex(randomblob(1500)) FROM s");
    committed(false);
  }
  // Copying the log into the database file needs the file to grow.
  FaultyDisk::set_full(true);
  auto copied = kmp::sqlite::exec(writer_, "PRAGMA wal_checkpoint(PASSIVE)");
  EXPECT_FALSE(copied.ok());
  EXPECT_EQ(copied.error(), "database or disk is full");
  // Closing tries the copy again, fails the same way, and still lets go of
  // its locks and its shared memory.
  writer_ = kmp::sqlite::Connection();
  FaultyDisk::set_full(false);
  other_commits();
  writer_ = open_db(db_, true);
  run(writer_, "PRAGMA synchronous=NORMAL; PRAGMA cache_size=16; PRAGMA wal_autocheckpoint=0");
  writer_goes_on();
  expect_sound_and_complete();
}

// A statement that reads the log while the transaction's spilled frames are
// still gathered, on a full disk: writing them out before the read fails.
// Those frames are lost, and the engine counts them as written, so the
// transaction must not commit them: whatever the caller does next, the
// library ends holding exactly what its successful calls committed.
struct ReadOnAFullDiskCase {
  const char* name;
  int rows;
  int row_bytes;  // more than a page's room puts a row on overflow pages
};

void PrintTo(const ReadOnAFullDiskCase& c, std::ostream* out) { *out << c.name; }

class ReadOnAFullDisk : public GatheredLogFailures, public ::testing::WithParamInterface<ReadOnAFullDiskCase> {};

const ReadOnAFullDiskCase kReadsOnAFullDisk[] = {
    {"small rows", 2000, 100},
    {"rows on overflow pages", 12, 30000},
};

TEST_P(ReadOnAFullDisk, TheTransactionCommitsWholeOrNotAtAll) {
  const ReadOnAFullDiskCase& c = GetParam();
  // The transaction's rows are the same every time, so what it would commit
  // can be made apart, on a copy of the library through SQLite's own layer.
  const std::string rows = "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < " +
                           std::to_string(c.rows) + ") INSERT INTO t(v) SELECT printf('txn %05d %.*c', n, " +
                           std::to_string(c.row_bytes) + ", 'x') FROM s";
  const std::string more = "INSERT INTO t(v) VALUES ('txn goes on')";
  const std::string before = history_.back().content;
  auto made_apart = [&](const std::vector<std::string>& statements) {
    const fs::path apart = tmp_ / ("apart" + std::to_string(statements.size()) + ".db");
    run(other_, "VACUUM INTO '" + apart.string() + "'");
    auto conn = open_db(apart, false);
    for (const std::string& sql : statements) run(conn, sql);
    return content(conn);
  };
  const std::string whole = made_apart({rows, more});
  const std::string more_alone = made_apart({more});

  run(writer_, "BEGIN; " + rows);
  FaultyDisk::set_full(true);
  // Read whole before it writes (it reads the table it adds to), and it may
  // fail part-way, so the engine gives it a statement journal of its own.
  auto failed = kmp::sqlite::exec(writer_, "INSERT INTO t(id, v) SELECT -id, 'copy ' || v FROM t");
  FaultyDisk::set_full(false);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.failure().device_failed);
  const bool ended = !kmp::sqlite::in_transaction(writer_);

  // A caller that goes on as though the statement alone had failed.
  const bool went_on = kmp::sqlite::exec(writer_, more).ok();
  const bool commit = kmp::sqlite::exec(writer_, "COMMIT").ok();
  if (kmp::sqlite::in_transaction(writer_)) run(writer_, "ROLLBACK");
  const std::string want = ended ? (went_on ? more_alone : before) : (commit ? whole : before);
  for (auto* conn : {&writer_, &other_}) {
    EXPECT_EQ(integrity(*conn), "ok");
    const std::string found = content(*conn);
    EXPECT_TRUE(found == want) << "found " << found.substr(0, 200) << "\nwant " << want.substr(0, 200);
  }
  if (want != before) committed(false);

  other_commits();
  writer_goes_on();
  expect_sound_and_complete();
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadOnAFullDisk, ::testing::ValuesIn(kReadsOnAFullDisk), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.name; *p != '\0'; ++p) {
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  }
  return name;
});

// A checkpoint of the gathering connection that stops short of the log's end,
// because a reader holds an older snapshot (as the page's reads do during a
// scan) while the log goes on past it. The engine tells readers how far the
// log is copied before it releases any lock: the pages it counts as copied
// must be in the database file by then, and a write it cannot make must fail
// the checkpoint. Each case meddles with the database file's writes up to the
// end of the copy (`copy_ends`: the held snapshot's size), where the last of
// them goes.
struct ShortCheckpointCase {
  const char* name;
  // "" when the checkpoint succeeds, else its error.
  const char* error;
  // Whether a connection begins during the copy and reads what `seen` holds.
  bool reads_during_copy;
  std::function<FaultyDisk::WriteHook(std::int64_t copy_ends, const fs::path& db, std::string& seen)> hook;
};

void PrintTo(const ShortCheckpointCase& c, std::ostream* out) { *out << c.name; }

// The first column of the statement's first row as a number (-1 on failure).
std::int64_t number(kmp::sqlite::Connection& conn, const std::string& sql) {
  auto stmt = kmp::sqlite::prepare(conn, sql);
  if (!stmt.ok()) return -1;
  auto row = stmt->step();
  if (!row.ok() || !*row) return -1;
  auto value = stmt->read_int(0);
  return value.ok() ? *value : -1;
}

class CheckpointStoppingShort : public GatheredLogFailures, public ::testing::WithParamInterface<ShortCheckpointCase> {};

const ShortCheckpointCase kShortCheckpoints[] = {
    {"no fault", "", false, [](std::int64_t, const fs::path&, std::string&) { return FaultyDisk::WriteHook(); }},
    // A disk with room for all but the copy's last page; the log's writes
    // still go through, as those of a log being reused need no room.
    {"the database file cannot grow at the last write of the copy", "database or disk is full", false,
     [](std::int64_t copy_ends, const fs::path&, std::string&) -> FaultyDisk::WriteHook {
       return [copy_ends](std::int64_t offset, int amount, std::int64_t size) {
         return offset + amount > std::max(size, copy_ends - 1) ? SQLITE_FULL : SQLITE_OK;
       };
     }},
    // A write held up under load: a connection that begins meanwhile reads
    // the whole database.
    {"a new reader begins while the last write of the copy waits", "", true,
     [](std::int64_t copy_ends, const fs::path& db, std::string& seen) -> FaultyDisk::WriteHook {
       return [copy_ends, db, &seen](std::int64_t offset, int amount, std::int64_t) {
         if (offset + amount == copy_ends && seen.empty()) {
           std::thread([&] {
             auto reader = open_db(db, false);
             seen = kmp::testing::integrity(reader) + " " + content(reader);
           }).join();
         }
         return SQLITE_OK;
       };
     }},
};

TEST_P(CheckpointStoppingShort, CopiesEveryPageItCountsOrFails) {
  const ShortCheckpointCase& c = GetParam();
  run(writer_, "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 40) "
               "INSERT INTO t(v) SELECT 'held ' || hex(randomblob(2000)) FROM s");
  committed(false);
  auto holder = open_db(db_, false);
  run(holder, "BEGIN");
  const std::string held = content(holder);
  const std::int64_t copy_ends = number(holder, "PRAGMA page_count") * number(holder, "PRAGMA page_size");
  // Past the snapshot: pages of the first commit changed again, and more,
  // leaving the first commit's last page (a row of its own, the last) as it
  // is, so that the copy still ends there.
  run(writer_, "BEGIN; UPDATE t SET v = 'later ' || id WHERE id % 3 = 0 AND id < 30; "
               "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 20) "
               "INSERT INTO t(id, v) SELECT -n, 'later ' || hex(randomblob(2000)) FROM s; COMMIT");
  committed(false);

  std::string seen;
  FaultyDisk::before_write("t.db", c.hook(copy_ends, db_, seen));
  const std::string copied = checkpoint(writer_, "PASSIVE");
  FaultyDisk::before_write("t.db", nullptr);
  if (*c.error != '\0') {
    EXPECT_EQ(copied, c.error);
  } else {
    // Busy, frames in the log, frames copied: fewer than the log holds.
    std::istringstream numbers(copied);
    std::int64_t busy = -1, frames = 0, done = 0;
    ASSERT_TRUE(numbers >> busy >> frames >> done) << copied;
    EXPECT_EQ(busy, 0);
    EXPECT_GT(done, 0);
    EXPECT_LT(done, frames) << "the checkpoint did not stop short";
  }
  if (c.reads_during_copy) {
    EXPECT_EQ(seen, "ok " + history_.back().content);
  }

  EXPECT_EQ(content(holder), held);
  run(holder, "COMMIT");
  EXPECT_EQ(content(holder), history_.back().content);
  EXPECT_EQ(integrity(holder), "ok");
  other_commits();
  writer_goes_on();
  holder = kmp::sqlite::Connection();
  expect_sound_and_complete();
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckpointStoppingShort, ::testing::ValuesIn(kShortCheckpoints),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p != '\0'; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

}  // namespace
