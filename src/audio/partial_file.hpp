#pragma once
// Unfinished copies in the cache folder. A decode writes "<name>.wav.part-…"
// and renames it into place when complete. While it writes, it holds an
// open-file-description lock on the partial file: the kernel drops that lock
// when the writer's process ends in any way (closed window, kill, crash), so a
// partial file whose lock can be taken has no writer left, whatever became of
// the process id in its name. Pid checks alone would keep a dead writer's file
// whenever its pid has been reused.

#include <filesystem>
#include <string_view>

#include "support/result/result.hpp"

namespace audio {

// True for names that a decode gives its partial files:
// "<1-16 lower-case hex digits>.wav.part-<digits>-<digits>-<digits>".
bool is_partial_name(std::string_view name);

// The partial file of one running decode: created next to its target, locked
// for as long as this object lives, and known to discard_unfinished_copies()
// (audio.hpp) meanwhile. Removed on destruction unless renamed into place.
class PartialFile {
 public:
  // Creates and locks a new partial file for `target`. Fails with the file
  // system's description.
  static kmp::Result<PartialFile> create(const std::filesystem::path& target);

  PartialFile(PartialFile&& other) noexcept;
  PartialFile& operator=(PartialFile&&) = delete;
  ~PartialFile();

  const std::filesystem::path& path() const { return path_; }

  // A new descriptor of the partial file, open for writing, owned by the
  // caller. Closing it keeps the lock. -1 with errno set on failure.
  int writer_fd() const;

  // Renames the partial file to its target, still under the lock. Fails with
  // "Failed to store WAV file: <reason>".
  kmp::Result<void> commit();

 private:
  PartialFile(std::filesystem::path path, std::filesystem::path target, int fd);

  std::filesystem::path path_;
  std::filesystem::path target_;
  int fd_ = -1;
  bool committed_ = false;
};

// Removes every partial file in `folder` whose writer is gone. Files that a
// live process holds, finished copies and anything not named like a partial
// file are left alone; errors are skipped (the next use tries again).
void remove_abandoned_partials(const std::filesystem::path& folder);

}  // namespace audio
