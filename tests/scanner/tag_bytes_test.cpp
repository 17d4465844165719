// Tag reading on hand-built files: exact layouts that encoders do not produce.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "byte_fixtures.hpp"
#include "scanner/track_info.hpp"
#include "support/testing.hpp"

namespace {

using namespace scanner_test;
using kmp::testing::TempDir;
using kmp::testing::write_file;
using scanner::read_track_info;
using scanner::TrackInfo;

// Returns an empty TrackInfo after recording the failure, so that a case which cannot be read
// fails on its field checks too.
TrackInfo read_ok(const std::filesystem::path& path) {
  auto result = read_track_info(path.string());
  if (auto* err = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << path << ": " << *err;
    return {};
  }
  return std::get<TrackInfo>(std::move(result));
}

TEST(TagBytes, NonAudioContentIsAnError) {
  TempDir tmp;
  // Each file has an audio extension but no audio content. This includes one holding only an ID3v2
  // tag and an AppleDouble companion named like a song.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"text.mp3", "hello, this is not audio\n"}, {"text.wav", "hello\n"},  {"text.aif", "hello\n"},
      {"text.flac", "hello\n"},                   {"text.m4a", "hello\n"},  {"text.ogg", "hello\n"},
      {"empty.mp3", ""},                          {"._01 Song.mp3", apple_double()},
      {"text.aac", "hello\n"},                    {"id3only.mp3", id3v2_tag({id3_text("TIT2", "x")})},
  };
  for (const auto& [name, bytes] : files) {
    write_file(tmp / name, bytes);
    EXPECT_TRUE(std::holds_alternative<std::string>(read_track_info((tmp / name).string()))) << name;
  }
  EXPECT_TRUE(std::holds_alternative<std::string>(read_track_info((tmp / "missing.mp3").string())));
  // Neither a folder nor a FIFO is opened for reading (a FIFO would block).
  std::filesystem::create_directory(tmp / "folder.mp3");
  EXPECT_TRUE(std::holds_alternative<std::string>(read_track_info((tmp / "folder.mp3").string())));
  // A FIFO is used to check that the reader rejects it before opening it.
  ASSERT_EQ(::mkfifo((tmp / "fifo.mp3").c_str(), 0644), 0);
  EXPECT_TRUE(std::holds_alternative<std::string>(read_track_info((tmp / "fifo.mp3").string())));
}

// An empty frame reads as "" and a missing frame as no value: there is no TPE1 frame here, so the
// artist is absent. An MP3 has no bit depth.
TEST(TagBytes, EmptyId3v2FramesArePresentAndEmpty) {
  TempDir tmp;
  write_file(tmp / "a.mp3", id3v2_tag({id3_text("TIT2", ""), id3_text("TPE2", ""), id3_text("TALB", "Alb")}) +
                                mp3_frames());
  const auto info = read_ok(tmp / "a.mp3");
  EXPECT_EQ(info.title, std::optional<std::string>(""));
  EXPECT_EQ(info.album_artist, std::optional<std::string>(""));
  EXPECT_EQ(info.artist, std::nullopt);
  EXPECT_EQ(info.album, std::optional<std::string>("Alb"));
  EXPECT_EQ(info.format, "MP3");
  EXPECT_EQ(info.sample_rate, std::optional<std::uint32_t>(44100));
  EXPECT_EQ(info.bit_depth, std::nullopt);
  EXPECT_GT(info.duration_secs, 0.5);
}

TEST(TagBytes, TagChoiceAndItems) {
  TempDir tmp;
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string> title;
    std::optional<std::string> album;
    std::optional<std::uint32_t> track;
    std::optional<std::uint32_t> year;
  };
  // A track number must be a positive count. "-1" gives none, and so does the two-digit year "99".
  const std::vector<Case> cases = {
      // ID3v2 wins over ID3v1 even for a field only ID3v1 has.
      {"both.mp3", id3v2_tag({id3_text("TIT2", "V2")}) + mp3_frames() + id3v1_tag("V1", "X", 5), "V2",
       std::nullopt, std::nullopt, std::nullopt},
      {"v1only.mp3", mp3_frames() + id3v1_tag("V1", "X", 5), "V1", "X", 5u, std::nullopt},
      // A file whose only tag is not of its primary kind is read from that tag.
      {"ape.mp3", mp3_frames() + ape_tag({{"Title", "T"}, {"Track", "4/9"}, {"Year", "2003"}}), "T",
       std::nullopt, 4u, 2003u},
      // "N/M" track fields give N; a version 2.3 year frame is the year.
      {"trck.mp3",
       id3v2_tag({id3_text("TRCK", "3/12"), id3_text("TYER", "1999")}) + mp3_frames(), std::nullopt,
       std::nullopt, 3u, 1999u},
      {"badtrack.mp3", id3v2_tag({id3_text("TRCK", "-1"), id3_text("TYER", "99")}) + mp3_frames(),
       std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      // A frame of several NUL-separated texts: its first text is the item.
      {"multi.mp3",
       id3v2_tag({id3_text("TIT2", std::string("One\0Two", 7)), id3_text("TALB", std::string("Alb\0", 4))}) +
           mp3_frames(),
       "One", "Alb", std::nullopt, std::nullopt},
      // ADTS: our own properties, TagLib's tags.
      {"tagged.aac", id3v2_tag({id3_text("TIT2", "Adts")}) + adts_frames(43), "Adts", std::nullopt,
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(tmp / c.name, c.bytes);
    const auto info = read_ok(tmp / c.name);
    EXPECT_EQ(info.title, c.title) << c.name;
    EXPECT_EQ(info.album, c.album) << c.name;
    EXPECT_EQ(info.track_number, c.track) << c.name;
    EXPECT_EQ(info.year, c.year) << c.name;
  }
}

// Each ADTS frame holds 1024 samples, so 441 frames at 44100 Hz last 10.24 s. The surrounding tags
// in the uppercase-extension file must not change that.
TEST(TagBytes, AdtsProperties) {
  TempDir tmp;
  write_file(tmp / "plain.aac", adts_frames(441));
  write_file(tmp / "tagged.AAC", id3v2_tag({id3_text("TIT2", "t")}) + adts_frames(441) + id3v1_tag("x", "", 0));
  for (const char* name : {"plain.aac", "tagged.AAC"}) {
    const auto info = read_ok(tmp / name);
    EXPECT_EQ(info.format, "AAC");
    EXPECT_EQ(info.sample_rate, std::optional<std::uint32_t>(44100)) << name;
    EXPECT_EQ(info.bit_depth, std::nullopt) << name;
    EXPECT_DOUBLE_EQ(info.duration_secs, 441.0 * 1024 / 44100) << name;
  }
}

TEST(TagBytes, PictureChoice) {
  TempDir tmp;
  struct Case {
    std::string name;
    std::vector<std::string> pictures;
    std::optional<std::string> cover;
  };
  // The first type-3 picture wins. Without one, the first picture of any type is used: "OTHER"
  // comes before "ARTIST".
  const std::vector<Case> cases = {
      {"back_front.mp3", {id3_picture(4, "BACK"), id3_picture(3, "FRONT")}, "FRONT"},
      {"two_fronts.mp3", {id3_picture(3, "FIRST"), id3_picture(3, "SECOND")}, "FIRST"},
      {"back_only.mp3", {id3_picture(4, "BACK")}, "BACK"},
      {"others.mp3", {id3_picture(0, "OTHER"), id3_picture(8, "ARTIST")}, "OTHER"},
      {"none.mp3", {id3_text("TIT2", "t")}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto frames = c.pictures;
    frames.push_back(id3_text("TALB", "Album"));
    write_file(tmp / c.name, id3v2_tag(frames) + mp3_frames());
    EXPECT_EQ(read_ok(tmp / c.name).cover, c.cover) << c.name;
    // Told to leave the picture in place, a read marks it instead; it is asked
    // once the album is known.
    std::optional<std::string> asked_with_album;
    // The callback runs only when a picture was found, and by then the album tag has already been
    // read. Returning false keeps the picture out of the result and sets cover_left_out instead.
    auto left = read_track_info((tmp / c.name).string(), [&](const scanner::TrackInfo& info) {
      asked_with_album = info.album.value_or("(none)");
      return false;
    });
    ASSERT_TRUE(std::holds_alternative<scanner::TrackInfo>(left)) << c.name;
    const auto& info = std::get<scanner::TrackInfo>(left);
    EXPECT_EQ(info.cover, std::nullopt) << c.name;
    EXPECT_EQ(info.cover_left_out, c.cover.has_value()) << c.name;
    EXPECT_EQ(asked_with_album, c.cover ? std::optional<std::string>("Album") : std::nullopt) << c.name;
  }
}

// Without an extension the format is "UNKNOWN", even though the content is MP3 frames that still
// read successfully.
TEST(TagBytes, FileWithoutExtensionHasUnknownFormat) {
  TempDir tmp;
  write_file(tmp / "noext", mp3_frames());
  EXPECT_EQ(read_ok(tmp / "noext").format, "UNKNOWN");
}

}  // namespace
