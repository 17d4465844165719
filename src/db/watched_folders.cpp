// The list of folders the user asked the library to watch.

#include "db/db.hpp"
#include "db/internal.hpp"
#include "db/rows.hpp"

namespace db {
namespace {

using kmp::sqlite::Statement;

// Byte order: upper-case letters before lower-case ones.
constexpr const char* kSelectFolders = "SELECT path FROM watched_folders ORDER BY path";
// OR IGNORE skips a row that would break a table constraint instead of failing, so adding can
// succeed without storing a row.
constexpr const char* kInsertFolder = "INSERT OR IGNORE INTO watched_folders (path) VALUES (?1)";
// Removing a path that is not listed deletes no row and still succeeds.
constexpr const char* kDeleteFolder = "DELETE FROM watched_folders WHERE path = ?1";

// Prepares `sql`, binds `path` as ?1 and runs it; the first failing step's error is returned and
// later steps are skipped.
kmp::Result<void> run_with_path(Connection& conn, const char* sql, const std::string& path) {
  DB_TRY_ASSIGN(Statement stmt, kmp::sqlite::prepare(conn, sql));
  DB_TRY(stmt.bind(1, std::string_view(path)));
  return stmt.run();
}

}  // namespace

// Rows come back in the ORDER BY's byte order; an empty table gives an empty list.
kmp::Result<std::vector<std::string>> get_watched_folders(Connection& conn) {
  DB_TRY_ASSIGN(Statement stmt, kmp::sqlite::prepare(conn, kSelectFolders));
  return detail::read_all<std::string>(stmt, detail::path_from_row);
}

kmp::Result<void> add_watched_folder(Connection& conn, const std::string& path) {
  return run_with_path(conn, kInsertFolder, path);
}

kmp::Result<void> remove_watched_folder(Connection& conn, const std::string& path) {
  return run_with_path(conn, kDeleteFolder, path);
}

}  // namespace db
