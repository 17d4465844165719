// Schema creation, connection settings, open failures, foreign keys, busy wait.

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "db_fixture.hpp"

namespace {

using dbtest::run_sql;
using dbtest::scalar;
using dbtest::take;

// Uses the shared DbTest fixture unchanged, so each test gets a database already initialised at
// path and an open command connection conn.
class db_schema : public dbtest::DbTest {};

// Rowid order in sqlite_master follows creation order, so this pins the order in which
// init_database creates its objects; the name filter drops SQLite's own objects such as automatic
// indexes.
TEST_F(db_schema, CreatesTablesAndIndexesInOrder) {
  EXPECT_EQ(scalar(conn,
                   "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master "
                   "WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid)"),
            "watched_folders artists albums tracks idx_tracks_artist idx_tracks_album idx_albums_artist "
            "app_settings artist_metadata");
}

TEST_F(db_schema, ColumnsConstraintsAndForeignKeys) {
  struct Expected {
    const char* table;
    const char* columns;  // name type notnull default pk
    const char* unique;   // columns of each UNIQUE constraint
    const char* foreign;  // from -> table.to action
  };
  // In column specs a dash means no default, so "duration_secs REAL 1 0 0" reads NOT NULL with
  // default 0, and a 1 in the last place marks the primary key; an empty unique or foreign string
  // means the table has none.
  const Expected tables[] = {
      {"watched_folders", "id INTEGER 0 - 1, path TEXT 1 - 0", "path", ""},
      {"artists", "id INTEGER 0 - 1, name TEXT 1 - 0", "name", ""},
      {"albums", "id INTEGER 0 - 1, title TEXT 1 - 0, artist_id INTEGER 0 - 0, year INTEGER 0 - 0, cover_art TEXT 0 - 0",
       "title+artist_id", "artist_id->artists.id SET NULL"},
      {"tracks",
       "id INTEGER 0 - 1, title TEXT 1 - 0, album_id INTEGER 0 - 0, artist_id INTEGER 0 - 0, "
       "track_number INTEGER 0 - 0, duration_secs REAL 1 0 0, file_path TEXT 1 - 0, format TEXT 0 - 0, "
       "sample_rate INTEGER 0 - 0, bit_depth INTEGER 0 - 0",
       "file_path", "album_id->albums.id SET NULL, artist_id->artists.id SET NULL"},
      {"app_settings", "key TEXT 0 - 1, value TEXT 0 - 0", "", ""},
      {"artist_metadata",
       "artist_id INTEGER 0 - 1, image_url TEXT 0 - 0, bio TEXT 0 - 0, summary TEXT 0 - 0, url TEXT 0 - 0, "
       "listeners INTEGER 0 - 0, playcount INTEGER 0 - 0, fetched_at INTEGER 0 - 0",
       "", "artist_id->artists.id CASCADE"},
  };
  for (const auto& t : tables) {
    SCOPED_TRACE(t.table);
    std::string table = t.table;
    // notnull is quoted because NOTNULL is an SQL keyword; ifnull turns a missing default into the
    // dash used in the expected strings.
    EXPECT_EQ(scalar(conn, "SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || "
                           "ifnull(dflt_value, '-') || ' ' || pk, ', ') FROM pragma_table_info('" + table + "')"),
              t.columns);
    // Origin 'u' keeps only indexes made by UNIQUE constraints, not the primary key or CREATE
    // INDEX; columns are joined with '+', and the outer ifnull gives '' for a table with none,
    // since group_concat over no rows is NULL.
    EXPECT_EQ(scalar(conn, "SELECT ifnull(group_concat(cols, ', '), '') FROM (SELECT (SELECT group_concat(name, '+') "
                           "FROM pragma_index_info(il.name)) AS cols FROM pragma_index_list('" + table +
                               "') il WHERE il.origin = 'u' ORDER BY il.name)"),
              t.unique);
    // from, table and to are quoted as SQL keywords; on_delete carries the action, e.g. SET NULL
    // or CASCADE, and rows are sorted by the referencing column.
    EXPECT_EQ(scalar(conn, "SELECT ifnull(group_concat(f, ', '), '') FROM (SELECT \"from\" || '->' || \"table\" || "
                           "'.' || \"to\" || ' ' || on_delete AS f FROM pragma_foreign_key_list('" + table +
                               "') ORDER BY \"from\")"),
              t.foreign);
  }
  EXPECT_EQ(scalar(conn, "SELECT group_concat(i, ', ') FROM (SELECT m.name || ' ' || m.tbl_name || '(' || "
                         "(SELECT group_concat(name) FROM pragma_index_info(m.name)) || ') ' || "
                         "(SELECT \"unique\" FROM pragma_index_list(m.tbl_name) WHERE name = m.name) AS i "
                         "FROM sqlite_master m WHERE m.type = 'index' AND m.name LIKE 'idx_%' ORDER BY m.name)"),
            "idx_albums_artist albums(artist_id) 0, idx_tracks_album tracks(album_id) 0, "
            "idx_tracks_artist tracks(artist_id) 0");
}

// After b (id 2) is deleted the largest id left is 1, yet c gets 3, so a deleted id is not handed
// out again. Two ('Same', NULL) albums both insert because UNIQUE treats each NULL as different.
TEST_F(db_schema, IdsAreNeverReusedAndAlbumUniquenessTreatsNullArtistsAsDistinct) {
  run_sql(conn, "INSERT INTO artists (name) VALUES ('a'), ('b'); DELETE FROM artists WHERE name = 'b';"
             "INSERT INTO artists (name) VALUES ('c');"
             "INSERT INTO albums (title) VALUES ('Same'), ('Same');"
             "INSERT INTO albums (title, artist_id) VALUES ('Same', 1);");
  EXPECT_EQ(scalar(conn, "SELECT id FROM artists WHERE name = 'c'"), "3");
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM albums WHERE title = 'Same'"), "3");
  // Called through sqlite3_exec directly because run_sql would fail the test on this expected
  // error; this second ('Same', 1) collides with the first.
  EXPECT_NE(sqlite3_exec(conn.get(), "INSERT INTO albums (title, artist_id) VALUES ('Same', 1)", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  EXPECT_EQ(std::string(sqlite3_errmsg(conn.get())), "UNIQUE constraint failed: albums.title, albums.artist_id");
}

// A second init_database on a populated file leaves every stored CREATE statement and row as they
// were; WAL is read on a new connection since the mode is recorded in the file, and app_settings
// stays empty.
TEST_F(db_schema, InitAgainChangesNothingAndKeepsWal) {
  run_sql(conn, "INSERT INTO artists (name) VALUES ('kept')");
  std::string schema_before = scalar(conn, "SELECT group_concat(sql, ';') FROM sqlite_master");
  dbtest::ok(db::init_database(path));
  auto fresh = open();
  EXPECT_EQ(scalar(fresh, "SELECT group_concat(sql, ';') FROM sqlite_master"), schema_before);
  EXPECT_EQ(scalar(fresh, "SELECT name FROM artists"), "kept");
  EXPECT_EQ(scalar(fresh, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(fresh, "SELECT count(*) FROM app_settings"), "0");
}

// A plain TEST, not the fixture, because the file must hold a different artists table before
// init_database runs; init keeps its extra origin column and still adds missing tables such as
// artist_metadata.
TEST(db_init, KeepsTablesOfAnotherShapeAsTheyAre) {
  kmp::testing::TempDir dir;
  std::string path = (dir / "old.db").string();
  {
    auto conn = take(db::open_connection(path));
    run_sql(conn, "CREATE TABLE artists (id INTEGER PRIMARY KEY, name TEXT, origin TEXT)");
  }
  dbtest::ok(db::init_database(path));
  auto conn = take(db::open_connection(path));
  EXPECT_EQ(scalar(conn, "SELECT group_concat(name) FROM pragma_table_info('artists')"), "id,name,origin");
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM sqlite_master WHERE name = 'artist_metadata'"), "1");
}

// Each case drives one entry point at a bad path and checks the exact error text: a non-database
// file, a path under a missing folder, a folder itself, and a path with an embedded NUL.
TEST(db_open, FailuresGiveTheirTexts) {
  kmp::testing::TempDir dir;
  const std::string not_db = (dir / "notes.txt").string();
  // 4096 bytes of 'x' give a file whose header is not a database header.
  kmp::testing::write_file(not_db, std::string(4096, 'x'));
  const std::string missing_folder = (dir / "missing" / "music_library.db").string();
  const std::string folder = dir.path().string();
  // Built with an explicit length so the NUL stays inside the string; its index is folder.size() +
  // 2, after the '/' and 'a', so for a 6-character folder the NUL sits at position 8.
  const std::string with_nul = folder + "/a" + std::string(1, '\0') + "b.db";
  const std::string nul_text =
      "nul byte found in provided data at position: " + std::to_string(folder.size() + 2);

  struct Case {
    const char* name;
    std::function<kmp::Result<void>()> run;
    std::string expected;
  };
  // Fails with whichever step errors first, so the case passes whether the foreign file is
  // rejected at open or at the first read.
  auto first_query = [](const std::string& p) -> kmp::Result<void> {
    auto conn = db::open_connection(p);
    if (!conn) return kmp::make_error(conn.error());
    auto artists = db::get_artists(*conn);
    if (!artists) return kmp::make_error(artists.error());
    return {};
  };
  auto open_only = [](const std::string& p) -> kmp::Result<void> {
    auto conn = db::open_connection(p);
    if (!conn) return kmp::make_error(conn.error());
    return {};
  };
  auto scanner_open = [](const std::string& p) -> kmp::Result<void> {
    auto conn = db::open_scanner_connection(p);
    if (!conn) return kmp::make_error(conn.error());
    return {};
  };
  const Case cases[] = {
      {"init on a foreign file", [&] { return db::init_database(not_db); }, "file is not a database"},
      {"query on a foreign file", [&] { return first_query(not_db); }, "file is not a database"},
      {"scanner connection on a foreign file", [&] { return scanner_open(not_db); }, "file is not a database"},
      {"init in a missing folder", [&] { return db::init_database(missing_folder); },
       "unable to open database file: " + missing_folder},
      {"open in a missing folder", [&] { return open_only(missing_folder); },
       "unable to open database file: " + missing_folder},
      {"open a folder", [&] { return open_only(folder); }, "unable to open database file: " + folder},
      {"init with a NUL", [&] { return db::init_database(with_nul); }, nul_text},
      {"open with a NUL", [&] { return open_only(with_nul); }, nul_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = c.run();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.expected);
  }
  // The NUL is refused before any file is made from the part ahead of it.
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  EXPECT_EQ(kmp::testing::read_file(not_db), std::string(4096, 'x'));
}

// Both openers give foreign keys on, a 5000 ms busy timeout and WAL; they differ only in
// synchronous.
TEST_F(db_schema, ConnectionSettingsPerOpener) {
  struct Case {
    const char* name;
    std::function<kmp::Result<db::Connection>(const std::string&)> open;
    const char* synchronous;  // 2 = FULL (engine default), 1 = NORMAL
  };
  const Case cases[] = {
      {"command connection", db::open_connection, "2"},
      {"scanner connection", db::open_scanner_connection, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = take(c.open(path));
    EXPECT_EQ(scalar(opened, "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(scalar(opened, "PRAGMA busy_timeout"), "5000");
    EXPECT_EQ(scalar(opened, "PRAGMA synchronous"), c.synchronous);
    EXPECT_EQ(scalar(opened, "PRAGMA journal_mode"), "wal");
    // Extended result codes: the failure names the foreign key, not just a constraint.
    EXPECT_NE(sqlite3_exec(opened.get(), "INSERT INTO tracks (title, file_path, album_id) VALUES ('t', '/x', 999)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_errcode(opened.get()), SQLITE_CONSTRAINT_FOREIGNKEY);
  }
}

// Exercises the declared delete actions through the library's writes: deleting the artist removes
// its metadata (CASCADE) and nulls artist_id on albums and tracks (SET NULL) while tracks keep
// their album; deleting albums then nulls tracks.album_id.
TEST_F(db_schema, ForeignKeysAreEnforced) {
  // Album 999 does not exist, so foreign key enforcement is what refuses this insert.
  db::NewTrack track{.title = "t", .album_id = 999, .file_path = "/music/t.mp3"};
  auto inserted = db::insert_track(conn, track);
  ASSERT_FALSE(inserted.ok());
  EXPECT_EQ(inserted.error(), "FOREIGN KEY constraint failed");

  std::int64_t artist = take(db::get_or_create_artist(conn, "Gone"));
  std::int64_t album = take(db::get_or_create_album(conn, "Record", artist, 2000, std::nullopt));
  dbtest::ok(db::insert_track(conn, {.title = "t", .album_id = album, .artist_id = artist, .file_path = "/m/t.mp3"}));
  dbtest::ok(db::save_artist_metadata(conn, artist, "https://img", std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt));
  run_sql(conn, "DELETE FROM artists WHERE id = " + std::to_string(artist));
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM artist_metadata"), "0");
  EXPECT_EQ(scalar(conn, "SELECT ifnull(artist_id, 'NULL') FROM albums"), "NULL");
  EXPECT_EQ(scalar(conn, "SELECT ifnull(artist_id, 'NULL') || ' ' || album_id FROM tracks"),
            "NULL " + std::to_string(album));
  run_sql(conn, "DELETE FROM albums");
  EXPECT_EQ(scalar(conn, "SELECT ifnull(album_id, 'NULL') FROM tracks"), "NULL");
}

// Another connection holds the write lock for `hold`; a write through a command
// connection waits for it up to the busy timeout.
kmp::Result<std::int64_t> write_while_locked(const std::string& path, std::chrono::milliseconds hold) {
  // The holder has its own connection, so its lock blocks the writer opened below.
  auto holder = take(db::open_connection(path));
  run_sql(holder, "BEGIN IMMEDIATE");
  // The thread ends the transaction after hold; it borrows holder by reference, so it has to
  // finish before holder goes out of scope.
  std::thread release([&holder, hold] {
    std::this_thread::sleep_for(hold);
    sqlite3_exec(holder.get(), "COMMIT", nullptr, nullptr, nullptr);
  });
  auto writer = take(db::open_connection(path));
  // Waiting is not yet an artist, so this call has to write and blocks on the lock until COMMIT or
  // the busy timeout.
  auto result = db::get_or_create_artist(writer, "Waiting");
  release.join();
  return result;
}

TEST_F(db_schema, WriterWaitsForALockReleasedWithinTheBusyTimeout) {
  // 1000 ms is well inside the 5000 ms busy timeout, so the write goes through once the holder
  // commits.
  auto result = write_while_locked(path, std::chrono::milliseconds(1000));
  EXPECT_TRUE(result.ok()) << result.error();
}

TEST_F(db_schema, WriterGivesUpWhenTheLockOutlastsTheBusyTimeout) {
  // 6500 ms outlasts the 5000 ms timeout, so the write fails with SQLite's locked text; the test
  // still waits out the full hold at join.
  auto result = write_while_locked(path, std::chrono::milliseconds(6500));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "database is locked");
}

}  // namespace
