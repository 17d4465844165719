// A file system layer for SQLite that hands everything to the default one,
// except that writes to a write-ahead log are gathered into large writes.
//
// The engine writes each log frame with two calls, its 24-byte header and then
// its page: for a folder scan that stores a few hundred megabytes of covers,
// that is two system calls per 4 KiB, most of the scan writer's time. Gathered,
// the same bytes take one call per 64 KiB.
//
// No other connection may read a frame before its transaction commits, and the
// engine publishes a commit (in the shared-memory index) right after writing
// its frames, without telling the file. So the frames gathered so far are
// written out when a commit frame's header is written and again right after
// its page: both inside the engine's own write call, whose failure it then
// handles as it always does. They are also written out when the buffer is
// full and before any other operation on the file (a read, sync, truncation,
// size query, lock or control call, close), so that every operation sees the
// file it expects. A crash loses at most frames of a transaction that had not
// committed.

#include "support/sqlite/gathered_log.hpp"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace kmp::sqlite {
namespace {

// The default layer writes at most 128 KiB - 1 bytes per call (it takes a
// larger write as a full disk); from 64 KiB on, larger writes gain nothing.
constexpr std::size_t kBufferBytes = std::size_t{64} << 10;
// A log frame's header; its second big-endian word is nonzero only on a
// transaction's commit frame (the database size after the commit).
constexpr int kFrameHeaderBytes = 24;

bool is_commit_frame_header(const void* data, int amount) {
  if (amount != kFrameHeaderBytes) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  return (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
}

sqlite3_vfs* g_default = nullptr;

struct LogFile {
  sqlite3_file base;  // must come first: the engine sees this
  sqlite3_file* real = nullptr;
  std::unique_ptr<char[]> buffer;
  sqlite3_int64 start = 0;  // file offset of buffer[0]
  std::size_t used = 0;
  // The offset of the page that belongs to the commit header just written.
  sqlite3_int64 commit_page_at = -1;

  int flush() {
    if (used == 0) return SQLITE_OK;
    const std::size_t amount = used;
    used = 0;
    return real->pMethods->xWrite(real, buffer.get(), static_cast<int>(amount), start);
  }

  // Takes the write into the buffer, writing out what it holds first when the
  // write does not continue it or does not fit.
  int gather(const void* data, int amount, sqlite3_int64 offset) {
    const auto size = static_cast<std::size_t>(amount);
    const bool continues = used > 0 && offset == start + static_cast<sqlite3_int64>(used);
    if (!continues || used + size > kBufferBytes) {
      if (const int rc = flush(); rc != SQLITE_OK) return rc;
      if (size > kBufferBytes) return real->pMethods->xWrite(real, data, amount, offset);
      start = offset;
    }
    std::memcpy(buffer.get() + used, data, size);
    used += size;
    return SQLITE_OK;
  }

  int write(const void* data, int amount, sqlite3_int64 offset) {
    const bool commit_page = offset == commit_page_at;
    commit_page_at = -1;
    if (const int rc = gather(data, amount, offset); rc != SQLITE_OK) return rc;
    if (is_commit_frame_header(data, amount)) {
      commit_page_at = offset + kFrameHeaderBytes;
      return flush();
    }
    return commit_page ? flush() : SQLITE_OK;
  }
};

static_assert(offsetof(LogFile, base) == 0);

// Where the default layer's file lies within ours.
constexpr std::size_t kRealAt = (sizeof(LogFile) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);

LogFile& log_of(sqlite3_file* file) { return *reinterpret_cast<LogFile*>(file); }

int log_close(sqlite3_file* file) {
  LogFile& log = log_of(file);
  const int flushed = log.flush();
  const int closed = log.real->pMethods->xClose(log.real);
  log.~LogFile();
  return flushed != SQLITE_OK ? flushed : closed;
}

int log_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  return log_of(file).write(data, amount, offset);
}

// Any other call on the log: what was gathered is written first.
template <auto Method>
struct AfterFlush;
template <typename... Args, int (*sqlite3_io_methods::*Method)(sqlite3_file*, Args...)>
struct AfterFlush<Method> {
  static int call(sqlite3_file* file, Args... args) {
    LogFile& log = log_of(file);
    if (const int rc = log.flush(); rc != SQLITE_OK) return rc;
    return (log.real->pMethods->*Method)(log.real, args...);
  }
};

// Questions about the device, which no write changes.
template <int (*sqlite3_io_methods::*Method)(sqlite3_file*)>
int passed_on(sqlite3_file* file) {
  LogFile& log = log_of(file);
  return (log.real->pMethods->*Method)(log.real);
}

// Version 1: the engine never maps a log into memory nor asks it for shared
// memory (both belong to the database file).
const sqlite3_io_methods kLogMethods = {
    1,
    log_close,
    AfterFlush<&sqlite3_io_methods::xRead>::call,
    log_write,
    AfterFlush<&sqlite3_io_methods::xTruncate>::call,
    AfterFlush<&sqlite3_io_methods::xSync>::call,
    AfterFlush<&sqlite3_io_methods::xFileSize>::call,
    AfterFlush<&sqlite3_io_methods::xLock>::call,
    AfterFlush<&sqlite3_io_methods::xUnlock>::call,
    AfterFlush<&sqlite3_io_methods::xCheckReservedLock>::call,
    AfterFlush<&sqlite3_io_methods::xFileControl>::call,
    passed_on<&sqlite3_io_methods::xSectorSize>,
    passed_on<&sqlite3_io_methods::xDeviceCharacteristics>,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int open_file(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  // Every other file is the default layer's own, in the room we were given.
  if ((flags & SQLITE_OPEN_WAL) == 0) return g_default->xOpen(g_default, name, file, flags, out_flags);
  auto* log = new (file) LogFile();
  log->base.pMethods = nullptr;
  log->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealAt);
  log->buffer.reset(new (std::nothrow) char[kBufferBytes]);
  const int rc = log->buffer ? g_default->xOpen(g_default, name, log->real, flags, out_flags) : SQLITE_NOMEM;
  if (rc != SQLITE_OK) {
    // The engine calls no method of a file whose open failed.
    if (log->buffer && log->real->pMethods != nullptr) log->real->pMethods->xClose(log->real);
    log->~LogFile();
    file->pMethods = nullptr;
    return rc;
  }
  log->base.pMethods = &kLogMethods;
  return SQLITE_OK;
}

}  // namespace

const char* gathered_log_vfs() {
  static const char* const name = [] {
    g_default = sqlite3_vfs_find(nullptr);
    // A copy of the default layer: its methods and its private data, which
    // some of them read, all stay; only opening and the file size change.
    static sqlite3_vfs vfs = *g_default;
    vfs.pNext = nullptr;
    vfs.zName = "kmp-gathered-log";
    vfs.szOsFile = static_cast<int>(kRealAt) + g_default->szOsFile;
    vfs.xOpen = open_file;
    if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return static_cast<const char*>(nullptr);
    return vfs.zName;
  }();
  return name;
}

}  // namespace kmp::sqlite
