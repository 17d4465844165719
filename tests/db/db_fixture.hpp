#pragma once
// Helpers for the library database tests: an initialised database file in a
// temporary folder, raw SQL for setting up rows the operations would refuse to
// write, and single-value reads.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "support/testing.hpp"

namespace dbtest {

// Unwraps a result or fails the test with its error text.
template <typename T>
T take(kmp::Result<T> result) {
  if (!result.ok()) {
    ADD_FAILURE() << "unexpected error: " << result.error();
    throw std::runtime_error(result.error());
  }
  return std::move(result).value();
}

inline void ok(const kmp::Result<void>& result) { ASSERT_TRUE(result.ok()) << result.error(); }

// Runs a batch of statements; fails the test on error.
void run_sql(db::Connection& conn, const std::string& sql);

// First column of the first row, as text (NULL gives "NULL").
std::string scalar(db::Connection& conn, const std::string& sql);
std::int64_t scalar_int(db::Connection& conn, const std::string& sql);

// An initialised database in a fresh temporary folder.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  db::Connection open();

  kmp::testing::TempDir dir;
  std::string path;
  db::Connection conn;
};

template <typename Record>
std::vector<std::int64_t> ids_of(const std::vector<Record>& records) {
  std::vector<std::int64_t> ids;
  for (const auto& r : records) ids.push_back(r.id);
  return ids;
}

}  // namespace dbtest
