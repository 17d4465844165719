/*
 * Wraps SQLite's C API. `open` builds a Connection and applies the OpenOptions one after another,
 * and `prepare` compiles a Statement that keeps its own handle plus the connection's. Statement
 * methods then bind, step and read typed columns. Every failure becomes a kmp::Error carrying the
 * engine's message, through last_failure or the text sqlite3_exec returns. Each owner releases its
 * handle on destruction or move-assignment, and TEXT columns pass a strict UTF-8 check before a
 * view or copy leaves the class.
 */
#include "support/sqlite/sqlite.hpp"
#include "support/sqlite/gathered_log.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace kmp::sqlite {
namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // Library texts are mostly ASCII: skip eight such bytes at a time.
    while (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      // The memcpy loads eight bytes at any alignment. The mask has the top bit of every byte set,
      // so a nonzero result means a non-ASCII byte among them, and the scan continues one byte at
      // a time from i.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    // Reached when the fast loop consumed the rest of the input.
    if (i == n) break;
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    // lo and hi bound only the second byte; the defaults accept any continuation byte.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could only encode values below 0x80 (overlong forms), so two-byte leads start at
    // C2.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // E0 80 80 is rejected because 0x80 < 0xA0 (overlong). ED A0..BF would encode the surrogates
      // U+D800..DFFF.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      // F0 with a second byte below 0x90 is overlong, and F4 above 0x8F passes U+10FFFF. Leads
      // F5..FF and lone continuation bytes 80..BF fall to the else branch.
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // Checked before any continuation byte is read, so a sequence cut off at the end never reads
    // past n.
    if (n - i < len) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

// The connection's last failure as an error, marked when the device failed.
kmp::Error last_failure(sqlite3* db) {
  // Masking drops extended bits, e.g. SQLITE_IOERR_WRITE (778) & 0xFF gives SQLITE_IOERR (10), so
  // extended and plain codes are classed alike.
  const int code = sqlite3_extended_errcode(db) & 0xFF;  // the primary code
  return kmp::Error{sqlite3_errmsg(db), code == SQLITE_FULL || code == SQLITE_IOERR};
}

kmp::Error invalid_column() { return kmp::make_error(std::string(kInvalidColumnType)); }

// The text of a column whose storage class is TEXT, checked to be UTF-8.
kmp::Result<std::string_view> text_in_row(sqlite3* db, sqlite3_stmt* stmt, int column) {
  // The text is fetched before the byte count so the count measures the UTF-8 form the pointer
  // refers to.
  const unsigned char* data = sqlite3_column_text(stmt, column);
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
  // A null pointer with size 0 is empty text and passes the validator, which reads nothing when n
  // is 0.
  if (size > 0 && !data) return kmp::make_error(sqlite3_errmsg(db));  // out of memory
  if (!is_valid_utf8(data, size)) return invalid_column();
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace

// ---------------------------------------------------------------------------

Connection::Connection(Connection&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // A self-move is skipped, so the handle is never closed while this object still holds it.
    if (handle_) sqlite3_close_v2(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (handle_) sqlite3_close_v2(handle_);
}

std::string Connection::last_error() const {
  return handle_ ? sqlite3_errmsg(handle_) : "connection is closed";
}

kmp::Result<Connection> open(const std::string& path, const OpenOptions& options) {
  // The C API would stop at a NUL and open another file than the one named.
  if (auto pos = path.find('\0'); pos != std::string::npos) {
    return kmp::make_error("nul byte found in provided data at position: " + std::to_string(pos));
  }
  sqlite3* raw = nullptr;
  // When gathered_log_vfs() returns nullptr, the open uses the default layer.
  const char* vfs = options.gather_log_writes ? gathered_log_vfs() : nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, options.flags, vfs);
  Connection conn(raw);  // closes the handle on every failure path below
  if (rc != SQLITE_OK) {
    // A handle returned by a failed open carries a more specific message than sqlite3_errstr's
    // generic text for the code.
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    // The mask lets an extended CANTOPEN variant also get the path appended.
    if ((rc & 0xFF) == SQLITE_CANTOPEN) message += ": " + path;
    return kmp::make_error(std::move(message));
  }
  if (options.extended_result_codes) sqlite3_extended_result_codes(raw, 1);
  // A timeout of zero or less skips the call and leaves the engine's default.
  if (options.busy_timeout_ms > 0 && sqlite3_busy_timeout(raw, options.busy_timeout_ms) != SQLITE_OK) {
    return kmp::make_error(conn.last_error());
  }
  if (options.foreign_keys) {
    int enabled = 0;
    // `enabled` receives the setting after the call, so a call that returns OK yet leaves
    // enforcement off also fails here.
    if (sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &enabled) != SQLITE_OK || enabled != 1) {
      return kmp::make_error("foreign key enforcement could not be switched on");
    }
  }
  return conn;
}

kmp::Result<void> exec(Connection& conn, const std::string& sql) {
  char* message = nullptr;
  // With no callback, result rows are discarded.
  int rc = sqlite3_exec(conn.get(), sql.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  kmp::Error error = last_failure(conn.get());
  // The message is copied into the error before sqlite3_free releases it; the device flag still
  // comes from the connection's extended code.
  if (message) error.message = message;
  sqlite3_free(message);
  return error;
}

// ---------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // Only stmt_ is finalized; db_ is borrowed from the Connection and never closed here.
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

kmp::Error Statement::error() const { return last_failure(db_); }

kmp::Result<Statement> prepare(Connection& conn, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The exact length is passed, so `sql` need not end in NUL. The tail pointer is ignored, so only
  // the first statement in the text is compiled.
  int rc = sqlite3_prepare_v2(conn.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    // Releases anything the failed compile left; finalizing a null handle does nothing.
    sqlite3_finalize(stmt);
    return last_failure(conn.get());
  }
  return Statement(conn.get(), stmt);
}

// The connection is in autocommit mode exactly when no transaction is open, so 0 means one is
// open.
bool in_transaction(const Connection& conn) { return sqlite3_get_autocommit(conn.get()) == 0; }

std::int64_t changes(const Connection& conn) { return sqlite3_changes64(conn.get()); }

int max_parameters(const Connection& conn) {
  // A negative new value only queries the limit and leaves it unchanged.
  return sqlite3_limit(conn.get(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
}

kmp::Result<void> Statement::bind(int index, std::int64_t value) {
  // An index of 0 or beyond the statement's parameter count fails here with SQLITE_RANGE and the
  // connection's message.
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return error();
  return {};
}

kmp::Result<void> Statement::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) return error();
  return {};
}

kmp::Result<void> Statement::bind(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    return error();
  }
  return {};
}

kmp::Result<void> Statement::bind_borrowed(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK) {
    return error();
  }
  return {};
}

kmp::Result<void> Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return error();
  return {};
}

kmp::Result<void> Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

kmp::Result<void> Statement::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind_null(index);
}

kmp::Result<bool> Statement::step() {
  // Any other code, e.g. SQLITE_BUSY or a constraint failure, becomes an error with the
  // connection's message.
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return error();
}

kmp::Result<void> Statement::run() {
  for (;;) {
    // Rows are stepped through and dropped until SQLITE_DONE or the first failure.
    auto row = step();
    if (!row) return row.failure();
    if (!*row) return {};
  }
}

void Statement::reset() noexcept {
  // The result repeats the last step's failure, which that step already reported.
  (void)sqlite3_reset(stmt_);
  (void)sqlite3_clear_bindings(stmt_);
}

kmp::Result<std::int64_t> Statement::read_int(int column) const {
  // The storage class is checked before the value is read, because the value accessors convert
  // other classes, e.g. TEXT '12' would come back as 12.
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return invalid_column();
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

kmp::Result<std::optional<std::int64_t>> Statement::read_optional_int(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_NULL: return std::optional<std::int64_t>();
    case SQLITE_INTEGER: return std::optional<std::int64_t>(sqlite3_column_int64(stmt_, column));
    default: return invalid_column();
  }
}

// FLOAT comes back as is and INTEGER 3 becomes 3.0; NULL, TEXT and BLOB fail.
kmp::Result<double> Statement::read_double(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_FLOAT: return sqlite3_column_double(stmt_, column);
    // COALESCE(SUM(...), 0) yields the integer 0 for an album without tracks.
    case SQLITE_INTEGER: return static_cast<double>(sqlite3_column_int64(stmt_, column));
    default: return invalid_column();
  }
}

kmp::Result<std::string_view> Statement::read_text_view(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return invalid_column();
  return text_in_row(db_, stmt_, column);
}

kmp::Result<std::optional<std::string_view>> Statement::read_optional_text_view(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_NULL: return std::optional<std::string_view>();
    case SQLITE_TEXT: {
      auto text = text_in_row(db_, stmt_, column);
      // The failure is rewrapped because the inner and outer Result types differ.
      if (!text) return kmp::make_error(text.error());
      return std::optional<std::string_view>(*text);
    }
    default: return invalid_column();
  }
}

kmp::Result<std::string> Statement::read_text(int column) const {
  auto text = read_text_view(column);
  if (!text) return kmp::make_error(text.error());
  // The copy stays valid after the next step, unlike the view.
  return std::string(*text);
}

kmp::Result<std::optional<std::string>> Statement::read_optional_text(int column) const {
  auto text = read_optional_text_view(column);
  if (!text) return kmp::make_error(text.error());
  if (!*text) return std::optional<std::string>();
  return std::optional<std::string>(std::string(**text));
}

}  // namespace kmp::sqlite
