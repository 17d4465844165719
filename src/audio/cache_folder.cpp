/*
 * Finds the temporary directory and prepares the per-user cache folder in it, creating it with
 * mode 0700. The folder is refused unless it is a real directory owned by the effective user.
 */
#include "audio/cache_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace audio {

std::filesystem::path system_temp_dir() {
  std::error_code error;
  std::filesystem::path dir = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : dir;
}

kmp::Result<std::filesystem::path> ensure_cache_folder(const std::filesystem::path& temp_dir) {
  std::error_code error;
  std::filesystem::create_directories(temp_dir, error);
  if (error) return kmp::make_error(error.message());

  const uid_t uid = ::geteuid();
  std::filesystem::path folder = temp_dir / ("kelvane-music-player-cache-" + std::to_string(uid));
  // EEXIST is accepted so that a folder from an earlier run is reused; whatever stands there is
  // checked below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return kmp::make_error(std::system_category().message(errno));

  // The temporary directory is shared: whatever stands at this name must be
  // ours before a decoded copy is trusted or written there.
  struct stat info {};
  // lstat does not follow links, so a symbolic link at this name fails the directory test.
  if (::lstat(folder.c_str(), &info) != 0) return kmp::make_error(std::system_category().message(errno));
  if (!S_ISDIR(info.st_mode))
    return kmp::make_error("Cache folder " + folder.string() + " is not a folder");
  if (info.st_uid != uid)
    return kmp::make_error("Cache folder " + folder.string() + " belongs to another user");
  // A folder left with looser bits, such as 0755, is set back to 0700.
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    return kmp::make_error(std::system_category().message(errno));
  return folder;
}

}  // namespace audio
