// Partial copies of decodes that never finished: whose are removed, whose stay.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "audio/audio.hpp"
#include "audio/partial_file.hpp"
#include "audio/playback_path.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;

namespace {

fs::path cache_folder_in(const fs::path& temp) {
  return temp / ("kelvane-music-player-cache-" + std::to_string(::geteuid()));
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
    names.insert(it->path().filename().string());
  return names;
}

// A process that decodes `source` into the cache in `temp`, returned once its
// partial file (the one not in `known`) has data: the writer locks its file
// before it writes, so it is then past the moment when a sweep could take it
// (a file that goes before it is locked is made again under a new name).
struct Writer {
  pid_t pid = -1;
  std::string partial;
};

Writer start_writer(const std::string& source, const fs::path& temp, const std::set<std::string>& known) {
  Writer writer;
  writer.pid = ::fork();
  if (writer.pid == 0) {
    auto done = audio::convert_for_playback(source, temp);
    ::_exit(done ? 0 : 1);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (writer.partial.empty() && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& name : names_in(cache_folder_in(temp))) {
      std::error_code error;
      if (audio::is_partial_name(name) && !known.contains(name) &&
          fs::file_size(cache_folder_in(temp) / name, error) > 0 && !error) {
        writer.partial = name;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return writer;
}

void end(Writer& writer) {
  ::kill(writer.pid, SIGKILL);
  ::waitpid(writer.pid, nullptr, 0);
}

TEST(PartialFiles, OnlyThoseOfEndedWritersAreRemoved) {
  kmp::testing::TempDir dir;
  const fs::path source = dir / "long.aiff";
  kmp::testing::write_silent_aiff(source, 250'000'000);  // 94 minutes
  const fs::path folder = cache_folder_in(dir.path());

  // A writer that is still alive, held still part-way through its copy.
  Writer live = start_writer(source.string(), dir.path(), {});
  ASSERT_FALSE(live.partial.empty()) << "no partial file appeared";
  ::kill(live.pid, SIGSTOP);
  // A writer killed part-way.
  Writer killed = start_writer(source.string(), dir.path(), {live.partial});
  ASSERT_FALSE(killed.partial.empty()) << "no partial file appeared";
  end(killed);

  // Left by a writer that held no lock, and files that are no partial copies.
  const std::string finished = audio::cache_file_name("/m/done.aif");
  const std::string unlocked = "3fa9c2.wav.part-4242-17-0";
  const std::set<std::string> others = {finished, "3fa9c2.wav.part-x", "notes.part-1-2-3", "3fa9c2.wav.part-1-2"};
  kmp::testing::write_file(folder / unlocked, "RIFF");
  for (const std::string& name : others) kmp::testing::write_file(folder / name, "kept " + name);

  // The next use of the folder, here a copy served from the cache.
  auto served = audio::convert_for_playback("/m/done.aif", dir.path());
  ASSERT_TRUE(served.ok()) << served.error();
  std::set<std::string> expected = others;
  expected.insert(live.partial);
  EXPECT_EQ(names_in(folder), expected);
  EXPECT_EQ(kmp::testing::read_file(folder / finished), "kept " + finished);

  // Once the live writer is gone too, its file goes with the next use.
  end(live);
  ASSERT_TRUE(audio::convert_for_playback("/m/done.aif", dir.path()).ok());
  EXPECT_EQ(names_in(folder), others);
}

TEST(PartialFiles, TheWriterInThisProcessKeepsItsFileUntilDiscarded) {
  kmp::testing::TempDir dir;
  const fs::path target = dir / "a1b2.wav";
  auto partial = audio::PartialFile::create(target);
  ASSERT_TRUE(partial.ok()) << partial.error();
  const fs::path path = partial->path();
  EXPECT_TRUE(audio::is_partial_name(path.filename().string())) << path;

  // A sweep from this very process opens and closes the file without taking
  // the writer's lock away.
  audio::remove_abandoned_partials(dir.path());
  audio::remove_abandoned_partials(dir.path());
  EXPECT_TRUE(fs::exists(path));

  // The exit path removes what is still being written.
  audio::discard_unfinished_copies();
  EXPECT_FALSE(fs::exists(path));

  // A finished copy is renamed into place and no longer discarded.
  auto second = audio::PartialFile::create(target);
  ASSERT_TRUE(second.ok()) << second.error();
  int fd = second->writer_fd();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "RIFF", 4), 4);
  ::close(fd);
  ASSERT_TRUE(second->commit().ok());
  audio::discard_unfinished_copies();
  EXPECT_EQ(kmp::testing::read_file(target), "RIFF");
}

TEST(PartialFiles, NamesOfPartialCopies) {
  struct Case {
    const char* name;
    bool partial;
  };
  const Case cases[] = {
      {"3fa9c2.wav.part-4242-1733-0", true},
      {"ffffffffffffffff.wav.part-1-2-3", true},
      {"3fa9c2.wav", false},
      {"3fa9c2.wav.part-", false},
      {"3fa9c2.wav.part-1-2", false},
      {"3fa9c2.wav.part-1-2-3-4", false},
      {"3fa9c2.wav.part-1-2-x", false},
      {"3FA9C2.wav.part-1-2-3", false},
      {"1ffffffffffffffff.wav.part-1-2-3", false},
      {".wav.part-1-2-3", false},
      {"song.wav.part-1-2-3", false},
  };
  for (const Case& c : cases) EXPECT_EQ(audio::is_partial_name(c.name), c.partial) << c.name;
}

}  // namespace
