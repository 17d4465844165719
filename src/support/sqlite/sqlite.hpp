#pragma once
// Thin RAII layer over SQLite's C API: a move-only owner per handle, numbered
// parameter binding, typed column reads, and every failure turned into a
// kmp::Error carrying the engine's own message.
//
// Threads: a Connection and its Statements are used by one thread at a time;
// they may move between threads (connections are opened without a mutex).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kmp::sqlite {

// Text of the error for a NULL or mistyped column, or text that is not UTF-8.
inline constexpr std::string_view kInvalidColumnType = "Invalid column type";

class Connection {
 public:
  Connection() noexcept = default;
  explicit Connection(sqlite3* handle) noexcept : handle_(handle) {}
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  bool is_open() const noexcept { return handle_ != nullptr; }
  // The raw handle stays owned by this object.
  sqlite3* get() const noexcept { return handle_; }
  // The engine's description of the last failure on this connection.
  std::string last_error() const;

 private:
  sqlite3* handle_ = nullptr;
};

// Opening options beyond the flags, applied right after the open succeeds.
struct OpenOptions {
  int flags = 0;
  int busy_timeout_ms = 0;
  bool extended_result_codes = false;
  bool foreign_keys = false;
  // Writes the connection's write-ahead log in large pieces (one system call
  // per 64 KiB rather than two per page); committed data is in the log before
  // the commit returns, as without. The database file is written as without.
  // For a connection that writes a lot.
  bool gather_log_writes = false;
};

// Opens `path` (bytes, as given). Failures: a NUL in the path gives
// "nul byte found in provided data at position: N" before any file is touched;
// an open that the engine refuses gives its message, with ": " and the path
// appended when the file cannot be opened or created.
kmp::Result<Connection> open(const std::string& path, const OpenOptions& options);

// Runs a batch of ';'-separated statements, each committing on its own; stops
// at the first failure and returns the engine's message.
kmp::Result<void> exec(Connection& conn, const std::string& sql);

class Statement {
 public:
  Statement() noexcept = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1. Texts are copied, with their full length
  // (an embedded NUL survives). Absent optionals bind NULL.
  kmp::Result<void> bind(int index, std::int64_t value);
  kmp::Result<void> bind(int index, double value);
  kmp::Result<void> bind(int index, std::string_view text);
  // Binds the text without copying it: it must stay alive and unchanged until
  // the statement is reset or the parameter bound again. For large texts.
  kmp::Result<void> bind_borrowed(int index, std::string_view text);
  kmp::Result<void> bind_null(int index);
  kmp::Result<void> bind(int index, const std::optional<std::int64_t>& value);
  kmp::Result<void> bind(int index, const std::optional<std::string>& value);

  // Advances to the next row: true when a row is ready, false when done.
  kmp::Result<bool> step();
  // Runs a statement that returns no rows that matter to the caller.
  kmp::Result<void> run();
  // Makes the statement ready to run again: rewound, every parameter NULL.
  void reset() noexcept;

  // Column reads of the current row, by position from 0; a NULL where a value
  // is required, another storage class, or text that is not valid UTF-8 gives
  // kInvalidColumnType. `read_double` also takes an INTEGER, converted.
  kmp::Result<std::int64_t> read_int(int column) const;
  kmp::Result<std::optional<std::int64_t>> read_optional_int(int column) const;
  kmp::Result<double> read_double(int column) const;
  kmp::Result<std::string> read_text(int column) const;
  kmp::Result<std::optional<std::string>> read_optional_text(int column) const;
  // The same text reads without a copy: the view points into the statement and
  // is valid until the next step, reset or destruction of this statement.
  kmp::Result<std::string_view> read_text_view(int column) const;
  kmp::Result<std::optional<std::string_view>> read_optional_text_view(int column) const;

 private:
  friend kmp::Result<Statement> prepare(Connection& conn, std::string_view sql);
  Statement(sqlite3* db, sqlite3_stmt* stmt) noexcept : db_(db), stmt_(stmt) {}
  kmp::Error error() const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Compiles one statement; fails with the engine's message.
kmp::Result<Statement> prepare(Connection& conn, std::string_view sql);

// Whether an explicit transaction is open on the connection. The engine may end
// one by itself: some failures (a full disk, an I/O error, no memory, a
// trigger's RAISE(ROLLBACK)) roll the whole transaction back.
bool in_transaction(const Connection& conn);

// Rows that the connection's last finished INSERT, UPDATE or DELETE changed
// (an INSERT OR IGNORE that found its row changed none).
std::int64_t changes(const Connection& conn);

// Highest parameter number a statement on this connection may use.
int max_parameters(const Connection& conn);

}  // namespace kmp::sqlite
