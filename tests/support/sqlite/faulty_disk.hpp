#pragma once
// A disk for SQLite that fails as real ones do, for tests of what the program
// leaves behind when writes fail or the power goes.
//
// install() makes it SQLite's default file system layer, in front of the real
// one; it must run before anything looks the default up (the program's own
// layer copies it on first use), so a test file calls it during static
// initialisation. Unless told otherwise it passes every call on unchanged.
//
// Thread: any; every member takes one lock.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kmp::testing {

class FaultyDisk {
 public:
  static bool install();

  // While full, a write that would make a file larger fails with SQLITE_FULL
  // and writes nothing; writes within a file's size still succeed.
  static void set_full(bool full);
  // The next write of exactly `amount` bytes to a file whose name ends with
  // `suffix` fails with `code`, once.
  static void refuse_next_write(const std::string& suffix, int amount, int code);
  // Before each write to a file whose name ends with `suffix`, on the writing
  // thread and outside the disk's lock (so it may wait, or use SQLite): the
  // write's place and the file's size before it. SQLITE_OK lets the write
  // through; another code fails it with that code, writing nothing. One hook
  // at a time; an empty one removes it.
  using WriteHook = std::function<int(std::int64_t offset, int amount, std::int64_t size)>;
  static void before_write(const std::string& suffix, WriteHook hook);
  // No more failures or hooks, nothing recorded.
  static void reset();

  // Power loss. From start_recording() on, every write, truncation, sync and
  // deletion of a database file or log takes the next number, and what the
  // files held then is where their history starts.
  static void start_recording();
  static std::uint64_t operations();
  // What the files would hold had the process been killed (everything
  // written so far is in the files) or the power gone (only what was synced
  // is: a write not synced yet is lost) right after operation `count` (0:
  // before any): file name (without folder) to content.
  enum class Loss { kill, power };
  static std::map<std::string, std::string> image(std::uint64_t count, Loss loss);
  // Writes such an image into `folder` (emptied first).
  static void write_image(const std::map<std::string, std::string>& image, const std::filesystem::path& folder);
};

}  // namespace kmp::testing
