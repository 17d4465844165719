// prepare_audio as the page reaches it: through the command dispatcher, with
// the cache in the system's temporary directory (pointed at a fresh folder).

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "audio/audio.hpp"
#include "audio/playback_path.hpp"
#include "commands/commands.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;

namespace {

// Runs prepare_audio through dispatch_command with only that service set, and catches the reply
// from the callback. If the callback has not run by the time dispatch_command returns, the
// expectation fails and an empty Reply is returned.
commands::Reply call(std::string_view args_json) {
  commands::Services services;
  services.prepare_audio = &audio::prepare_audio;
  std::optional<commands::Reply> reply;
  commands::dispatch_command(nullptr, services, "prepare_audio", args_json,
                             [&](commands::Reply r) { reply = std::move(r); });
  EXPECT_TRUE(reply.has_value());
  return reply.value_or(commands::Reply{});
}

TEST(PrepareAudioCommand, AnswersForEveryKindOfPath) {
  kmp::testing::TempDir temp;
  // Points TMPDIR at the test folder, so the cache folder is made in it.
  ASSERT_EQ(::setenv("TMPDIR", temp.path().c_str(), 1), 0);
  const fs::path cache = temp / ("kelvane-music-player-cache-" + std::to_string(::geteuid()));

  kmp::testing::ffmpeg({"-f", "lavfi", "-i", "sine=duration=0.2", "-ac", "2", "-c:a", "pcm_s16be",
                        (temp / "song.Aiff").string()});
  kmp::testing::write_file(temp / "note.aif", "not audio");

  commands::Reply other = call(R"({"path":"/nowhere/song.mp3"})");
  EXPECT_TRUE(other.ok);
  // Successful replies carry the path as a JSON string, quotes included.
  EXPECT_EQ(other.text, R"("/nowhere/song.mp3")");
  EXPECT_FALSE(fs::exists(cache));

  const std::string song = (temp / "song.Aiff").string();
  commands::Reply converted = call(R"({"path":")" + song + R"("})");
  EXPECT_TRUE(converted.ok) << converted.text;
  EXPECT_EQ(converted.text, "\"" + (cache / audio::cache_file_name(song)).string() + "\"");
  EXPECT_TRUE(fs::is_regular_file(cache / audio::cache_file_name(song)));

  commands::Reply failed = call(R"({"path":")" + (temp / "note.aif").string() + R"("})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "Format probe failed: Invalid data found when processing input");

  commands::Reply with_nul = call(R"({"path":"/m/a\u0000.aif"})");
  EXPECT_FALSE(with_nul.ok);
  EXPECT_EQ(with_nul.text, std::string("Failed to open /m/a\0.aif: path contains a NUL byte", 50));

  // Only the converted song's copy is in the cache: the pass-through, the failed probe and the
  // refused path added nothing.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 1);
}

}  // namespace
