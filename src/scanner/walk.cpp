#include "scanner/walk.hpp"

#include <dirent.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "scanner/text_rules.hpp"

namespace scanner {
namespace {

// Not every magic is in older kernel headers.
constexpr long kCgroupMagic = 0x27e0eb;
constexpr long kCgroup2Magic = 0x63677270;
constexpr long kTracefsMagic = 0x74726163;
constexpr long kBpfMagic = static_cast<long>(0xcafe4a11);

// Following links into these would walk kernel objects, effectively without end.
bool is_pseudo_file_system(const std::string& dir) {
  struct statfs fs {};
  if (::statfs(dir.c_str(), &fs) != 0) return true;
  switch (static_cast<long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case kCgroupMagic:
    case kCgroup2Magic:
    case DEBUGFS_MAGIC:
    case kTracefsMagic:
    case SECURITYFS_MAGIC:
    case kBpfMagic:
      return true;
    default:
      return false;
  }
}

struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirId&) const = default;
};

struct Entry {
  std::string name;
  unsigned char type;
};

// Reads a whole listing and closes it at once, so no listing stays open while
// the subtrees below it are walked.
bool list_directory(const std::string& dir, std::vector<Entry>& out) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return false;
  while (const dirent* ent = ::readdir(handle)) {
    if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
    out.push_back(Entry{ent->d_name, ent->d_type});
  }
  ::closedir(handle);
  return true;
}

std::string join(const std::string& parent, const std::string& name) {
  if (!parent.empty() && parent.back() == '/') return parent + name;
  return parent + "/" + name;
}

class Walker {
 public:
  explicit Walker(std::vector<std::string>& out) : out_(out) {}

  // The file system is checked only where the device changes: links and mounts.
  void walk_directory(const std::string& dir, const struct stat& st, std::optional<dev_t> parent_dev) {
    if (st.st_dev != parent_dev && is_pseudo_file_system(dir)) return;
    const DirId id{st.st_dev, st.st_ino};
    if (std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end()) return;
    std::vector<Entry> entries;
    if (!list_directory(dir, entries)) return;
    ancestors_.push_back(id);
    for (const auto& entry : entries) visit(dir, entry, st.st_dev);
    ancestors_.pop_back();
  }

 private:
  void visit(const std::string& dir, const Entry& entry, dev_t dir_dev) {
    if (!is_valid_utf8(entry.name)) return;
    const bool known_file = entry.type == DT_REG;
    if (known_file) {
      // A plain file needs no stat unless its name makes it a candidate.
      if (is_audio_file(entry.name)) out_.push_back(join(dir, entry.name));
      return;
    }
    if (entry.type != DT_DIR && entry.type != DT_LNK && entry.type != DT_UNKNOWN) return;
    const std::string path = join(dir, entry.name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      walk_directory(path, st, dir_dev);
    } else if (S_ISREG(st.st_mode) && is_audio_file(entry.name)) {
      out_.push_back(path);
    }
  }

  std::vector<std::string>& out_;
  std::vector<DirId> ancestors_;
};

}  // namespace

bool is_audio_file(std::string_view path) {
  const auto ext = extension_of(path);
  if (!ext || ext->empty() || ext->size() > 4 || !is_valid_utf8(*ext)) return false;
  std::string lower(*ext);
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  static constexpr std::array<std::string_view, 12> kExtensions = {
      "mp3", "flac", "wav", "wave", "ogg", "oga", "opus", "aac", "m4a", "aif", "aiff", "alac"};
  return std::find(kExtensions.begin(), kExtensions.end(), lower) != kExtensions.end();
}

std::vector<std::string> collect_audio_files(const std::string& root) {
  std::vector<std::string> out;
  if (root.empty() || root.find('\0') != std::string::npos || !is_valid_utf8(root)) return out;
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return out;
  if (S_ISREG(st.st_mode)) {
    if (is_audio_file(root)) out.push_back(root);
  } else if (S_ISDIR(st.st_mode)) {
    Walker walker(out);
    walker.walk_directory(root, st, std::nullopt);
  }
  return out;
}

}  // namespace scanner
