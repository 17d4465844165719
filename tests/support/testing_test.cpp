/*
 * Checks the test helpers themselves: stream and exit-status capture, a fixture made at most once
 * with temporary folders removed, and holed files read as zeros while reads are counted.
 */
#include "support/testing.hpp"

#include <gtest/gtest.h>

namespace kt = kmp::testing;

TEST(TestingSupport, RunCommandCapturesBothStreamsAndStatus) {
  // `cat` copies the given input to stdout, showing it reached the child's stdin.
  auto r = kt::run_command({"sh", "-c", "cat; echo oops >&2; exit 3"}, "hello");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "hello");
  EXPECT_EQ(r.err, "oops\n");
}

TEST(TestingSupport, SharedFixtureIsMadeOnceAndTempDirCleansUp) {
  int made = 0;
  auto make = [&](const std::filesystem::path& dir) { ++made; kt::write_file(dir / "f", "x"); };
  auto a = kt::shared_fixture_dir("support-selftest", 1, make);
  auto b = kt::shared_fixture_dir("support-selftest", 1, make);
  EXPECT_EQ(a, b);
  // At most once, since a stamp left by an earlier run of this build means `make` may not run at
  // all.
  EXPECT_LE(made, 1);
  EXPECT_EQ(kt::read_file(a / "f"), "x");

  std::filesystem::path gone;
  {
    kt::TempDir tmp;
    gone = tmp.path();
    std::filesystem::create_directories(tmp / "a/b");
    EXPECT_TRUE(std::filesystem::is_directory(gone));
  }
  EXPECT_FALSE(std::filesystem::exists(gone));
}

TEST(TestingSupport, AHoledFileReadsAsZerosAndReadsAreCounted) {
  kt::TempDir tmp;
  const auto path = tmp / "holed";
  const std::uintmax_t size = 16 << 20;
  kt::write_with_hole(path, "head", size);
  const auto before = kt::bytes_read_by_process();
  const std::string bytes = kt::read_file(path);
  // The whole 16 MiB is read through system calls and counted, hole included.
  EXPECT_GE(kt::bytes_read_by_process() - before, size);
  EXPECT_EQ(bytes, "head" + std::string(size - 4, '\0'));
}
