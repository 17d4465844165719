#include "scanner/walk.hpp"

#include <dirent.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <variant>

#include "scanner/text_rules.hpp"
#include "scanner/worker_pool.hpp"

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

// One folder of the walk: what its listing gave, in listing order. The tree is
// listed one depth at a time, the folders of each depth in parallel, then read
// out depth first: the same list, in the same order, as one thread walking it.
struct Folder {
  std::string path;
  struct stat st {};
  std::optional<dev_t> parent_dev;
  const Folder* parent = nullptr;
  // Files (as paths) and sub-folders (as indexes into `subfolders`), in order.
  std::vector<std::variant<std::string, std::size_t>> entries;
  std::vector<std::unique_ptr<Folder>> subfolders;

  // Lists the folder unless it is a pseudo file system, a link back to a
  // folder on the path from the root, or unreadable.
  void list() {
    // The file system is checked only where the device changes: links and mounts.
    if (st.st_dev != parent_dev && is_pseudo_file_system(path)) return;
    const DirId id{st.st_dev, st.st_ino};
    for (const Folder* up = parent; up != nullptr; up = up->parent) {
      if (DirId{up->st.st_dev, up->st.st_ino} == id) return;
    }
    std::vector<Entry> listed;
    if (!list_directory(path, listed)) return;
    for (const auto& entry : listed) visit(entry);
  }

 private:
  void visit(const Entry& entry) {
    if (!is_valid_utf8(entry.name)) return;
    if (entry.type == DT_REG) {
      // A plain file needs no stat unless its name makes it a candidate.
      if (is_audio_file(entry.name)) entries.emplace_back(join(path, entry.name));
      return;
    }
    if (entry.type != DT_DIR && entry.type != DT_LNK && entry.type != DT_UNKNOWN) return;
    std::string child = join(path, entry.name);
    struct stat child_st {};
    if (::stat(child.c_str(), &child_st) != 0) return;
    if (S_ISDIR(child_st.st_mode)) {
      auto sub = std::make_unique<Folder>();
      sub->path = std::move(child);
      sub->st = child_st;
      sub->parent_dev = st.st_dev;
      sub->parent = this;
      entries.emplace_back(subfolders.size());
      subfolders.push_back(std::move(sub));
    } else if (S_ISREG(child_st.st_mode) && is_audio_file(entry.name)) {
      entries.emplace_back(std::move(child));
    }
  }
};

void read_out(Folder& folder, std::vector<std::string>& out) {
  for (auto& entry : folder.entries) {
    if (auto* file = std::get_if<std::string>(&entry)) {
      out.push_back(std::move(*file));
    } else {
      read_out(*folder.subfolders[std::get<std::size_t>(entry)], out);
    }
  }
}

void walk_tree(const std::string& root, const struct stat& st, std::vector<std::string>& out) {
  Folder top;
  top.path = root;
  top.st = st;
  std::vector<Folder*> depth{&top};
  while (!depth.empty()) {
    parallel_for(depth.size(), [&depth](std::size_t i) { depth[i]->list(); });
    std::vector<Folder*> next;
    for (Folder* folder : depth) {
      for (auto& sub : folder->subfolders) next.push_back(sub.get());
    }
    depth = std::move(next);
  }
  read_out(top, out);
}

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
    walk_tree(root, st, out);
  }
  return out;
}

}  // namespace scanner
