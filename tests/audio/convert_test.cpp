// The playback path and the cache folder, without decoding anything.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <vector>

#include "audio/audio.hpp"
#include "audio/cache_folder.hpp"
#include "audio/playback_path.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;

namespace {

// Builds the cache folder path the code under test is expected to use inside a given temporary
// directory. The effective user id keeps users who share one temporary directory apart: uid 1000
// gives "<temp>/kelvane-music-player-cache-1000".
fs::path cache_folder_in(const fs::path& temp) {
  return temp / ("kelvane-music-player-cache-" + std::to_string(::geteuid()));
}

// Counts entries with a plain directory_iterator. That throws if the folder is missing, so it is
// only called where the folder must already exist.
std::size_t entries(const fs::path& folder) {
  std::size_t n = 0;
  for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

TEST(ConvertForPlayback, OtherExtensionsAreReturnedWithoutTouchingFiles) {
  kmp::testing::TempDir dir;
  const fs::path temp = dir / "tmp";  // does not exist: nothing may create it
  // Every path here fails the extension rule. The last one is built with an explicit length of 13,
  // so its embedded NUL is kept. Its real final extension is then ".mp3", even though C string
  // handling would stop at ".aif".
  for (const std::string& path : std::vector<std::string>{"/no/such/song.mp3", "x.aifc", "/m/a.aiff ", "/m/.aif", "", "a.",
                           std::string("/m/a.aif\0.mp3", 13)}) {
    auto result = audio::convert_for_playback(path, temp);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, path);
  }
  // No cache folder appears, because the folder is only made for paths that need conversion.
  EXPECT_FALSE(fs::exists(temp));
}

TEST(ConvertForPlayback, MissingSourceFailsAfterCreatingThePrivateFolder) {
  kmp::testing::TempDir dir;
  const std::string source = (dir / "gone.aif").string();
  auto result = audio::convert_for_playback(source, dir / "tmp");
  ASSERT_FALSE(result.ok());
  // The folder is created before the source is opened, so a missing source still leaves an empty
  // private folder behind. The message appends the system's text for the failed open.
  EXPECT_EQ(result.error(), "Failed to open " + source + ": No such file or directory");

  struct stat info {};
  ASSERT_EQ(::lstat(cache_folder_in(dir / "tmp").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // Only the permission bits are compared, so the folder must be readable, writable and searchable
  // by its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(entries(cache_folder_in(dir / "tmp")), 0u);
}

TEST(ConvertForPlayback, AnythingAtTheCachePathIsServedWithoutTheSource) {
  kmp::testing::TempDir dir;
  const fs::path folder = cache_folder_in(dir.path());
  // This first call fails on the missing source but creates the cache folder, which gives
  // write_file below a directory to write into.
  ASSERT_TRUE(audio::convert_for_playback("/m/x.aif", dir.path()).error().starts_with("Failed to open"));

  // A copy made earlier is served though its source is gone.
  kmp::testing::write_file(folder / audio::cache_file_name("/m/a.AIF"), "not even a wav");
  // The cache is looked up before the source is opened: "/m/a.AIF" does not exist, yet its planted
  // copy is returned unchanged, bad content and all.
  auto served = audio::convert_for_playback("/m/a.AIF", dir.path());
  ASSERT_TRUE(served.ok()) << served.error();
  EXPECT_EQ(*served, (folder / audio::cache_file_name("/m/a.AIF")).string());

  // So is a folder standing at that name.
  fs::create_directory(folder / audio::cache_file_name("/m/b.alac"));
  // Presence at the cache name is what counts, so even a directory there is served as the copy.
  auto folder_served = audio::convert_for_playback("/m/b.alac", dir.path());
  ASSERT_TRUE(folder_served.ok()) << folder_served.error();
  EXPECT_EQ(*folder_served, (folder / audio::cache_file_name("/m/b.alac")).string());

  // Different texts for one file have different copies.
  EXPECT_NE(audio::cache_file_name("/m/a.AIF"), audio::cache_file_name("/m/a.aif"));
}

TEST(ConvertForPlayback, RefusedSources) {
  kmp::testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.aif").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.aiff");
  struct Case {
    std::string source;
    std::string error;
  };
  // The path ends in ".aif", so it needs conversion, but a C open would stop at the NUL and see
  // "a.mp3"; it must be refused instead.
  const std::string nul_path = (dir / "a.mp3").string() + std::string(1, '\0') + ".aif";
  const Case cases[] = {
      {(dir / "pipe.aif").string(), "Failed to open " + (dir / "pipe.aif").string() + ": not a regular file"},
      {(dir / "folder.aiff").string(), "Failed to open " + (dir / "folder.aiff").string() + ": Is a directory"},
      {nul_path, "Failed to open " + nul_path + ": path contains a NUL byte"},
  };
  for (const Case& c : cases) {
    // A FIFO with no writer would block an ordinary open for ever.
    auto pending = std::async(std::launch::async, [&] { return audio::convert_for_playback(c.source, dir / "tmp"); });
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.source;
    auto result = pending.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
  // None of the refused sources leaves a file in the cache folder.
  EXPECT_EQ(entries(cache_folder_in(dir / "tmp")), 0u);
}

TEST(CacheFolder, UnsafeFoldersAreNotUsed) {
  kmp::testing::TempDir dir;
  const fs::path folder = cache_folder_in(dir.path());

  // A link standing at the folder's name is not followed.
  fs::create_directory(dir / "elsewhere");
  // A symlink to a real directory is planted where the cache folder should be.
  fs::create_directory_symlink(dir / "elsewhere", folder);
  auto linked = audio::ensure_cache_folder(dir.path());
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error(), "Cache folder " + folder.string() + " is not a folder");
  auto via_link = audio::convert_for_playback("/m/gone.aif", dir.path());
  EXPECT_EQ(via_link.error(), linked.error());
  // Nothing was written through the link into its target.
  EXPECT_EQ(entries(dir / "elsewhere"), 0u);
  // fs::remove deletes the link itself, so the next step can create a real folder at that name.
  fs::remove(folder);

  // Our own folder with loose permissions is tightened.
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0777);
  ASSERT_TRUE(audio::ensure_cache_folder(dir.path()).ok());
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);

  // Only root can chown the folder to another uid, so other runs end here as skipped, after the
  // checks above have already passed.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's folder";
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  auto foreign = audio::ensure_cache_folder(dir.path());
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error(), "Cache folder " + folder.string() + " belongs to another user");
}

TEST(CacheFolder, MissingParentsAreCreated) {
  kmp::testing::TempDir dir;
  // Neither "a" nor "b" exists yet; ensure_cache_folder must create both as well as the cache
  // folder.
  auto folder = audio::ensure_cache_folder(dir / "a" / "b");
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(*folder, cache_folder_in(dir / "a" / "b"));
  EXPECT_TRUE(fs::is_directory(*folder));
}

}  // namespace
