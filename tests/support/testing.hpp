#pragma once
// Shared helpers for native tests: temporary folders, running tools such as
// ffmpeg, and fixtures that are generated once per build and shared by the
// many test processes CTest starts (one process per TEST).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kmp::testing {

// A fresh folder under the system's temporary directory, removed (with all it
// holds) when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct CommandOutput {
  int exit_code = -1;       // -1 when the program could not be started or was killed
  std::string out;          // standard output
  std::string err;          // standard error
};

// Runs argv[0] (looked up on PATH) with the arguments, without a shell; waits.
CommandOutput run_command(const std::vector<std::string>& argv, const std::string& stdin_text = "");

// Runs ffmpeg quietly ("-hide_banner -loglevel error -nostdin -y" are added);
// fails the current test with ffmpeg's output when it exits non-zero.
bool ffmpeg(const std::vector<std::string>& args);

// A folder under the build tree named `name`, filled once by `make` for all test
// processes of this build (an flock serialises makers; a stamp marks completion).
// Bump `version` when the recipe changes so stale fixtures are rebuilt.
std::filesystem::path shared_fixture_dir(const std::string& name, int version,
                                         const std::function<void(const std::filesystem::path&)>& make);

// Whole-file helpers.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Writes `head` followed by zeros up to `size` bytes in all, the zeros as a
// hole: a file of any size that takes no disk space.
void write_with_hole(const std::filesystem::path& path, const std::string& head, std::uintmax_t size);

// How many bytes this process has read through system calls so far, all its
// threads together (rchar of /proc/self/io), for bounding what an operation reads.
std::uint64_t bytes_read_by_process();

// A 16-bit stereo 44.1 kHz AIFF of `frames` frames of silence, written as a
// header and a hole: hours of audio that take no disk space, so a decode of it
// runs long enough to be caught part-way.
void write_silent_aiff(const std::filesystem::path& path, std::uint32_t frames);

}  // namespace kmp::testing
