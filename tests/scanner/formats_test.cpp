// Type detection, audio properties, tags and pictures of real encoder output.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "scanner/track_info.hpp"
#include "support/testing.hpp"

namespace {

using scanner::read_track_info;
using scanner::TrackInfo;

// Zero doubles as a marker: rows using it compare the duration exactly, others use it as a
// tolerance.
constexpr double kExact = 0.0;
constexpr double kLossy = 0.1;  // encoder delay and padding

// One expected reading per fixture. An empty rate or bit depth means the reader must report none.
// tagged false skips the tag checks rather than requiring absent tags, and an empty cover requires
// no cover.
struct Row {
  std::string file;
  std::string format;
  std::optional<std::uint32_t> rate;
  std::optional<std::uint8_t> bits;
  double tolerance;  // around 1.0 second
  bool tagged;
  std::optional<std::string> cover;  // the picture file whose bytes are the cover
};

TEST(Formats, EveryExtensionAndMismatchedContent) {
  const auto dir = scanner_test::format_fixtures();
  // The MP3 and FLAC expect red, the "Cover (front)" picture, over the earlier blue back cover;
  // the M4A expects green, its first picture. The mismatched rows keep the extension's format name
  // but the copied file's other values, e.g. flac_data.mp3 reports "MP3" with 16 bits and the
  // FLAC's red cover.
  const std::vector<Row> rows = {
      {"tone.mp3", "MP3", 44100u, std::nullopt, kLossy, true, "red.png"},
      {"tone.flac", "FLAC", 44100u, 16, kExact, true, "red.png"},
      {"tone24.flac", "FLAC", 44100u, 24, kExact, true, std::nullopt},
      {"tone.wav", "WAV", 44100u, 16, kExact, false, std::nullopt},
      {"tone24.WAVE", "WAVE", 44100u, 24, kExact, false, std::nullopt},
      {"tone.ogg", "OGG", 44100u, std::nullopt, kLossy, true, std::nullopt},
      {"tone.opus", "OPUS", 48000u, std::nullopt, kLossy, true, std::nullopt},
      {"tone.oga", "OGA", 44100u, 16, kExact, true, std::nullopt},
      {"tone.aac", "AAC", 44100u, std::nullopt, kLossy, false, std::nullopt},
      {"tone.m4a", "M4A", 44100u, std::nullopt, kLossy, true, "green.png"},
      {"tone.alac", "ALAC", 44100u, 24, kLossy, true, std::nullopt},
      {"mp4layout.alac", "ALAC", 44100u, 24, kLossy, true, std::nullopt},
      {"tone16.m4a", "M4A", 44100u, 16, kLossy, true, std::nullopt},
      {"tone.aif", "AIF", 44100u, 16, kExact, true, "red.png"},
      {"tone24.aiff", "AIFF", 44100u, 24, kExact, true, std::nullopt},
      // Read as what they hold; the format still names the extension.
      {"flac_data.mp3", "MP3", 44100u, 16, kExact, true, "red.png"},
      {"aiff_data.wav", "WAV", 44100u, 24, kExact, true, std::nullopt},
      {"mp3_data.m4a", "M4A", 44100u, std::nullopt, kLossy, true, "red.png"},
      {"opus_data.ogg", "OGG", 48000u, std::nullopt, kLossy, true, std::nullopt},
      {"opus_data.oga", "OGA", 48000u, std::nullopt, kLossy, true, std::nullopt},
      {"oggflac_data.ogg", "OGG", 44100u, 16, kExact, true, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    auto result = read_track_info((dir / row.file).string());
    // A read error fails only this row; the loop continues so every other file is still checked.
    if (auto* err = std::get_if<std::string>(&result)) {
      ADD_FAILURE() << *err;
      continue;
    }
    const auto& info = std::get<TrackInfo>(result);
    EXPECT_EQ(info.format, row.format);
    EXPECT_EQ(info.sample_rate, row.rate);
    EXPECT_EQ(info.bit_depth, row.bits);
    // Lossless and PCM files must come out at exactly one second; lossy ones may drift by the
    // tolerance.
    if (row.tolerance == kExact) {
      EXPECT_DOUBLE_EQ(info.duration_secs, 1.0);
    } else {
      EXPECT_NEAR(info.duration_secs, 1.0, row.tolerance);
    }
    if (row.tagged) {
      EXPECT_EQ(info.title, std::optional<std::string>("T"));
      EXPECT_EQ(info.artist, std::optional<std::string>("A"));
      EXPECT_EQ(info.album_artist, std::optional<std::string>("AA"));
      EXPECT_EQ(info.album, std::optional<std::string>("AL"));
      EXPECT_EQ(info.track_number, std::optional<std::uint32_t>(3));
      EXPECT_EQ(info.year, std::optional<std::uint32_t>(2004));
    }
    // The cover must equal the PNG file byte for byte.
    if (row.cover) {
      EXPECT_EQ(info.cover, kmp::testing::read_file(dir / *row.cover));
    } else {
      EXPECT_EQ(info.cover, std::nullopt);
    }
  }
}

TEST(Formats, WavInfoTagAndUntaggedFiles) {
  const auto dir = scanner_test::format_fixtures();
  // std::get throws if the read returned an error, failing the test. The table leaves WAV tags
  // unchecked, so this checks the title and year of tone.wav here.
  auto wav = std::get<TrackInfo>(read_track_info((dir / "tone.wav").string()));
  EXPECT_EQ(wav.title, std::optional<std::string>("T"));
  EXPECT_EQ(wav.year, std::optional<std::uint32_t>(2004));

  // A file with no tags at all still yields audio properties, with every tag and the cover empty.
  auto bare = std::get<TrackInfo>(read_track_info((dir / "untagged.flac").string()));
  EXPECT_EQ(bare.title, std::nullopt);
  EXPECT_EQ(bare.artist, std::nullopt);
  EXPECT_EQ(bare.album, std::nullopt);
  EXPECT_EQ(bare.year, std::nullopt);
  EXPECT_EQ(bare.cover, std::nullopt);
  EXPECT_DOUBLE_EQ(bare.duration_secs, 1.0);
}

}  // namespace
