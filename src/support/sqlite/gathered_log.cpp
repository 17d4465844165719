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

// A write-ahead log or a database file of a connection opened through this
// layer. A database file is written only when a checkpoint copies the log
// into it, page after page in order; those pages are gathered too, and
// written out before the checkpoint syncs the file (connections opened
// through this layer keep synchronous at NORMAL or FULL) and before any other
// call on the file.
struct GatheredFile {
  sqlite3_file base;  // must come first: the engine sees this
  sqlite3_file* real = nullptr;
  bool is_log = false;
  std::unique_ptr<char[]> buffer;  // made on the first write
  sqlite3_int64 start = 0;         // file offset of buffer[0]
  std::size_t used = 0;
  // The offset of the page that belongs to the commit header just written.
  sqlite3_int64 commit_page_at = -1;

  // On failure the bytes stay, and the next call on the file tries again.
  int flush() {
    if (used == 0) return SQLITE_OK;
    const int rc = real->pMethods->xWrite(real, buffer.get(), static_cast<int>(used), start);
    if (rc == SQLITE_OK) used = 0;
    return rc;
  }

  // Takes the write into the buffer, writing out what it holds first when the
  // write does not continue it or does not fit.
  int gather(const void* data, int amount, sqlite3_int64 offset) {
    const auto size = static_cast<std::size_t>(amount);
    const bool continues = used > 0 && offset == start + static_cast<sqlite3_int64>(used);
    if (!continues || used + size > kBufferBytes) {
      if (const int rc = flush(); rc != SQLITE_OK) return rc;
      if (!buffer) buffer.reset(new (std::nothrow) char[kBufferBytes]);
      if (size > kBufferBytes || !buffer) return real->pMethods->xWrite(real, data, amount, offset);
      start = offset;
    }
    std::memcpy(buffer.get() + used, data, size);
    used += size;
    return SQLITE_OK;
  }

  int write(const void* data, int amount, sqlite3_int64 offset) {
    if (const int rc = gather(data, amount, offset); rc != SQLITE_OK) return rc;
    if (!is_log) return SQLITE_OK;
    const bool commit_page = offset == commit_page_at;
    commit_page_at = -1;
    if (is_commit_frame_header(data, amount)) {
      commit_page_at = offset + kFrameHeaderBytes;
      return flush();
    }
    return commit_page ? flush() : SQLITE_OK;
  }
};

static_assert(offsetof(GatheredFile, base) == 0);

// Where the default layer's file lies within ours.
constexpr std::size_t kRealAt = (sizeof(GatheredFile) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);

GatheredFile& gathered(sqlite3_file* file) { return *reinterpret_cast<GatheredFile*>(file); }

int close_file(sqlite3_file* file) {
  GatheredFile& f = gathered(file);
  const int flushed = f.flush();
  const int closed = f.real->pMethods->xClose(f.real);
  f.~GatheredFile();
  return flushed != SQLITE_OK ? flushed : closed;
}

int write_file(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  return gathered(file).write(data, amount, offset);
}

// Any other call: what was gathered is written first.
template <auto Method>
struct AfterFlush;
template <typename... Args, int (*sqlite3_io_methods::*Method)(sqlite3_file*, Args...)>
struct AfterFlush<Method> {
  static int call(sqlite3_file* file, Args... args) {
    GatheredFile& f = gathered(file);
    if (const int rc = f.flush(); rc != SQLITE_OK) return rc;
    return (f.real->pMethods->*Method)(f.real, args...);
  }
};

// A memory barrier cannot fail: a failed write is left for the next call.
void barrier_after_flush(sqlite3_file* file) {
  GatheredFile& f = gathered(file);
  (void)f.flush();
  f.real->pMethods->xShmBarrier(f.real);
}

// Questions about the device, which no write changes.
template <int (*sqlite3_io_methods::*Method)(sqlite3_file*)>
int passed_on(sqlite3_file* file) {
  GatheredFile& f = gathered(file);
  return (f.real->pMethods->*Method)(f.real);
}

// The methods of our files. A log's are version 1: the engine never maps a
// log into memory nor asks it for shared memory (both belong to the database
// file). A database file's are version 3, as the default layer's.
constexpr sqlite3_io_methods gathered_methods(int version) {
  sqlite3_io_methods m{};
  m.iVersion = version;
  m.xClose = close_file;
  m.xRead = AfterFlush<&sqlite3_io_methods::xRead>::call;
  m.xWrite = write_file;
  m.xTruncate = AfterFlush<&sqlite3_io_methods::xTruncate>::call;
  m.xSync = AfterFlush<&sqlite3_io_methods::xSync>::call;
  m.xFileSize = AfterFlush<&sqlite3_io_methods::xFileSize>::call;
  m.xLock = AfterFlush<&sqlite3_io_methods::xLock>::call;
  m.xUnlock = AfterFlush<&sqlite3_io_methods::xUnlock>::call;
  m.xCheckReservedLock = AfterFlush<&sqlite3_io_methods::xCheckReservedLock>::call;
  m.xFileControl = AfterFlush<&sqlite3_io_methods::xFileControl>::call;
  m.xSectorSize = passed_on<&sqlite3_io_methods::xSectorSize>;
  m.xDeviceCharacteristics = passed_on<&sqlite3_io_methods::xDeviceCharacteristics>;
  if (version >= 3) {
    m.xShmMap = AfterFlush<&sqlite3_io_methods::xShmMap>::call;
    m.xShmLock = AfterFlush<&sqlite3_io_methods::xShmLock>::call;
    m.xShmBarrier = barrier_after_flush;
    m.xShmUnmap = AfterFlush<&sqlite3_io_methods::xShmUnmap>::call;
    m.xFetch = AfterFlush<&sqlite3_io_methods::xFetch>::call;
    m.xUnfetch = AfterFlush<&sqlite3_io_methods::xUnfetch>::call;
  }
  return m;
}

constexpr sqlite3_io_methods kLogMethods = gathered_methods(1);
constexpr sqlite3_io_methods kDatabaseMethods = gathered_methods(3);

int open_file(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  const bool is_log = (flags & SQLITE_OPEN_WAL) != 0;
  // Journals and temporary files are the default layer's own, in the room we
  // were given.
  if (!is_log && (flags & SQLITE_OPEN_MAIN_DB) == 0) return g_default->xOpen(g_default, name, file, flags, out_flags);
  auto* f = new (file) GatheredFile();
  f->base.pMethods = nullptr;
  f->is_log = is_log;
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealAt);
  const int rc = g_default->xOpen(g_default, name, f->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    // The engine calls no method of a file whose open failed.
    if (f->real->pMethods != nullptr) f->real->pMethods->xClose(f->real);
    f->~GatheredFile();
    file->pMethods = nullptr;
    return rc;
  }
  // A database file keeps the methods version of the default layer's.
  if (!is_log && f->real->pMethods->iVersion < 3) {
    f->real->pMethods->xClose(f->real);
    f->~GatheredFile();
    file->pMethods = nullptr;
    return g_default->xOpen(g_default, name, file, flags, out_flags);
  }
  f->base.pMethods = is_log ? &kLogMethods : &kDatabaseMethods;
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
