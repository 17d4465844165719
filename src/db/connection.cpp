// Opening connections and creating the schema.

#include <sqlite3.h>

#include "db/db.hpp"
#include "db/internal.hpp"

namespace db {
namespace {

// A connection that finds the database locked retries for up to 5 s before it fails.
constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kWalNormalSync = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";

// Nine statements, in this order; each commits on its own.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS watched_folders ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "path TEXT NOT NULL UNIQUE);\n"
    "CREATE TABLE IF NOT EXISTS artists ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "name TEXT NOT NULL UNIQUE);\n"
    "CREATE TABLE IF NOT EXISTS albums ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "title TEXT NOT NULL, "
    "artist_id INTEGER, "
    "year INTEGER, "
    "cover_art TEXT, "
    "FOREIGN KEY (artist_id) REFERENCES artists(id) ON DELETE SET NULL, "
    "UNIQUE(title, artist_id));\n"
    "CREATE TABLE IF NOT EXISTS tracks ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "title TEXT NOT NULL, "
    "album_id INTEGER, "
    "artist_id INTEGER, "
    "track_number INTEGER, "
    "duration_secs REAL NOT NULL DEFAULT 0, "
    "file_path TEXT NOT NULL UNIQUE, "
    "format TEXT, "
    "sample_rate INTEGER, "
    "bit_depth INTEGER, "
    "FOREIGN KEY (album_id) REFERENCES albums(id) ON DELETE SET NULL, "
    "FOREIGN KEY (artist_id) REFERENCES artists(id) ON DELETE SET NULL);\n"
    "CREATE INDEX IF NOT EXISTS idx_tracks_artist ON tracks(artist_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_tracks_album ON tracks(album_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_albums_artist ON albums(artist_id);\n"
    "CREATE TABLE IF NOT EXISTS app_settings ("
    "key TEXT PRIMARY KEY, "
    "value TEXT);\n"
    "CREATE TABLE IF NOT EXISTS artist_metadata ("
    "artist_id INTEGER PRIMARY KEY, "
    "image_url TEXT, "
    "bio TEXT, "
    "summary TEXT, "
    "url TEXT, "
    "listeners INTEGER, "
    "playcount INTEGER, "
    "fetched_at INTEGER, "
    "FOREIGN KEY (artist_id) REFERENCES artists(id) ON DELETE CASCADE);";

// Both open functions share these options, so the scanner's connection differs from the others
// only in the settings it adds on top.
kmp::sqlite::OpenOptions connection_options() {
  kmp::sqlite::OpenOptions options;
  // NOMUTEX drops the engine's per-connection locking, which is why a Connection must be used by
  // one thread at a time.
  options.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  options.busy_timeout_ms = kBusyTimeoutMs;
  options.extended_result_codes = true;
  // Debian's engine leaves enforcement off; cascades and insert checks rely on it.
  options.foreign_keys = true;
  return options;
}

}  // namespace

kmp::Result<Connection> open_connection(const std::string& db_path) {
  return kmp::sqlite::open(db_path, connection_options());
}

kmp::Result<void> use_wal_normal_sync(Connection& conn) { return kmp::sqlite::exec(conn, kWalNormalSync); }

kmp::Result<std::int64_t> data_version(Connection& conn) {
  DB_TRY_ASSIGN(kmp::sqlite::Statement stmt, kmp::sqlite::prepare(conn, "PRAGMA data_version"));
  DB_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return kmp::make_error("PRAGMA data_version returned no row");
  return stmt.read_int(0);
}

kmp::Result<Connection> open_scanner_connection(const std::string& db_path) {
  // The scan writes the covers of a whole library through the log.
  auto options = connection_options();
  options.gather_log_writes = true;
  // If the batch fails, `conn` goes out of scope and is closed before the error is returned.
  DB_TRY_ASSIGN(Connection conn, kmp::sqlite::open(db_path, options));
  DB_TRY(use_wal_normal_sync(conn));
  return conn;
}

kmp::Result<void> init_database(const std::string& db_path) {
  DB_TRY_ASSIGN(Connection conn, open_connection(db_path));
  // WAL is set before the schema runs, so the schema's statements already go through the log.
  DB_TRY(use_wal_normal_sync(conn));
  // The batch stops at the first failing statement; the statements before it have committed and
  // stay done. The connection closes when the function returns.
  DB_TRY(kmp::sqlite::exec(conn, kSchema));
  return {};
}

}  // namespace db
