/*
 * Wraps SQLite's default VFS in a copy registered as the new default. Each opened file is a
 * DiskFile whose real file lives further into the same buffer, and its method table passes each
 * call on to that real file, except that a write may first be failed by a hook, a one-shot refusal
 * or the full-disk rule. All settings live in one State behind one mutex. While recording,
 * successful writes, truncations and syncs of main database and WAL files, and deletions of files
 * that have a base, are logged after each file's starting content, and image() replays a prefix of
 * that log to rebuild what a kill or power cut would leave.
 */
#include "support/sqlite/faulty_disk.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>

namespace kmp::testing {
namespace {

namespace fs = std::filesystem;

// One logged change to a file; bytes is filled only for a write, and offset stays 0 for sync and
// remove.
struct Operation {
  enum Kind { write, truncate, sync, remove } kind;
  std::string path;
  std::int64_t offset = 0;  // write: where; truncate: the new size
  std::string bytes;
};

// Shared by every open file and every FaultyDisk member; fields are read and changed only with
// mutex held.
struct State {
  std::mutex mutex;
  bool full = false;
  std::string refused_suffix;
  // -1 means no refusal is pending; a matching write sets it back to -1, so a refusal fires once.
  int refused_amount = -1;
  int refused_code = SQLITE_OK;
  std::string hooked_suffix;
  // A shared_ptr, so file_write can copy it under the lock and call it after unlocking even if
  // before_write replaces it meanwhile.
  std::shared_ptr<const FaultyDisk::WriteHook> hook;
  bool recording = false;
  // Recorded files as they stood when recording started or they were first
  // opened since (absent: did not exist), then every operation in order.
  std::map<std::string, std::optional<std::string>> base;
  std::vector<Operation> log;
  std::map<std::string, int> open;  // recorded files open now, by name
};

// Allocated once and never destroyed, so the State stays valid during static destruction.
State& state() {
  static State* const s = new State();
  return *s;
}

// The VFS that was the default when install() ran; every open and delete is passed on to it.
sqlite3_vfs* g_real = nullptr;

// Built by vfs_open with placement new at the start of SQLite's buffer; base must come first so
// disk() can cast the sqlite3_file pointer back, and real points kRealAt bytes further into that
// same buffer.
struct DiskFile {
  sqlite3_file base;  // must come first
  sqlite3_file* real = nullptr;
  std::string path;
  bool recorded = false;  // a database file or a log
};

// sizeof(DiskFile) rounded up to alignof(std::max_align_t), so the real file starts aligned: a
// size of 56 with alignment 16 gives 64.
constexpr std::size_t kRealAt = (sizeof(DiskFile) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);

DiskFile& disk(sqlite3_file* file) { return *reinterpret_cast<DiskFile*>(file); }

// nullopt when the file cannot be opened, which image() and apply() treat as the file not
// existing.
std::optional<std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An empty suffix matches every path.
bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Callers already hold the mutex; operations are dropped while not recording.
void record(Operation op) {
  State& s = state();
  if (s.recording) s.log.push_back(std::move(op));
}

// For a recorded file the open count drops, and the entry is erased at zero so start_recording
// snapshots only files still open.
int file_close(sqlite3_file* file) {
  DiskFile& f = disk(file);
  if (f.recorded) {
    std::lock_guard lock(state().mutex);
    if (--state().open[f.path] == 0) state().open.erase(f.path);
  }
  const int rc = f.real->pMethods->xClose(f.real);
  // Ends the lifetime of the DiskFile made by placement new, releasing path; the buffer itself
  // belongs to SQLite.
  f.~DiskFile();
  return rc;
}

// Order of checks: the hook, run outside the lock; then a pending refusal; then the full-disk
// rule; only then the real write. A failure at any step writes nothing and logs nothing.
int file_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  DiskFile& f = disk(file);
  State& s = state();
  std::shared_ptr<const FaultyDisk::WriteHook> hook;
  {
    std::lock_guard lock(s.mutex);
    // Copying the shared_ptr lets the hook run unlocked, so it may block or call into SQLite.
    if (s.hook && ends_with(f.path, s.hooked_suffix)) hook = s.hook;
  }
  if (hook) {
    // The hook is given the file's size before this write.
    sqlite3_int64 size = 0;
    if (const int rc = f.real->pMethods->xFileSize(f.real, &size); rc != SQLITE_OK) return rc;
    if (const int rc = (*hook)(offset, amount, size); rc != SQLITE_OK) return rc;
  }
  std::lock_guard lock(s.mutex);
  if (s.refused_amount == amount && ends_with(f.path, s.refused_suffix)) {
    s.refused_amount = -1;
    return s.refused_code;
  }
  if (s.full) {
    sqlite3_int64 size = 0;
    if (const int rc = f.real->pMethods->xFileSize(f.real, &size); rc != SQLITE_OK) return rc;
    // Only growth fails: 4096 bytes at offset 4096 into an 8192-byte file pass, while the same
    // write into a 4096-byte file ends at 8192 > 4096 and gets SQLITE_FULL.
    if (offset + amount > size) return SQLITE_FULL;
  }
  const int rc = f.real->pMethods->xWrite(f.real, data, amount, offset);
  if (rc == SQLITE_OK && f.recorded) {
    record({Operation::write, f.path, offset, std::string(static_cast<const char*>(data), static_cast<std::size_t>(amount))});
  }
  return rc;
}

int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
  DiskFile& f = disk(file);
  std::lock_guard lock(state().mutex);
  const int rc = f.real->pMethods->xTruncate(f.real, size);
  // A truncate's new size is logged in offset.
  if (rc == SQLITE_OK && f.recorded) record({Operation::truncate, f.path, size, {}});
  return rc;
}

int file_sync(sqlite3_file* file, int flags) {
  DiskFile& f = disk(file);
  std::lock_guard lock(state().mutex);
  const int rc = f.real->pMethods->xSync(f.real, flags);
  if (rc == SQLITE_OK && f.recorded) record({Operation::sync, f.path, 0, {}});
  return rc;
}

// For each io_methods member, makes a function that unwraps the DiskFile and calls the same member
// on the real file with the same arguments; the specialisation deduces the return and argument
// types from the member pointer.
template <auto Method>
struct Forward;
template <typename R, typename... Args, R (*sqlite3_io_methods::*Method)(sqlite3_file*, Args...)>
struct Forward<Method> {
  static R call(sqlite3_file* file, Args... args) {
    DiskFile& f = disk(file);
    return (f.real->pMethods->*Method)(f.real, args...);
  }
};

// Only close, write, truncate and sync are intercepted; every other member, including the
// shared-memory and fetch ones, is forwarded unchanged.
constexpr sqlite3_io_methods methods() {
  sqlite3_io_methods m{};
  m.iVersion = 3;
  m.xClose = file_close;
  m.xRead = Forward<&sqlite3_io_methods::xRead>::call;
  m.xWrite = file_write;
  m.xTruncate = file_truncate;
  m.xSync = file_sync;
  m.xFileSize = Forward<&sqlite3_io_methods::xFileSize>::call;
  m.xLock = Forward<&sqlite3_io_methods::xLock>::call;
  m.xUnlock = Forward<&sqlite3_io_methods::xUnlock>::call;
  m.xCheckReservedLock = Forward<&sqlite3_io_methods::xCheckReservedLock>::call;
  m.xFileControl = Forward<&sqlite3_io_methods::xFileControl>::call;
  m.xSectorSize = Forward<&sqlite3_io_methods::xSectorSize>::call;
  m.xDeviceCharacteristics = Forward<&sqlite3_io_methods::xDeviceCharacteristics>::call;
  m.xShmMap = Forward<&sqlite3_io_methods::xShmMap>::call;
  m.xShmLock = Forward<&sqlite3_io_methods::xShmLock>::call;
  m.xShmBarrier = Forward<&sqlite3_io_methods::xShmBarrier>::call;
  m.xShmUnmap = Forward<&sqlite3_io_methods::xShmUnmap>::call;
  m.xFetch = Forward<&sqlite3_io_methods::xFetch>::call;
  m.xUnfetch = Forward<&sqlite3_io_methods::xUnfetch>::call;
  return m;
}
constexpr sqlite3_io_methods kMethods = methods();

// Only named main databases and WAL files are recorded. A recorded file first seen while recording
// gets its current bytes, or nullopt if absent, as its base before the real open can create it.
int vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* f = new (file) DiskFile();
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealAt);
  f->path = name != nullptr ? name : "";
  f->recorded = (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL)) != 0 && name != nullptr;
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (f->recorded && s.recording && !s.base.count(f->path)) s.base[f->path] = read_whole(f->path);
  const int rc = g_real->xOpen(g_real, name, f->real, flags, out_flags);
  // SQLite calls xClose only when pMethods is set, so it is cleared here; a real file that set its
  // methods is closed first, and a success that left no methods becomes SQLITE_CANTOPEN.
  if (rc != SQLITE_OK || f->real->pMethods == nullptr) {
    if (f->real->pMethods != nullptr) f->real->pMethods->xClose(f->real);
    f->~DiskFile();
    file->pMethods = nullptr;
    return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  }
  // Counted per path, because the same file can be open through several connections.
  if (f->recorded) ++s.open[f->path];
  file->pMethods = &kMethods;
  return SQLITE_OK;
}

int vfs_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const int rc = g_real->xDelete(g_real, name, sync_dir);
  // A removal is logged only for a path that has a base; deleting any other file leaves no trace
  // in the log.
  if (rc == SQLITE_OK && s.recording && s.base.count(name)) record({Operation::remove, name, 0, {}});
  return rc;
}

// Replays one operation on a file's content, where nullopt means absent: a write creates the file
// if needed and fills any gap with zero bytes (3 bytes at offset 10 into a 4-byte file give 13
// bytes, 6 of them zero); truncate resizes either way; remove makes it absent; sync changes
// nothing.
void apply(std::optional<std::string>& content, const Operation& op) {
  switch (op.kind) {
    case Operation::write: {
      if (!content) content.emplace();
      const auto end = static_cast<std::size_t>(op.offset) + op.bytes.size();
      if (content->size() < end) content->resize(end, '\0');
      std::copy(op.bytes.begin(), op.bytes.end(), content->begin() + op.offset);
      break;
    }
    case Operation::truncate:
      if (!content) content.emplace();
      content->resize(static_cast<std::size_t>(op.offset), '\0');
      break;
    case Operation::remove: content.reset(); break;
    case Operation::sync: break;
  }
}

}  // namespace

// The function-local static runs the setup once and later calls return its first result. The copy
// keeps the real VFS's other functions, swaps in vfs_open and vfs_delete, and widens szOsFile to
// hold the DiskFile plus the real file.
bool FaultyDisk::install() {
  static const bool installed = [] {
    g_real = sqlite3_vfs_find(nullptr);
    static sqlite3_vfs vfs = *g_real;
    vfs.pNext = nullptr;
    vfs.zName = "kmp-faulty-disk";
    vfs.szOsFile = static_cast<int>(kRealAt) + g_real->szOsFile;
    vfs.xOpen = vfs_open;
    vfs.xDelete = vfs_delete;
    return sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
  }();
  return installed;
}

void FaultyDisk::set_full(bool full) {
  std::lock_guard lock(state().mutex);
  state().full = full;
}

void FaultyDisk::refuse_next_write(const std::string& suffix, int amount, int code) {
  std::lock_guard lock(state().mutex);
  state().refused_suffix = suffix;
  state().refused_amount = amount;
  state().refused_code = code;
}

void FaultyDisk::before_write(const std::string& suffix, WriteHook hook) {
  std::lock_guard lock(state().mutex);
  state().hooked_suffix = suffix;
  // An empty function stores nullptr, which turns the hook off.
  state().hook = hook ? std::make_shared<const WriteHook>(std::move(hook)) : nullptr;
}

// The suffixes and refused_code keep their values but have no effect until refused_amount or hook
// is set again; open counts are kept because files may still be open.
void FaultyDisk::reset() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.full = false;
  s.refused_amount = -1;
  s.hook = nullptr;
  s.recording = false;
  s.log.clear();
  s.base.clear();
}

void FaultyDisk::start_recording() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.recording = true;
  s.log.clear();
  s.base.clear();
  // Files opened later get their base in vfs_open instead.
  for (const auto& [path, count] : s.open) s.base[path] = read_whole(path);
}

std::uint64_t FaultyDisk::operations() {
  std::lock_guard lock(state().mutex);
  return state().log.size();
}

// Starts from the bases and replays the first count operations, with count clamped to the log's
// size. Under kill every operation in the prefix applies; under power a file keeps only operations
// up to its last sync or removal in the prefix. For write, sync, write on one file, power keeps
// the first two and kill keeps all three. Files absent at the end are left out, and names lose
// their folder.
std::map<std::string, std::string> FaultyDisk::image(std::uint64_t count, Loss loss) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  count = std::min<std::uint64_t>(count, s.log.size());
  std::map<std::string, std::optional<std::string>> files = s.base;
  // Under a power cut each file keeps what it held at its last sync.
  std::map<std::string, std::uint64_t> kept_until;
  for (std::uint64_t i = 0; i < count; ++i) {
    const Operation& op = s.log[i];
    if (loss == Loss::kill || op.kind == Operation::sync || op.kind == Operation::remove) kept_until[op.path] = i + 1;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    const Operation& op = s.log[i];
    // A path with no sync or removal in the prefix reads 0 here, so under power none of its
    // operations apply.
    if (i < kept_until[op.path]) apply(files[op.path], op);
  }
  std::map<std::string, std::string> image;
  for (auto& [path, content] : files) {
    if (content) image[fs::path(path).filename().string()] = std::move(*content);
  }
  return image;
}

void FaultyDisk::write_image(const std::map<std::string, std::string>& image, const fs::path& folder) {
  // Everything already in the folder is removed first, so the folder ends holding only the image's
  // files.
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const auto& [name, content] : image) {
    std::ofstream out(folder / name, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
}

}  // namespace kmp::testing
