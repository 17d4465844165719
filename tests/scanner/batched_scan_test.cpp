// The scan's overlapped reads and batched writes against the plain one-track,
// one-statement-at-a-time writes: same database, whatever the batch sizes,
// failed writes and kills.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../db/db_fixture.hpp"
#include "byte_fixtures.hpp"
#include "db/db.hpp"
#include "scanner/scan.hpp"
#include "scanner/track_info.hpp"
#include "scanner/walk.hpp"
#include "scanner/write_track.hpp"
#include "support/base64/base64.hpp"
#include "support/sqlite/faulty_disk.hpp"
#include "support/testing.hpp"

namespace {

namespace fs = std::filesystem;
using dbtest::run_sql;
using kmp::testing::FaultyDisk;
using dbtest::scalar;
using dbtest::scalar_int;
using kmp::testing::TempDir;
using kmp::testing::write_file;
using namespace scanner_test;

std::string cover_bytes(const std::string& name) { return "\x89PNG fake picture " + name; }

// Under every connection, before the scan's layer is made on top of it; it
// passes everything through unless a test tells it otherwise.
const bool kDiskInstalled = FaultyDisk::install();

void write_mp3(const fs::path& path, std::vector<std::string> frames) {
  fs::create_directories(path.parent_path());
  write_file(path, id3v2_tag(frames) + mp3_frames(4));
}

// Albums whose tracks bring covers on some tracks only (all, some, none), a
// compilation whose track artists come from the artist item or the title, a
// title shared by two artists, untagged files, one without an album artist, and
// a file that is not audio. `albums` sets the size.
void make_library(const fs::path& root, int albums) {
  for (int a = 0; a < albums; ++a) {
    const std::string album = "Album " + std::to_string(a % 3 == 2 ? 0 : a);  // some titles repeat
    for (int n = 1; n <= 5; ++n) {
      std::vector<std::string> frames = {id3_text("TIT2", "Song " + std::to_string(a) + "." + std::to_string(n)),
                                         id3_text("TPE1", "Band " + std::to_string(a)),
                                         id3_text("TPE2", "Band " + std::to_string(a)), id3_text("TALB", album),
                                         id3_text("TRCK", std::to_string(n))};
      if (n != 1 || a % 2 == 0) frames.push_back(id3_text("TYER", std::to_string(1990 + a + n)));
      const bool covered = a % 4 == 0 || (a % 4 == 1 && n % 2 == 0) || (a % 4 == 3 && n == 4);
      if (covered) frames.push_back(id3_picture(3, cover_bytes(std::to_string(a) + "." + std::to_string(n))));
      write_mp3(root / ("a" + std::to_string(a)) / (std::to_string(n) + ".mp3"), frames);
    }
  }
  for (int n = 1; n <= 6; ++n) {
    std::vector<std::string> frames = {id3_text("TPE2", "Various Artists"), id3_text("TALB", "Hits")};
    if (n % 3 == 0) {
      frames.push_back(id3_text("TIT2", "Act " + std::to_string(n) + " - Song"));
    } else {
      frames.push_back(id3_text("TIT2", "Hit " + std::to_string(n)));
      frames.push_back(id3_text("TPE1", n % 3 == 1 ? "Solo " + std::to_string(n) : "VA"));
    }
    if (n == 2 || n == 5) frames.push_back(id3_picture(4, cover_bytes("hits" + std::to_string(n))));
    write_mp3(root / "va" / (std::to_string(n) + ".mp3"), frames);
  }
  fs::create_directories(root / "loose");
  write_file(root / "loose" / "untagged.mp3", mp3_frames());
  write_mp3(root / "loose" / "artist only.mp3", {id3_text("TPE1", "Lone"), id3_text("TIT2", "Alone")});
  write_file(root / "loose" / "junk.mp3", "not audio\n");
}

// `albums` albums of two tracks, each track with a cover of `cover_kib` KiB
// (large, so that the log grows by megabytes).
void make_covered_library(const fs::path& root, int albums, std::size_t cover_kib) {
  for (int a = 0; a < albums; ++a) {
    for (int n = 1; n <= 2; ++n) {
      const std::string name = std::to_string(a) + "." + std::to_string(n);
      write_mp3(root / ("c" + std::to_string(a)) / (std::to_string(n) + ".mp3"),
                {id3_text("TIT2", "Song " + name), id3_text("TPE2", "Band " + std::to_string(a)),
                 id3_text("TALB", "Album " + std::to_string(a)),
                 id3_picture(3, cover_bytes(name) + std::string(cover_kib * 1024, static_cast<char>('a' + a % 26)))});
    }
  }
}

// Every table of the library as text, rows in a fixed order, ids and the
// AUTOINCREMENT counters included.
std::string dump(db::Connection& conn) {
  std::string out;
  for (const std::string table : {"artists", "albums", "tracks", "watched_folders", "artist_metadata"}) {
    const std::string columns = scalar(conn, "SELECT group_concat('quote(' || name || ')', ' || ''|'' || ') "
                                       "FROM pragma_table_info('" + table + "')");
    const std::string order = table == "tracks" ? "file_path" : "1";
    out += table + ":\n" +
           scalar(conn, "SELECT coalesce(group_concat(r, char(10)), '') FROM (SELECT " + columns + " AS r FROM " +
                            table + " ORDER BY " + order + ")") +
           "\n";
  }
  out += "sequence:\n" + scalar(conn, "SELECT coalesce(group_concat(name || '=' || seq, ' '), '') FROM "
                                      "(SELECT * FROM sqlite_sequence ORDER BY name)");
  return out;
}

// The library as the page sees it, by names instead of ids: a rescan hands out
// other ids (each stored name it meets again uses one up) but must give this.
std::string library(db::Connection& conn) {
  return scalar(conn, "SELECT group_concat(name, '|') FROM (SELECT name FROM artists ORDER BY name)") + "\n" +
         scalar(conn,
                "SELECT group_concat(r, char(10)) FROM (SELECT quote(al.title) || '|' || quote(ar.name) || '|' || "
                "quote(al.year) || '|' || quote(al.cover_art) AS r FROM albums al LEFT JOIN artists ar "
                "ON ar.id = al.artist_id ORDER BY r)") +
         "\n" +
         scalar(conn,
                "SELECT group_concat(r, char(10)) FROM (SELECT quote(t.file_path) || '|' || quote(t.title) || '|' || "
                "quote(al.title) || '|' || quote(alar.name) || '|' || quote(ar.name) || '|' || "
                "quote(t.track_number) || '|' || quote(t.format) AS r FROM tracks t "
                "LEFT JOIN albums al ON al.id = t.album_id LEFT JOIN artists alar ON alar.id = al.artist_id "
                "LEFT JOIN artists ar ON ar.id = t.artist_id ORDER BY r)");
}

db::Connection connect(const std::string& path) {
  auto conn = db::open_connection(path);
  EXPECT_TRUE(conn.ok()) << conn.error();
  return std::move(conn).value();
}

std::string new_database(const fs::path& dir, const std::string& name, const std::string& setup_sql = "") {
  const std::string path = (dir / name).string();
  EXPECT_TRUE(db::init_database(path).ok());
  if (!setup_sql.empty()) {
    auto conn = connect(path);
    run_sql(conn, setup_sql);
  }
  return path;
}

// The reference: every file read first, then written one statement at a time,
// each committing on its own.
std::uint64_t scan_one_at_a_time(const std::string& db_path, const fs::path& root) {
  auto conn = db::open_scanner_connection(db_path);
  EXPECT_TRUE(conn.ok());
  std::uint64_t count = 0;
  for (auto& [path, result] : scanner::read_tracks_in_parallel(scanner::collect_audio_files(root.string()))) {
    if (auto* info = std::get_if<scanner::TrackInfo>(&result)) {
      (void)scanner::write_track(*conn, path, std::move(*info));
      ++count;
    }
  }
  return count;
}

std::uint64_t scan_batched(const std::string& db_path, const fs::path& root, const scanner::ScanTuning& tuning) {
  auto count = scanner::scan_folder_at(db_path, root.string(), tuning);
  EXPECT_TRUE(count.ok()) << count.error();
  return count.ok() ? count.value() : 0;
}

struct TuningCase {
  const char* name;
  scanner::ScanTuning tuning;
};

// One track per transaction and no read ahead, a few of each, transactions
// ended by age alone, reads held back by the picture budget, and the defaults.
const std::vector<TuningCase> kTunings = {
    {"one by one", {1, 1, std::chrono::milliseconds(1000)}},
    {"small batches", {3, 4, std::chrono::milliseconds(1000)}},
    {"by age", {5, 1000, std::chrono::milliseconds(0)}},
    {"no pictures held ahead", {16, 8, std::chrono::milliseconds(1000), 0}},
    {"defaults", {}},
};

class BatchedScan : public ::testing::Test {
 protected:
  void SetUp() override { make_library(root_, 12); }
  // What a scan of `root` one track at a time stores in a fresh database: the
  // count it replies and the library a batched scan must leave.
  struct Reference {
    std::uint64_t total;
    std::string library;
  };
  Reference reference_library(const fs::path& root) {
    const auto reference = new_database(tmp_.path(), "reference.db");
    const std::uint64_t total = scan_one_at_a_time(reference, root);
    auto ref = connect(reference);
    return {total, library(ref)};
  }
  TempDir tmp_;
  fs::path root_ = tmp_ / "music";
};

TEST_F(BatchedScan, WritesTheDatabaseThatOneStatementAtATimeWrites) {
  const auto reference = new_database(tmp_.path(), "reference.db");
  const std::uint64_t expected = scan_one_at_a_time(reference, root_);
  EXPECT_EQ(expected, 12u * 5 + 6 + 2);
  auto ref = connect(reference);
  const std::string once = dump(ref);
  // Album 1 has covers on its even tracks: the first of them in walk order decides.
  std::string first_cover;
  for (const auto& file : scanner::collect_audio_files((root_ / "a1").string())) {
    const auto n = fs::path(file).stem().string();
    if (first_cover.empty() && std::stoi(n) % 2 == 0) first_cover = cover_bytes("1." + n);
  }
  EXPECT_EQ(scalar(ref, "SELECT cover_art FROM albums WHERE title = 'Album 1'"),
            "data:image/jpeg;base64," + kmp::base64::encode(first_cover));
  EXPECT_EQ(scan_one_at_a_time(reference, root_), expected);  // a rescan: known albums, new track ids
  const std::string twice = dump(ref);

  for (const auto& c : kTunings) {
    SCOPED_TRACE(c.name);
    const auto path = new_database(tmp_.path(), std::string(c.name) + ".db");
    EXPECT_EQ(scan_batched(path, root_, c.tuning), expected);
    auto conn = connect(path);
    EXPECT_EQ(dump(conn), once);
    EXPECT_EQ(scan_batched(path, root_, c.tuning), expected);
    EXPECT_EQ(dump(conn), twice);
  }
}

// Writes that fail on their own, as a busy or refusing database makes them:
// the batched scan must drop exactly what the one-at-a-time scan drops, and a
// failure that takes the whole transaction with it must not take the earlier
// tracks of that transaction.
TEST_F(BatchedScan, FailedWritesLoseWhatTheyLoseOneAtATime) {
  const auto files = scanner::collect_audio_files((root_ / "a0").string());
  ASSERT_EQ(files.size(), 5u);
  // Album a0 brings a cover on every track; the album write of the first one
  // in walk order is refused, so the next one's cover must fill the album.
  const std::string first = fs::path(files[0]).stem().string(), second = fs::path(files[1]).stem().string();
  const std::string first_cover = "data:image/jpeg;base64," + kmp::base64::encode(cover_bytes("0." + first));
  const std::string second_cover = "data:image/jpeg;base64," + kmp::base64::encode(cover_bytes("0." + second));
  const std::string refused_track = (root_ / "a4" / "3.mp3").string();
  struct Case {
    const char* name;
    std::string sql;
  };
  const std::vector<Case> cases = {
      {"album write refused",
       "CREATE TRIGGER refuse BEFORE INSERT ON albums WHEN NEW.cover_art = '" + first_cover +
           "' BEGIN SELECT RAISE(ABORT, 'refused'); END;"},
      {"transaction rolled back by a track write",
       "CREATE TRIGGER refuse BEFORE INSERT ON tracks WHEN NEW.file_path = '" + refused_track +
           "' BEGIN SELECT RAISE(ROLLBACK, 'refused'); END;"},
      {"transaction rolled back by an artist write",
       "CREATE TRIGGER refuse BEFORE INSERT ON artists WHEN NEW.name = 'Band 7' "
       "BEGIN SELECT RAISE(ROLLBACK, 'refused'); END;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reference = new_database(tmp_.path(), std::string(c.name) + " reference.db", c.sql);
    const std::uint64_t expected = scan_one_at_a_time(reference, root_);
    auto ref = connect(reference);
    const std::string want = dump(ref);
    for (const auto& t : kTunings) {
      SCOPED_TRACE(t.name);
      const auto path = new_database(tmp_.path(), std::string(c.name) + " " + t.name + ".db", c.sql);
      EXPECT_EQ(scan_batched(path, root_, t.tuning), expected);
      auto conn = connect(path);
      EXPECT_EQ(dump(conn), want);
    }
  }
  // What the reference itself did, for the first case.
  auto ref = connect((tmp_ / "album write refused reference.db").string());
  EXPECT_EQ(scalar(ref, "SELECT cover_art FROM albums WHERE title = 'Album 0' AND artist_id = "
                        "(SELECT id FROM artists WHERE name = 'Band 0')"),
            second_cover);
  EXPECT_EQ(scalar(ref, "SELECT album_id FROM tracks WHERE file_path = '" + files[0] + "'"), "NULL");
  auto rolled = connect((tmp_ / "transaction rolled back by a track write reference.db").string());
  EXPECT_EQ(scalar_int(rolled, "SELECT count(*) FROM tracks"), static_cast<std::int64_t>(12 * 5 + 6 + 2 - 1));
}

#ifndef KMP_SCAN_CHILD
#error "KMP_SCAN_CHILD names the helper program that scans in a child process"
#endif

// A scan killed at any moment leaves a sound database, and the next scan gives
// the full library: the one a scan from scratch writes, but for ids.
TEST_F(BatchedScan, AKilledScanLeavesASoundDatabaseAndTheNextScanCompletesIt) {
  make_library(tmp_ / "more", 40);  // a longer scan, so that kills land within it
  const fs::path root = tmp_ / "more";
  const auto [total, want] = reference_library(root);

  int partial = 0;
  // Kill once this many tracks are stored (0: as soon as the process runs).
  for (const std::int64_t stored : {0L, 1L, 30L, 90L, 150L, 190L}) {
    SCOPED_TRACE(stored);
    const auto path = new_database(tmp_.path(), "killed" + std::to_string(stored) + ".db");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      execl(KMP_SCAN_CHILD, KMP_SCAN_CHILD, path.c_str(), root.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    auto watcher = connect(path);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (stored > 0 && scalar_int(watcher, "SELECT count(*) FROM tracks") < stored &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    const auto stored_now = scalar_int(watcher, "SELECT count(*) FROM tracks");
    if (stored_now > 0 && stored_now < static_cast<std::int64_t>(total) - 2) ++partial;
    EXPECT_EQ(scalar(watcher, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(scalar(watcher, "PRAGMA foreign_key_check"), "NO ROW");

    EXPECT_EQ(scan_batched(path, root, {}), total);
    EXPECT_EQ(library(watcher), want);
  }
  EXPECT_GE(partial, 3) << "too few kills landed while the scan was writing";
}

// The scan replies once every track is committed and copies the rest of its
// log into the database file afterwards. A process killed right after the
// reply, while that copy runs, keeps the whole library; a copy that runs to
// its end leaves everything in the database file and the log empty.
TEST_F(BatchedScan, TheWholeLibraryIsStoredFromTheReplyOnEvenWhenKilledWhileTheLogIsCopied) {
  // Large covers, so that the log still holds megabytes when the scan replies.
  const fs::path root = tmp_ / "covers";
  make_covered_library(root, 30, 200);
  const auto reference = new_database(tmp_.path(), "reference.db");
  const std::uint64_t total = scan_one_at_a_time(reference, root);
  auto ref = connect(reference);
  const std::string want = dump(ref);

  {
    const auto path = new_database(tmp_.path(), "killed.db");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(out[1], STDOUT_FILENO);
      execl(KMP_SCAN_CHILD, KMP_SCAN_CHILD, path.c_str(), root.c_str(), "hold", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    char line[16] = {};
    const ssize_t got = read(out[0], line, sizeof line - 1);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(out[0]);
    ASSERT_GT(got, 0) << "the child never replied";
    EXPECT_EQ(std::string(line, static_cast<std::size_t>(got)), "replied\n");
    auto conn = connect(path);
    EXPECT_EQ(scalar(conn, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(dump(conn), want);
  }

  const auto path = new_database(tmp_.path(), "finished.db");
  EXPECT_EQ(scan_batched(path, root, {}), total);
  db::wait_for_background_finish();
  const fs::path log = path + "-wal";
  EXPECT_TRUE(!fs::exists(log) || fs::file_size(log) == 0);
  auto conn = connect(path);
  EXPECT_EQ(scalar(conn, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(dump(conn), want);
}

// A disk that fills, or a device that fails, part-way through a scan: the scan
// stops with the database's error instead of reading on and counting tracks it
// cannot store; what it committed stays, sound, and the next scan with room
// gives the whole library.
TEST_F(BatchedScan, AFullDiskOrAFailingDeviceEndsTheScanWithItsError) {
  const fs::path root = tmp_ / "covers";
  make_covered_library(root, 30, 150);
  const auto [total, want] = reference_library(root);

  struct Case {
    const char* name;
    const char* error;
    // Makes the folder hold at most a few megabytes; returns a function that
    // gives the room back, or none when this machine cannot do it.
    std::function<std::function<void()>(const fs::path&)> limit;
  };
  constexpr std::size_t kRoom = 3u << 20;
  const std::vector<Case> cases = {
      // A small file system of its own: writes fail with ENOSPC.
      {"small file system", "database or disk is full",
       [](const fs::path& dir) -> std::function<void()> {
         const std::string options = "size=" + std::to_string(kRoom);
         if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) return nullptr;
         return [dir] { (void)mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT, "size=256m"); };
       }},
      // No file of the process may grow past the limit: writes fail with EFBIG,
      // which the database reports as an I/O error.
      {"file size limit", "disk I/O error",
       [](const fs::path&) -> std::function<void()> {
         signal(SIGXFSZ, SIG_IGN);
         struct rlimit old {};
         if (getrlimit(RLIMIT_FSIZE, &old) != 0) return nullptr;
         struct rlimit small = old;
         small.rlim_cur = kRoom;
         if (setrlimit(RLIMIT_FSIZE, &small) != 0) return nullptr;
         return [old] { setrlimit(RLIMIT_FSIZE, &old); };
       }},
  };
  int ran = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = tmp_ / (std::string("disk ") + c.name);
    fs::create_directories(dir);
    const auto room_again = c.limit(dir);
    if (!room_again) {
      std::printf("skipped \"%s\": this machine cannot limit a folder that way\n", c.name);
      continue;
    }
    ++ran;
    const auto path = new_database(dir, "library.db");
    // Short transactions, so that some commit before the disk fills.
    auto scanned = scanner::scan_folder_at(path, root.string(), {0, 4, std::chrono::milliseconds(20)});
    db::wait_for_background_finish();
    room_again();
    ASSERT_FALSE(scanned.ok()) << "replied " << scanned.value() << " with the disk full";
    EXPECT_EQ(scanned.error(), c.error);
    EXPECT_TRUE(scanned.failure().device_failed);
    {
      auto conn = connect(path);
      EXPECT_EQ(scalar(conn, "PRAGMA integrity_check"), "ok");
      EXPECT_EQ(scalar(conn, "PRAGMA foreign_key_check"), "NO ROW");
      const auto stored = scalar_int(conn, "SELECT count(*) FROM tracks");
      EXPECT_GT(stored, 0) << "the disk filled before the first commit: the case shows too little";
      EXPECT_LT(stored, static_cast<std::int64_t>(total));
    }
    EXPECT_EQ(scan_batched(path, root, {}), total);
    db::wait_for_background_finish();
    auto conn = connect(path);
    EXPECT_EQ(scalar(conn, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(library(conn), want);
    conn = db::Connection();
    if (std::string(c.name) == "small file system") umount2(dir.c_str(), MNT_DETACH);
  }
  EXPECT_GE(ran, 1);
}

// An artist-information save on another connection, as the artist page makes
// one, succeeds while a scan writes.
TEST_F(BatchedScan, ArtistInformationSavesSucceedDuringAScan) {
  make_library(tmp_ / "more", 40);
  const auto path = new_database(tmp_.path(), "library.db");
  std::int64_t artist_id = 0;
  {
    auto conn = connect(path);
    auto id = db::get_or_create_artist(conn, "Band 3");
    ASSERT_TRUE(id.ok());
    artist_id = id.value();
  }
  std::atomic<bool> scanning{true};
  int saves = 0, failures = 0;
  std::string failure;
  std::thread saver([&] {
    auto conn = connect(path);
    while (scanning) {
      auto saved = db::save_artist_metadata(conn, artist_id, "https://example.org/p.jpg", "bio", "summary",
                                            "https://example.org/w", std::nullopt, std::nullopt);
      ++saves;
      if (!saved) ++failures, failure = saved.error();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Small batches and the read window of the program: the save meets the
  // scan's transactions many times.
  EXPECT_EQ(scan_batched(path, tmp_ / "more", {0, 8, std::chrono::milliseconds(20)}), 40u * 5 + 6 + 2);
  scanning = false;
  saver.join();
  EXPECT_GT(saves, 1);
  EXPECT_EQ(failures, 0) << failure;
  auto conn = connect(path);
  EXPECT_EQ(scalar(conn, "SELECT bio FROM artist_metadata WHERE artist_id = " + std::to_string(artist_id)), "bio");
}

// The database file cannot grow for a moment (a nearly full disk whose log,
// being reused, still takes writes) while a reader holds snapshots, as the
// page's reads do, so that the background copies of the log stop short of its
// end: the scan replies with the disk's error or the whole count, the library
// stays sound, and a rescan with room gives the whole library.
TEST_F(BatchedScan, TheDatabaseFileCannotGrowForAMomentWhileAReaderHoldsSnapshots) {
  ASSERT_TRUE(kDiskInstalled);
  const fs::path root = tmp_ / "covers";
  // Small covers and one track per transaction: each copy adds a few pages.
  make_covered_library(root, 40, 8);
  const auto [total, want] = reference_library(root);

  struct Case {
    const char* name;
    int from_growth;  // the database file's growing write at which the moment begins
    std::chrono::milliseconds lasting;
  };
  const std::vector<Case> cases = {
      {"at the first growth, briefly", 1, std::chrono::milliseconds(10)},
      {"at the third growth, a little longer", 3, std::chrono::milliseconds(30)},
      {"at the fifth growth, long", 5, std::chrono::milliseconds(300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = new_database(tmp_.path(), std::string(c.name) + ".db");
    std::atomic<int> growths{0};
    std::atomic<bool> refused{false};
    auto began = std::make_shared<std::atomic<std::int64_t>>(-1);
    FaultyDisk::before_write("/" + std::string(c.name) + ".db", [&, began](std::int64_t offset, int amount,
                                                                           std::int64_t size) {
      if (offset + amount <= size) return SQLITE_OK;
      const auto now = std::chrono::steady_clock::now().time_since_epoch() / std::chrono::milliseconds(1);
      if (++growths == c.from_growth) *began = now;
      if (*began < 0 || now - *began > c.lasting.count()) return SQLITE_OK;
      refused = true;
      return SQLITE_FULL;
    });
    std::atomic<bool> scanning{true};
    std::thread reader([&] {
      auto conn = connect(path);
      while (scanning) {
        run_sql(conn, "BEGIN");
        (void)scalar(conn, "SELECT count(*) FROM tracks");
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        run_sql(conn, "COMMIT");
      }
    });
    auto scanned = scanner::scan_folder_at(path, root.string(), {0, 1, std::chrono::milliseconds(20)});
    db::wait_for_background_finish();
    scanning = false;
    reader.join();
    FaultyDisk::before_write("", nullptr);
    EXPECT_TRUE(refused) << "the database file never failed to grow";
    if (scanned.ok()) {
      EXPECT_EQ(scanned.value(), total);
    } else {
      EXPECT_EQ(scanned.error(), "database or disk is full");
    }
    {
      auto conn = connect(path);
      EXPECT_EQ(scalar(conn, "PRAGMA integrity_check"), "ok");
      if (scanned.ok()) {
        EXPECT_EQ(library(conn), want);
      }
    }
    EXPECT_EQ(scan_batched(path, root, {}), total);
    db::wait_for_background_finish();
    auto conn = connect(path);
    EXPECT_EQ(scalar(conn, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(library(conn), want);
  }
}

}  // namespace
