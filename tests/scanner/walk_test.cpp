#include "scanner/walk.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/testing.hpp"

namespace {

namespace fs = std::filesystem;
using kmp::testing::TempDir;
using kmp::testing::write_file;
using scanner::collect_audio_files;
using scanner::is_audio_file;

TEST(Walk, AudioExtensions) {
  for (const char* name : {"a.mp3", "SONG.MP3", "song.Mp3", "a.flac", "a.wav", "a.WAVE", "a.ogg", "a.oga",
                           "a.opus", "a.aac", "a.m4a", "a.aif", "a.AIFF", "a.alac", "/x.y/01 - a.b.mp3",
                           "stem\xff.mp3"}) {
    EXPECT_TRUE(is_audio_file(name)) << name;
  }
  for (const char* name : {".mp3", "song.mp3.", "a.mp3.zip", "mp3", "a.mp4", "a.m4b", "a.mp3 ", "a.wma",
                           "a.\xffmp3", "/d.mp3/file", "a.flac\xc3", ""}) {
    EXPECT_FALSE(is_audio_file(name)) << name;
  }
}

std::multiset<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// Paths under `prefix` must form one run: the walk finishes a subtree first.
void expect_contiguous(const std::vector<std::string>& paths, const std::string& prefix) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (paths[i].starts_with(prefix)) at.push_back(i);
  }
  ASSERT_FALSE(at.empty()) << prefix;
  EXPECT_EQ(at.back() - at.front() + 1, at.size()) << prefix;
}

TEST(Walk, FollowsLinksSkipsLoopsAndNonFiles) {
  TempDir tmp;
  const fs::path root = tmp / "root";
  fs::create_directories(root / "a" / "sub");
  fs::create_directories(root / "dir.mp3");
  write_file(root / "a" / "x.mp3", "x");
  write_file(root / "a" / "X.FLAC", "x");
  write_file(root / "a" / "notes.txt", "x");
  write_file(root / "a" / "sub" / "y.Mp3", "x");
  write_file(root / "dir.mp3" / "z.ogg", "x");
  for (const char* name : {".mp3", "song.mp3.", "a.mp3.zip"}) write_file(root / name, "x");
  write_file(root / "bad\xff.mp3", "x");
  fs::create_directory_symlink("../..", root / "a" / "sub" / "up");  // back to the root
  fs::create_directory_symlink(".", root / "a" / "sub" / "self");
  fs::create_directory_symlink("a", root / "l1");
  fs::create_directory_symlink(root / "a", root / "l2");
  fs::create_symlink("missing.mp3", root / "dangling.mp3");
  fs::create_symlink("a/x.mp3", root / "link.mp3");
  fs::create_symlink("a/notes.txt", root / "link2.mp3");  // a regular file by a link: listed by its name
  fs::create_directory_symlink("/proc", root / "proc");
  fs::create_directory_symlink("/sys", root / "sys");
  ASSERT_EQ(::mkfifo((root / "fifo.mp3").c_str(), 0644), 0);

  const auto start = std::chrono::steady_clock::now();
  const auto paths = collect_audio_files(root.string());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  const std::string r = root.string();
  const std::multiset<std::string> expected = {
      r + "/a/x.mp3",   r + "/a/X.FLAC",   r + "/a/sub/y.Mp3",  r + "/l1/x.mp3",      r + "/l1/X.FLAC",
      r + "/l1/sub/y.Mp3", r + "/l2/x.mp3", r + "/l2/X.FLAC",    r + "/l2/sub/y.Mp3", r + "/link.mp3",
      r + "/link2.mp3", r + "/dir.mp3/z.ogg",
  };
  EXPECT_EQ(as_set(paths), expected);
  for (const char* prefix : {"/a/", "/a/sub/", "/l1/", "/l1/sub/", "/l2/"}) expect_contiguous(paths, r + prefix);
}

TEST(Walk, Roots) {
  TempDir tmp;
  fs::create_directories(tmp / "m");
  write_file(tmp / "m" / "a.mp3", "x");
  write_file(tmp / "m" / "b.txt", "x");
  fs::create_directory_symlink(tmp / "m", tmp / "link");
  const std::string base = tmp.path().string();

  using V = std::vector<std::string>;
  EXPECT_EQ(collect_audio_files(base + "/m/a.mp3"), V{base + "/m/a.mp3"});
  EXPECT_EQ(collect_audio_files(base + "/m/b.txt"), V{});
  EXPECT_EQ(collect_audio_files(base + "/link"), V{base + "/link/a.mp3"});
  EXPECT_EQ(collect_audio_files(base + "/m/"), V{base + "/m/a.mp3"});
  EXPECT_EQ(collect_audio_files(base + "//m"), V{base + "//m/a.mp3"});  // not normalised
  EXPECT_EQ(collect_audio_files(base + "/missing"), V{});
  EXPECT_EQ(collect_audio_files(""), V{});
  // Everything after a NUL would be ignored by the system: such a root walks nothing.
  EXPECT_EQ(collect_audio_files(base + std::string("/m\0/x", 5)), V{});
}

#ifndef KMP_WALK_CHILD
#error "KMP_WALK_CHILD names the helper program that walks as an unprivileged user"
#endif

// Root ignores permission bits, so the walk then runs in a child that has
// dropped to an unprivileged user. The child execs a program of its own: a
// fork of this process, which has threads, may not take their locks or wait
// for the worker pool's threads, which it lacks. The program is opened before
// dropping root, since the new user may not reach the build folder.
std::vector<std::string> walk_unprivileged(const std::string& root) {
  if (::geteuid() != 0) return collect_audio_files(root);
  const int program = ::open(KMP_WALK_CHILD, O_RDONLY | O_CLOEXEC);
  if (program < 0) return {"cannot open " KMP_WALK_CHILD};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ::close(program);
    return {"pipe failed"};
  }
  const char* const argv[] = {KMP_WALK_CHILD, root.c_str(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until the exec.
    if (::dup2(fds[1], STDOUT_FILENO) < 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::fexecve(program, const_cast<char* const*>(argv), environ);
    ::_exit(127);
  }
  ::close(program);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return {"fork failed"};
  }
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"child failed"};
  std::vector<std::string> paths;
  for (std::size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    paths.push_back(text.substr(start, nl - start));
  }
  return paths;
}

TEST(Walk, SkipsUnreadableFoldersAndGoesOn) {
  TempDir tmp;
  const fs::path root = tmp / "r";
  fs::create_directories(root / "closed");
  fs::create_directories(root / "open");
  write_file(root / "closed" / "hidden.mp3", "x");
  write_file(root / "open" / "seen.mp3", "x");
  for (const auto& p : {tmp.path(), root, root / "open"}) fs::permissions(p, fs::perms(0755));
  fs::permissions(root / "closed", fs::perms::none);
  const auto paths = walk_unprivileged(root.string());
  fs::permissions(root / "closed", fs::perms(0755));
  EXPECT_EQ(paths, std::vector<std::string>{root.string() + "/open/seen.mp3"});
}

}  // namespace

namespace {

// Depth first, each folder in its listing order, by the plain recursive walk.
void walk_in_listing_order(const fs::path& dir, std::vector<std::string>& out) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_directory()) {
      walk_in_listing_order(entry.path(), out);
    } else if (is_audio_file(entry.path().filename().string())) {
      out.push_back(entry.path().string());
    }
  }
}

void make_tree(const fs::path& dir, int depth) {
  fs::create_directories(dir);
  for (int i = 0; i < 6; ++i) {
    write_file(dir / ("t" + std::to_string(i) + ".mp3"), "x");
    if (depth > 0 && i % 2 == 0) make_tree(dir / ("d" + std::to_string(i)), depth - 1);
  }
}

}  // namespace

// Folders are listed many at a time; the list must still be the one a single
// depth-first walk gives, files and folders interleaved as listed.
TEST(Walk, DepthFirstInListingOrderAcrossManyFolders) {
  TempDir tmp;
  make_tree(tmp / "root", 4);
  std::vector<std::string> expected;
  walk_in_listing_order(tmp / "root", expected);
  ASSERT_EQ(expected.size(), 6u * (1 + 3 + 9 + 27 + 81));
  EXPECT_EQ(collect_audio_files((tmp / "root").string()), expected);
}
