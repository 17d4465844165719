#pragma once
// Helpers shared by the db sources; not part of the module's interface.

#include <string>
#include <vector>

#include "support/result/result.hpp"
#include "support/sqlite/sqlite.hpp"

namespace db {
struct NewTrack;
}

// Propagate a failed kmp::Result out of the enclosing function.
#define DB_TRY(expr)                                              \
  do {                                                            \
    auto db_try_result_ = (expr);                                 \
    if (!db_try_result_) return db_try_result_.failure();           \
  } while (0)

#define DB_CONCAT_INNER(a, b) a##b
#define DB_CONCAT(a, b) DB_CONCAT_INNER(a, b)
// Declares `var` from a successful kmp::Result, or propagates its error.
#define DB_TRY_ASSIGN(var, expr) DB_TRY_ASSIGN_IMPL(var, expr, DB_CONCAT(db_try_, __LINE__))
#define DB_TRY_ASSIGN_IMPL(var, expr, tmp)                   \
  auto tmp = (expr);                                         \
  if (!tmp) return tmp.failure();                            \
  var = std::move(*tmp)

namespace db::detail {

using kmp::sqlite::Statement;

// Steps through every row, turning each into a value with `read_row`; the
// first failure ends the whole read.
template <typename T, typename ReadRow>
kmp::Result<std::vector<T>> read_all(Statement& stmt, ReadRow read_row) {
  std::vector<T> rows;
  for (;;) {
    DB_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return rows;
    DB_TRY_ASSIGN(T row, read_row(stmt));
    rows.push_back(std::move(row));
  }
}

// Steps a lookup and returns the first row's column 0 as a required integer;
// no row gives "Query returned no rows".
inline kmp::Result<std::int64_t> first_id(Statement& stmt) {
  DB_TRY_ASSIGN(bool has_row, stmt.step());
  if (!has_row) return kmp::make_error("Query returned no rows");
  return stmt.read_int(0);
}

// Writes made on other threads while a scan runs (artist-information saves)
// say so while they run: the scan's writer then leaves the write lock free
// after its commit, instead of taking it back before their busy wait retries.
class AnnouncedWrite {
 public:
  AnnouncedWrite();
  ~AnnouncedWrite();
  AnnouncedWrite(const AnnouncedWrite&) = delete;
  AnnouncedWrite& operator=(const AnnouncedWrite&) = delete;
};

// Whether an announced write is running anywhere in the process. Any thread.
bool writes_announced();

// "?1", "?2", ... one per value, in order.
std::vector<std::string> numbered_placeholders(std::size_t count);

// Binds the nine parameters of the tracks insert, in column order.
kmp::Result<void> bind_track(Statement& insert, const NewTrack& track);

}  // namespace db::detail
