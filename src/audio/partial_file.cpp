#include "audio/partial_file.hpp"

#include "audio/audio.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace audio {
namespace {

std::string os_error(int err) { return std::system_category().message(err); }

// The partial files of this process's running decodes.
std::mutex registry_mutex;
std::vector<std::string>& registry() {
  static std::vector<std::string> paths;
  return paths;
}

// Creates the file and makes it known in one step, so that a discard in
// between cannot miss it. -1 with errno set on failure.
int create_remembered(const std::filesystem::path& path) {
  std::lock_guard lock(registry_mutex);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) registry().push_back(path.string());
  return fd;
}

void forget(const std::string& path) {
  std::lock_guard lock(registry_mutex);
  auto& paths = registry();
  paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
}

std::filesystem::path partial_name(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path name = target;
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  name += ".part-" + std::to_string(::getpid()) + "-" + std::to_string(now) + "-" + std::to_string(counter++);
  return name;
}

// An open-file-description lock over the whole file. Unlike a classic POSIX
// record lock it is not dropped when this process closes some other
// descriptor of the same file (as a sweep in this process does), and it
// conflicts with locks taken through other descriptions in this process too.
bool lock_whole_file(int fd, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Takes the lock of one partial file, which only succeeds when no writer holds
// it, and removes the file while holding it.
void remove_if_abandoned(int dir, const char* name) {
  int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {}, named {};
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && lock_whole_file(fd, F_RDLCK, false) &&
      ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(opened, named)) {
    ::unlinkat(dir, name, 0);
  }
  ::close(fd);
}

}  // namespace

bool is_partial_name(std::string_view name) {
  static constexpr std::string_view kMiddle = ".wav.part-";
  std::size_t middle = name.find(kMiddle);
  if (middle == std::string_view::npos || middle == 0 || middle > 16) return false;
  for (char c : name.substr(0, middle))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  std::string_view rest = name.substr(middle + kMiddle.size());
  for (int field = 0; field < 2; ++field) {
    std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !all_digits(rest.substr(0, dash))) return false;
    rest.remove_prefix(dash + 1);
  }
  return all_digits(rest);
}

kmp::Result<PartialFile> PartialFile::create(const std::filesystem::path& target) {
  // A sweep in another process may take the new file's lock in the moment
  // between its creation and ours, and remove it; then the file we hold is no
  // longer linked and we start again under a new name.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::filesystem::path path = partial_name(target);
    int fd = create_remembered(path);
    if (fd < 0) return kmp::make_error("Failed to create WAV file: " + os_error(errno));
    // A file system without these locks gives sweeps no lock either, so they
    // leave its partial files alone.
    bool locked = lock_whole_file(fd, F_WRLCK, true);
    if (!locked && errno != EINVAL && errno != ENOLCK && errno != EOPNOTSUPP) {
      int error = errno;
      forget(path.string());
      ::unlink(path.c_str());
      ::close(fd);
      return kmp::make_error("Failed to create WAV file: " + os_error(error));
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_nlink > 0) return PartialFile(std::move(path), target, fd);
    forget(path.string());
    ::close(fd);
  }
  return kmp::make_error("Failed to create WAV file: the cache folder keeps removing it");
}

PartialFile::PartialFile(std::filesystem::path path, std::filesystem::path target, int fd)
    : path_(std::move(path)), target_(std::move(target)), fd_(fd) {}

PartialFile::PartialFile(PartialFile&& other) noexcept
    : path_(std::move(other.path_)), target_(std::move(other.target_)), fd_(other.fd_), committed_(other.committed_) {
  other.fd_ = -1;
}

PartialFile::~PartialFile() {
  if (fd_ < 0) return;
  forget(path_.string());
  // Unlinked before the lock goes, so no sweep ever sees it unlocked.
  if (!committed_) ::unlink(path_.c_str());
  ::close(fd_);
}

int PartialFile::writer_fd() const { return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0); }

kmp::Result<void> PartialFile::commit() {
  if (::rename(path_.c_str(), target_.c_str()) != 0)
    return kmp::make_error("Failed to store WAV file: " + os_error(errno));
  committed_ = true;
  return {};
}

void remove_abandoned_partials(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const int dir_fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (is_partial_name(entry->d_name)) remove_if_abandoned(dir_fd, entry->d_name);
  }
  ::closedir(dir);
}

void discard_unfinished_copies() {
  std::lock_guard lock(registry_mutex);
  for (const std::string& path : registry()) ::unlink(path.c_str());
}

}  // namespace audio
