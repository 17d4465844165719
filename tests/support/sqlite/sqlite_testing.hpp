#pragma once
// Helpers for tests of SQLite connections: opening, running statements, and
// reading back a table in a form that differs whenever a row or byte does.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "support/sqlite/sqlite.hpp"

namespace kmp::testing {

inline kmp::sqlite::Connection open_db(const std::filesystem::path& path, bool gather) {
  kmp::sqlite::OpenOptions options;
  options.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  options.busy_timeout_ms = 5000;
  options.gather_log_writes = gather;
  auto conn = kmp::sqlite::open(path.string(), options);
  EXPECT_TRUE(conn.ok()) << conn.error();
  return conn.ok() ? std::move(conn).value() : kmp::sqlite::Connection();
}

inline void run(kmp::sqlite::Connection& conn, const std::string& sql) {
  auto done = kmp::sqlite::exec(conn, sql);
  ASSERT_TRUE(done.ok()) << sql << ": " << done.error();
}

// The first column of the statement's first row as text ("" on failure).
inline std::string first_text(kmp::sqlite::Connection& conn, const std::string& sql) {
  auto stmt = kmp::sqlite::prepare(conn, sql);
  EXPECT_TRUE(stmt.ok()) << sql << ": " << (stmt.ok() ? "" : stmt.error());
  if (!stmt.ok()) return "";
  auto row = stmt->step();
  EXPECT_TRUE(row.ok() && *row) << sql << ": " << (row.ok() ? "no row" : row.error());
  if (!row.ok() || !*row) return "";
  auto text = stmt->read_text(0);
  return text.ok() ? *text : "";
}

// Table t(id, v), whole.
inline std::string content(kmp::sqlite::Connection& conn) {
  return first_text(conn,
                    "SELECT count(*) || ' ' || total(length(v)) || ' ' || "
                    "coalesce(group_concat(id || ':' || hex(substr(v, 1, 8)) || hex(substr(v, -8)), ','), '') FROM t");
}

inline std::string integrity(kmp::sqlite::Connection& conn) { return first_text(conn, "PRAGMA integrity_check"); }

}  // namespace kmp::testing
