/*
 * Implements the shared database test helpers: run_sql executes a statement batch and fails the
 * test with SQLite's message and the SQL, scalar returns a query's first column as text, and
 * scalar_int parses it. DbTest::SetUp initialises the file before opening conn, so each test
 * starts from the full schema.
 */
#include "db_fixture.hpp"

#include <sqlite3.h>

namespace dbtest {

void run_sql(db::Connection& conn, const std::string& sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(conn.get(), sql.c_str(), nullptr, nullptr, &message);
  std::string text = message ? message : "";
  sqlite3_free(message);
  ASSERT_EQ(rc, SQLITE_OK) << text << "\nin: " << sql;
}

std::string scalar(db::Connection& conn, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(conn.get()) << "\nin: " << sql;
    return {};
  }
  // "NO ROW" stays when the query returns nothing, distinct from the "NULL" given for a null
  // value.
  std::string value = "NO ROW";
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    auto text = sqlite3_column_text(stmt, 0);
    value = text ? reinterpret_cast<const char*>(text) : "NULL";
  }
  sqlite3_finalize(stmt);
  return value;
}

std::int64_t scalar_int(db::Connection& conn, const std::string& sql) { return std::stoll(scalar(conn, sql)); }

void DbTest::SetUp() {
  path = (dir / "music_library.db").string();
  ok(db::init_database(path));
  conn = open();
}

db::Connection DbTest::open() { return take(db::open_connection(path)); }

}  // namespace dbtest
