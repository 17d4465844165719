// A connection whose log writes are gathered: what it commits is in the files,
// readable by another connection and recoverable from a copy of the files, at
// the moment the commit returns, whatever the transaction wrote in between.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/sqlite/sqlite.hpp"
#include "support/sqlite/sqlite_testing.hpp"
#include "support/testing.hpp"

namespace {

namespace fs = std::filesystem;
using kmp::testing::TempDir;

using kmp::testing::content;
using kmp::testing::open_db;
using kmp::testing::run;

// What a crash right now would leave: the database file and its log, copied
// while the connections stay open, opened afresh (the engine then recovers
// the log, checking every frame's checksum).
std::string recovered(const fs::path& db, const fs::path& where) {
  fs::remove_all(where);
  fs::create_directories(where);
  fs::copy_file(db, where / "copy.db");
  fs::copy_file(db.string() + "-wal", where / "copy.db-wal");
  auto conn = open_db(where / "copy.db", false);
  EXPECT_EQ(kmp::testing::integrity(conn), "ok");
  return content(conn);
}

class GatheredLog : public ::testing::Test {
 protected:
  void SetUp() override {
    writer_ = open_db(db_, true);
    // A small page cache makes large transactions spill pages into the log
    // before they commit; no automatic copying keeps everything in the log.
    run(writer_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=16; "
                  "PRAGMA wal_autocheckpoint=0; CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    reader_ = open_db(db_, false);
  }

  // The files are looked at before the writer does anything else: any call on
  // its log would write out what it holds.
  void expect_everywhere(const std::optional<std::string>& expected = std::nullopt) {
    const std::string after_crash = recovered(db_, tmp_ / "crash");
    const std::string seen = content(reader_);
    const std::string want = expected ? *expected : content(writer_);
    EXPECT_EQ(after_crash, want);
    EXPECT_EQ(seen, want);
    EXPECT_EQ(content(writer_), want);
  }

  TempDir tmp_;
  fs::path db_ = tmp_ / "t.db";
  kmp::sqlite::Connection writer_, reader_;
};

TEST_F(GatheredLog, EveryCommitIsInTheFilesWhenItReturns) {
  const std::vector<std::pair<const char*, std::string>> transactions = {
      {"one small row", "INSERT INTO t(v) VALUES ('small')"},
      {"a row over many pages", "INSERT INTO t(v) VALUES (hex(randomblob(150000)))"},
      {"more than the cache holds", "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 400) INSERT INTO t(v) SELECT hex(randomblob(3000)) FROM s"},
      // Pages spilled into the log early in the transaction are written again
      // in place, and the frames after them get new checksums at the commit.
      {"spilled pages changed again",
       "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 300) INSERT INTO t(v) SELECT hex(randomblob(2000)) FROM s; "
       "UPDATE t SET v = 'changed ' || id WHERE id % 7 = 0; DELETE FROM t WHERE id % 11 = 0"},
      {"several commits in a row", "INSERT INTO t(v) VALUES ('a'); INSERT INTO t(v) VALUES (hex(randomblob(70000)))"},
  };
  for (const auto& [name, sql] : transactions) {
    SCOPED_TRACE(name);
    const bool several = std::string(name).find("several") != std::string::npos;
    run(writer_, several ? sql : "BEGIN; " + sql + "; COMMIT");
    expect_everywhere();
  }
  // A transaction rolled back after spilling leaves nothing behind.
  const std::string before = content(reader_);
  run(writer_, "BEGIN; WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 400) INSERT INTO t(v) SELECT hex(randomblob(3000)) FROM s; ROLLBACK");
  expect_everywhere(before);
  // A checkpoint through the layer copies every page into the database file
  // before it empties the log: the file alone then holds the table.
  run(writer_, "PRAGMA wal_checkpoint(TRUNCATE)");
  EXPECT_EQ(fs::file_size(db_.string() + "-wal"), 0u);
  expect_everywhere(before);
}

// A write that the file system refuses fails the commit, and the connection
// goes on once writes succeed again.
TEST_F(GatheredLog, ARefusedWriteFailsTheCommit) {
  run(writer_, "INSERT INTO t(v) VALUES ('kept')");
  const std::string before = content(reader_);
  // Files may not grow past their current size (the log's first frames are
  // there already): the next large commit cannot be written.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = static_cast<rlim_t>(fs::file_size(db_.string() + "-wal") + 8192);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto refused = kmp::sqlite::exec(writer_, "BEGIN; INSERT INTO t(v) VALUES (hex(randomblob(200000))); COMMIT");
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  EXPECT_FALSE(refused.ok());
  if (kmp::sqlite::in_transaction(writer_)) run(writer_, "ROLLBACK");
  expect_everywhere(before);
  run(writer_, "INSERT INTO t(v) VALUES (hex(randomblob(200000)))");
  expect_everywhere();
  EXPECT_NE(content(reader_), before);
}

}  // namespace
