// A file system layer for SQLite that hands everything to the default one,
// except that writes to a write-ahead log are gathered into large writes.
//
// The engine writes each log frame with two calls, its 24-byte header and then
// its page: for a folder scan that stores a few hundred megabytes of covers,
// that is two system calls per 4 KiB, most of the scan writer's time. Gathered,
// the same bytes take one call per 64 KiB.
//
// Under every failure the layer must leave the files as the default layer
// would. What it holds is always frames of the one transaction that is being
// written and has not committed, so:
// - Commits: no other connection may read a frame before its transaction
//   commits, and the engine publishes a commit (in the shared-memory index)
//   right after writing its frames, without telling the file. The frames
//   gathered so far are written out when a commit frame's header is written
//   and again right after its page, inside the engine's own write call, whose
//   failure it then handles as it always does: the commit fails. A frame that
//   a checkpoint reads (on any connection) is a committed one, so it is in
//   the file.
// - They are also written out when the buffer is full or a write does not
//   continue it, inside the engine's write call, and before a call that looks
//   at the file (read, sync, truncation, size). Frames that such a call fails
//   to write are lost while the engine counts them as written: the call
//   reports an I/O error, on which the engine rolls the whole transaction
//   back (a full disk there it would take as the statement's own failure and
//   go on), and every later write fails until the write lock is released, so
//   the transaction cannot commit without them.
// - Failed writes: a write that fails takes the gathered bytes with it: they
//   are never written later, when another connection may have written the
//   same offsets.
// - Rollbacks: nothing gathered outlives the write lock. A transaction that
//   ends without committing (a rollback, a failed commit) leaves its frames
//   in the buffer, and the release of the lock (a shared-memory call on the
//   database file, not the log) writes them out first, as the default layer
//   would have done earlier; a failure there only drops them, since nothing
//   refers to them. So do the unmapping of the shared memory and the log's
//   close; the release, unmap or close itself always happens.
// - Checkpoints, full or stopped short: the database file is written straight
//   through, each page by the engine's own write call, so a page that cannot
//   be written fails the checkpoint, which then counts nothing as copied, as
//   with the default layer. Holding pages back would not do: the engine
//   counts them as copied (in the shared memory, after which a reader that
//   begins takes them from the database file) right after the copy's last
//   write, and when the copy stops short of the log's end its only call on
//   the file in between is a file control that marks the copy's end, whose
//   result it ignores, so held pages could neither be in the file by then
//   nor have their failure reported.
// A crash loses at most frames of a transaction that had not committed.

#include "support/sqlite/gathered_log.hpp"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace kmp::sqlite {
namespace {

// The default layer writes at most 128 KiB - 1 bytes per call (it takes a
// larger write as a full disk); from 64 KiB on, larger writes gain nothing.
constexpr std::size_t kBufferBytes = std::size_t{64} << 10;
// A log frame's header; its second big-endian word is nonzero only on a
// transaction's commit frame (the database size after the commit).
constexpr int kFrameHeaderBytes = 24;
// The shared-memory lock that a writer holds for its whole transaction.
constexpr int kWriteLock = 0;

bool is_commit_frame_header(const void* data, int amount) {
  if (amount != kFrameHeaderBytes) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  return (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
}

sqlite3_vfs* g_default = nullptr;

// A write-ahead log or a database file of a connection opened through this
// layer. Only a log gathers; a database file is wrapped so that its log can
// see the shared-memory calls that end a write transaction.
struct GatheredFile {
  sqlite3_file base;  // must come first: the engine sees this
  sqlite3_file* real = nullptr;
  bool is_log = false;
  // A database file's name as the engine passed it (the key its log finds it
  // by), and the two files of one connection, each pointing at the other.
  sqlite3_filename name = nullptr;
  GatheredFile* partner = nullptr;
  std::unique_ptr<char[]> buffer;  // a log's, made on its first write
  sqlite3_int64 start = 0;         // file offset of buffer[0]
  std::size_t used = 0;
  // The offset of the page that belongs to the commit header just written.
  sqlite3_int64 commit_page_at = -1;
  // Set when gathered frames were lost outside the engine's own write call:
  // the engine counts them as written, so no later write may succeed until
  // the write lock is released (the transaction cannot commit them).
  int lost = SQLITE_OK;

  // Writes out what is gathered. The bytes leave the buffer whatever the
  // outcome: a failure is this call's, and nothing is tried again later.
  int flush() {
    if (used == 0) return SQLITE_OK;
    const int amount = static_cast<int>(used);
    used = 0;
    return real->pMethods->xWrite(real, buffer.get(), amount, start);
  }

  // Before a lock is given up: written out if possible, dropped if not.
  void settle() {
    (void)flush();
    lost = SQLITE_OK;
  }

  // Writes out what is gathered before a call that is not the engine's own
  // write. The engine takes such a call's full disk as the statement's own
  // failure and would keep the transaction, lost frames and all; an I/O error
  // rolls the whole transaction back.
  int write_out() {
    const int rc = flush();
    if (rc == SQLITE_OK) return rc;
    lost = rc;
    return (rc & 0xFF) == SQLITE_IOERR ? rc : SQLITE_IOERR_WRITE;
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
    if (!is_log) return real->pMethods->xWrite(real, data, amount, offset);
    if (lost != SQLITE_OK) return lost;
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

static_assert(offsetof(GatheredFile, base) == 0);

// Where the default layer's file lies within ours.
constexpr std::size_t kRealAt = (sizeof(GatheredFile) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);

GatheredFile& gathered(sqlite3_file* file) { return *reinterpret_cast<GatheredFile*>(file); }

// The database files open through this layer, by the name the engine gave,
// which is also how the engine names a log's database.
struct OpenDatabases {
  std::mutex mutex;
  std::unordered_map<sqlite3_filename, GatheredFile*> by_name;
};
OpenDatabases& open_databases() {
  static OpenDatabases* const databases = new OpenDatabases();  // used until the process ends
  return *databases;
}

int close_file(sqlite3_file* file) {
  GatheredFile& f = gathered(file);
  f.settle();
  if (f.is_log) {
    if (f.partner != nullptr) f.partner->partner = nullptr;
  } else {
    OpenDatabases& databases = open_databases();
    std::lock_guard lock(databases.mutex);
    databases.by_name.erase(f.name);
  }
  const int closed = f.real->pMethods->xClose(f.real);
  f.~GatheredFile();
  return closed;
}

int write_file(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  return gathered(file).write(data, amount, offset);
}

// What a call does with the gathered bytes before it is passed on.
enum class First {
  nothing,    // the file's contents do not matter to it
  write_out,  // it looks at the file: they are written first, and a failure is this call's
};

template <auto Method, First first>
struct Forward;
template <typename R, typename... Args, R (*sqlite3_io_methods::*Method)(sqlite3_file*, Args...), First first>
struct Forward<Method, first> {
  static R call(sqlite3_file* file, Args... args) {
    GatheredFile& f = gathered(file);
    if constexpr (first == First::write_out) {
      if (const int rc = f.write_out(); rc != SQLITE_OK) return rc;
    }
    return (f.real->pMethods->*Method)(f.real, args...);
  }
};

// A database file's shared-memory locks. Releasing the write lock ends the
// connection's write transaction: its log must hold nothing gathered by then.
int shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  GatheredFile& f = gathered(file);
  const bool releases_write_lock = (flags & SQLITE_SHM_UNLOCK) != 0 && offset <= kWriteLock && kWriteLock < offset + n;
  if (releases_write_lock && f.partner != nullptr) f.partner->settle();
  return f.real->pMethods->xShmLock(f.real, offset, n, flags);
}

int shm_unmap(sqlite3_file* file, int delete_flag) {
  GatheredFile& f = gathered(file);
  if (f.partner != nullptr) f.partner->settle();
  return f.real->pMethods->xShmUnmap(f.real, delete_flag);
}

// The methods of our files. A log's are version 1: the engine never maps a
// log into memory nor asks it for shared memory (both belong to the database
// file). A database file's are version 3, as the default layer's.
constexpr sqlite3_io_methods gathered_methods(int version) {
  sqlite3_io_methods m{};
  m.iVersion = version;
  m.xClose = close_file;
  m.xRead = Forward<&sqlite3_io_methods::xRead, First::write_out>::call;
  m.xWrite = write_file;
  m.xTruncate = Forward<&sqlite3_io_methods::xTruncate, First::write_out>::call;
  m.xSync = Forward<&sqlite3_io_methods::xSync, First::write_out>::call;
  m.xFileSize = Forward<&sqlite3_io_methods::xFileSize, First::write_out>::call;
  m.xLock = Forward<&sqlite3_io_methods::xLock, First::nothing>::call;
  m.xUnlock = Forward<&sqlite3_io_methods::xUnlock, First::nothing>::call;
  m.xCheckReservedLock = Forward<&sqlite3_io_methods::xCheckReservedLock, First::nothing>::call;
  // Some file controls' results are ignored by the engine: a write failing
  // there would go unseen.
  m.xFileControl = Forward<&sqlite3_io_methods::xFileControl, First::nothing>::call;
  m.xSectorSize = Forward<&sqlite3_io_methods::xSectorSize, First::nothing>::call;
  m.xDeviceCharacteristics = Forward<&sqlite3_io_methods::xDeviceCharacteristics, First::nothing>::call;
  if (version >= 3) {
    m.xShmMap = Forward<&sqlite3_io_methods::xShmMap, First::nothing>::call;
    m.xShmLock = shm_lock;
    m.xShmBarrier = Forward<&sqlite3_io_methods::xShmBarrier, First::nothing>::call;
    m.xShmUnmap = shm_unmap;
    m.xFetch = Forward<&sqlite3_io_methods::xFetch, First::nothing>::call;
    m.xUnfetch = Forward<&sqlite3_io_methods::xUnfetch, First::nothing>::call;
  }
  return m;
}

constexpr sqlite3_io_methods kLogMethods = gathered_methods(1);
constexpr sqlite3_io_methods kDatabaseMethods = gathered_methods(3);

// The database file of the log being opened, paired with it; none when that
// file was not opened through this layer (the log is then the default layer's).
GatheredFile* pair_with_database(GatheredFile& log, sqlite3_filename name) {
  OpenDatabases& databases = open_databases();
  std::lock_guard lock(databases.mutex);
  const auto it = databases.by_name.find(sqlite3_filename_database(name));
  if (it == databases.by_name.end() || it->second->partner != nullptr) return nullptr;
  it->second->partner = &log;
  log.partner = it->second;
  return it->second;
}

int open_file(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  const bool is_log = (flags & SQLITE_OPEN_WAL) != 0;
  // Journals and temporary files are the default layer's own, in the room we
  // were given.
  if (!is_log && (flags & SQLITE_OPEN_MAIN_DB) == 0) return g_default->xOpen(g_default, name, file, flags, out_flags);
  auto* f = new (file) GatheredFile();
  f->is_log = is_log;
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealAt);
  auto open_plain = [&] {
    f->~GatheredFile();
    file->pMethods = nullptr;
    return g_default->xOpen(g_default, name, file, flags, out_flags);
  };
  // A log whose write lock this layer cannot see is not gathered.
  if (is_log && pair_with_database(*f, name) == nullptr) return open_plain();
  const int rc = g_default->xOpen(g_default, name, f->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    // The engine calls no method of a file whose open failed.
    if (f->real->pMethods != nullptr) f->real->pMethods->xClose(f->real);
    if (f->partner != nullptr) f->partner->partner = nullptr;
    f->~GatheredFile();
    file->pMethods = nullptr;
    return rc;
  }
  // A database file keeps the methods version of the default layer's.
  if (!is_log && f->real->pMethods->iVersion < 3) {
    f->real->pMethods->xClose(f->real);
    return open_plain();
  }
  if (!is_log) {
    f->name = name;
    OpenDatabases& databases = open_databases();
    std::lock_guard lock(databases.mutex);
    databases.by_name[name] = f;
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
