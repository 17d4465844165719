/*
 * Gives tests temporary folders, child processes run without a shell, and whole-file reads and
 * writes, all on POSIX calls. `run_command` spawns a program on three pipes and drains them in one
 * poll loop, and `ffmpeg` wraps it to fail the current test on a non-zero exit.
 * `shared_fixture_dir` uses a lock file and a stamp file so that, across the test processes of one
 * build, a fixture folder is filled at most once per version. `write_silent_aiff` builds a header
 * in memory and hands it to `write_with_hole`, which sets the file's length without writing the
 * zeros.
 */
#include "testing.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kmp::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string templ = (fs::temp_directory_path() / "kmp-test-XXXXXX").string();
  // `mkdtemp` replaces the trailing XXXXXX in place, so the template's buffer holds the created
  // name once it returns.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // Every filesystem call below takes this error code and none throws, so a destructor failure
  // only leaves the folder behind.
  std::error_code ec;
  // Tests may leave folders without permissions behind; give them back first.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinks are skipped so permissions change only on folders inside the tree, never on a
    // folder a link points to.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // The loop covers only the folder's contents; the top folder gets its owner rights back too
  // before removal.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

CommandOutput run_command(const std::vector<std::string>& argv, const std::string& stdin_text) {
  CommandOutput result;
  int in[2], out[2], err[2];
  // `O_CLOEXEC` keeps the parent's ends out of the child, and `adddup2` gives it only descriptors
  // 0, 1 and 2, so each pipe's reading side sees end-of-file once its last writer closes.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends now, otherwise its own open write ends would keep the output
  // pipes from ever reaching end-of-file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    result.err = "cannot start " + argv[0];
    return result;
  }
  // Feed stdin and drain both outputs together so no pipe fills up.
  size_t written = 0;
  // With no input the child's stdin is closed at once, so a program reading it ends instead of
  // waiting.
  if (stdin_text.empty()) { close(in[1]); in[1] = -1; }
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
  int open_outputs = 2;
  char buf[65536];
  while (open_outputs > 0) {
    // The stdin entry is last in `fds`, so passing 2 leaves it out once input is done.
    if (poll(fds, in[1] >= 0 ? 3 : 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        // A read of 0 (end-of-file) or an error closes that output; the loop ends only when both
        // outputs have closed.
        if (n > 0) (i == 0 ? result.out : result.err).append(buf, n);
        else { close(fds[i].fd); fds[i].fd = -1; --open_outputs; }
      }
    }
    if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in[1], stdin_text.data() + written, stdin_text.size() - written);
      if (n > 0) written += n;
      // A failed write, or the last byte sent, closes stdin so the child sees end of input.
      if (n <= 0 || written == stdin_text.size()) { close(in[1]); in[1] = -1; fds[2].fd = -1; }
    }
  }
  if (in[1] >= 0) close(in[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  // A child ended by a signal reports -1, as `CommandOutput` documents.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandOutput r = run_command(argv);
  if (r.exit_code != 0) {
    std::string line;
    for (const auto& a : argv) line += a + " ";
    ADD_FAILURE() << "ffmpeg failed (" << r.exit_code << "): " << line << "\n" << r.err;
    return false;
  }
  return true;
}

fs::path shared_fixture_dir(const std::string& name, int version,
                            const std::function<void(const fs::path&)>& make) {
  fs::path base = fs::path(KMP_BINARY_DIR) / "test-fixtures";
  fs::create_directories(base);
  fs::path dir = base / name;
  fs::path stamp = base / (name + ".stamp");
  std::string want = std::to_string(version);

  // The lock file is separate from the stamp, so taking the lock never changes whether the fixture
  // counts as made.
  int lock = open((base / (name + ".lock")).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0) throw std::runtime_error("cannot open fixture lock");
  while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {}
  // The stamp holds the version as text, e.g. "1"; a missing stamp or one from another version
  // makes the folder be emptied and rebuilt.
  if (!fs::exists(stamp) || read_file(stamp) != want) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    make(dir);
    // The stamp is written only if the test has no failure so far, so a maker that failed is run
    // again by the next caller.
    if (!::testing::Test::HasFailure()) write_file(stamp, want);
  }
  flock(lock, LOCK_UN);
  close(lock);
  return dir;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_silent_aiff(const fs::path& path, std::uint32_t frames) {
  auto be32 = [](std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
  };
  // Two channels of 16-bit samples take 4 bytes per frame, e.g. 1000 frames give 4000 data bytes.
  const std::uint64_t data = std::uint64_t{frames} * 4;
  std::string header = "FORM";
  // 46 counts the bytes after this field before the samples: "AIFF" (4), COMM with its size and
  // 18-byte body (26), and the SSND tag, size, offset and block size (16).
  be32(header, static_cast<std::uint32_t>(46 + data));
  header += "AIFFCOMM";
  be32(header, 18);
  header += std::string("\x00\x02", 2);  // channels
  be32(header, frames);
  header += std::string("\x00\x10", 2);  // bits per sample
  header += std::string("\x40\x0e\xac\x44\x00\x00\x00\x00\x00\x00", 10);  // 44100 as an 80-bit float
  header += "SSND";
  be32(header, static_cast<std::uint32_t>(8 + data));
  be32(header, 0);  // offset
  be32(header, 0);  // block size
  write_with_hole(path, header, header.size() + data);
}

void write_with_hole(const fs::path& path, const std::string& head, std::uintmax_t size) {
  write_file(path, head);
  // Growing the file with `resize_file` leaves the new bytes unwritten, so they read as zeros.
  fs::resize_file(path, size);
}

std::uint64_t bytes_read_by_process() {
  std::ifstream in("/proc/self/io");
  // Each line is "key: value", so reading a word then a number walks the pairs in order.
  for (std::string key; in >> key;) {
    std::uint64_t value = 0;
    in >> value;
    if (key == "rchar:") return value;
  }
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

}  // namespace kmp::testing
