// MPEG audio as encoders write it, and a few layouts they do not: the reader
// searches for a stream's last frame in its own way, and must still find the
// frame TagLib finds and give what a plain TagLib read gives, the length to the
// millisecond, however far before the end of the file that frame is.

#include <apetag.h>
#include <gtest/gtest.h>
#include <id3v1tag.h>
#include <id3v2framefactory.h>
#include <id3v2tag.h>
#include <mpegfile.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "byte_fixtures.hpp"
#include "fixtures.hpp"
#include "support/taglib/internal.hpp"
#include "support/taglib/read_stream.hpp"
#include "support/taglib/taglib.hpp"
#include "support/testing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace scanner_test;
using kmp::testing::read_file;
using kmp::testing::write_file;

// Encoder settings: constant and variable bit rates, with and without the
// Xing ("Info" for constant rates) header, every MPEG version, layers II and III.
const std::vector<std::pair<std::string, std::vector<std::string>>> kEncodings = {
    {"cbr.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
    {"cbr_plain.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"}},
    {"cbr_mono_plain.mp3", {"-c:a", "libmp3lame", "-b:a", "64k", "-ac", "1", "-write_xing", "0"}},
    {"vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "2"}},
    {"vbr_plain.mp3", {"-c:a", "libmp3lame", "-q:a", "2", "-write_xing", "0"}},
    {"mpeg2_22050.mp3", {"-c:a", "libmp3lame", "-ar", "22050", "-b:a", "64k", "-write_xing", "0"}},
    {"mpeg2_16000_vbr.mp3", {"-c:a", "libmp3lame", "-ar", "16000", "-q:a", "5", "-write_xing", "0"}},
    {"mpeg25_11025.mp3", {"-c:a", "libmp3lame", "-ar", "11025", "-b:a", "32k"}},
    {"mpeg25_8000_plain.mp3", {"-c:a", "libmp3lame", "-ar", "8000", "-b:a", "16k", "-write_xing", "0"}},
    {"no_id3v2_plain.mp3", {"-c:a", "libmp3lame", "-b:a", "192k", "-id3v2_version", "0", "-write_xing", "0"}},
    {"id3v1.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-write_id3v1", "1"}},
    {"id3v1_plain.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-write_id3v1", "1", "-write_xing", "0"}},
    {"layer2_44100.mp3", {"-c:a", "mp2", "-b:a", "192k", "-f", "mp2"}},
    {"layer2_24000.mp3", {"-c:a", "mp2", "-ar", "24000", "-b:a", "64k", "-f", "mp2"}},
};

// `count` silent MPEG-1 Layer I frames with a checksum (TagLib takes a second
// byte of 0xFF, Layer I without one, for no frame sync), 288 kbit/s, 44100 Hz.
std::string layer1_frames(int count) {
  std::string frame(313, '\0');
  frame[0] = '\xFF', frame[1] = '\xFE', frame[2] = '\x90', frame[3] = '\x00';
  std::string out;
  for (int i = 0; i < count; ++i) out += frame;
  return out;
}

// Frames, then a frame header whose last two bytes are the first two of a
// trailing APE tag, confirmed by a header inside the tag. TagLib searches from
// one byte before the tag, so that header is never taken for the last frame.
std::string header_across_an_ape_tag() {
  std::string comment(300, 'c');
  // The first item's value length (144) begins with the header's third and fourth bytes.
  comment.replace(241, 4, "\xFF\xFB\x90\x00", 4);  // 417 bytes after the header
  return mp3_frames() + "\xFF\xFB" + ape_tag({{"Title", std::string(144, 't')}, {"Comment", comment}});
}

// What stands after the last frame of complete files, more than TagLib's own
// search goes through quickly; appended to a stream without a VBR header.
const std::vector<std::pair<std::string, std::function<std::string(const std::string& audio)>>> kTails = {
    {"id3v2_at_end.mp3",
     [](const std::string& audio) {
       return audio + id3v24_tag({id3v24_frame("TIT2", std::string(1, '\3') + "End"), id3v24_picture(noise(2 << 20, 1))}, true);
     }},
    {"id3v2_at_end_id3v1.mp3",
     [](const std::string& audio) {
       return audio + id3v24_tag({id3v24_picture(noise(3 << 19, 2))}, false) + id3v1_tag("One", "", 1);
     }},
    // TagLib sees no APE tag behind a Lyrics3 block, and searches through the cover.
    {"ape_cover_lyrics_id3v1.mp3",
     [](const std::string& audio) {
       return audio + ape_tag({{"Title", "Ape"}, {"Cover Art (Front)", noise(2 << 20, 3)}}) + lyrics3v2("La la") +
              id3v1_tag("One", "", 1);
     }},
    {"junk.mp3", [](const std::string& audio) { return audio + noise(4 << 20, 4); }},
    {"zeros.mp3", [](const std::string& audio) { return audio + std::string(3 << 19, '\0'); }},
    {"zeros_ape_id3v1.mp3",
     [](const std::string& audio) {
       return audio + std::string(4 << 20, '\0') + ape_tag({{"Title", "Ape"}}) + id3v1_tag("One", "", 1);
     }},
    // Nothing for the search to stop at.
    {"no_ff.mp3", [](const std::string& audio) { return audio + noise(3 << 19, 5, 0xFF); }},
    // Large on both sides: a cover in the leading tag, junk after the last frame.
    {"cover_before_junk_after.mp3",
     [](const std::string& audio) {
       return id3v24_tag({id3v24_frame("TIT2", std::string(1, '\3') + "Front"), id3v24_picture(noise(2 << 20, 6))}, false) +
              audio + noise(2 << 20, 7);
     }},
    // Half a download: the first frames, then the zeros of the rest of the file.
    {"download.mp3",
     [](const std::string& audio) {
       std::string out = audio.substr(0, audio.size() * 3 / 10);
       out.resize(audio.size(), '\0');
       return out;
     }},
};

// `audio`, then an APE tag whose footer claims a size reaching back to
// `location` (where TagLib takes the tag to start), then an ID3v1 tag when
// `id3v1`. TagLib searches for the last frame from one byte before that.
std::string ape_claiming(const std::string& audio, long location, bool id3v1) {
  std::string tag = ape_tag({{"Title", "Ape"}});
  const auto footer = static_cast<long>(audio.size() + tag.size()) - 32;
  tag.replace(tag.size() - 20, 4, le32(static_cast<std::uint32_t>(footer + 32 - location)));
  return audio + tag + (id3v1 ? id3v1_tag("One", "", 1) : "");
}

// APE tags that claim to start before the first frame or just after its start.
const std::vector<std::string> kApeClaims = {"ape_claims_whole.mp3", "ape_claims_before_first.mp3",
                                             "ape_claims_first_sync_id3v1.mp3", "ape_claims_past_first_sync_id3v1.mp3",
                                             "ape_claims_whole_vbr.mp3"};
// Of those, the files in which TagLib finds no last frame: it still reads
// their streams, with no length.
const std::vector<std::string> kNoLastFrame = {"ape_claims_whole.mp3", "ape_claims_before_first.mp3",
                                               "ape_claims_first_sync_id3v1.mp3"};

void make(const fs::path& dir) {
  for (const auto& [name, args] : kEncodings) make_tone(dir / name, args);
  const std::string plain = read_file(dir / "cbr_plain.mp3");
  // After the encoder's ID3v2 tag.
  const long first = TagLib::MPEG::File((dir / "cbr_plain.mp3").c_str(), false).firstFrameOffset();
  write_file(dir / "ape_claims_whole.mp3", ape_claiming(plain, 0, false));
  write_file(dir / "ape_claims_before_first.mp3", ape_claiming(plain, first - 1, false));
  // TagLib searches from one byte before the tag: from the first frame's
  // second byte, which leaves its sync out, then from one byte later.
  write_file(dir / "ape_claims_first_sync_id3v1.mp3", ape_claiming(plain, first + 2, true));
  write_file(dir / "ape_claims_past_first_sync_id3v1.mp3", ape_claiming(plain, first + 3, true));
  // With a VBR header TagLib does not search for the last frame.
  write_file(dir / "ape_claims_whole_vbr.mp3", ape_claiming(read_file(dir / "vbr.mp3"), 0, false));
  for (const auto& [name, tail] : kTails) write_file(dir / ("tail_" + name), tail(read_file(dir / "no_id3v2_plain.mp3")));
  write_file(dir / "ape_plain.mp3", plain + ape_tag({{"Title", "A"}}));
  write_file(dir / "ape_id3v1_plain.mp3", plain + ape_tag({{"Title", "A"}}) + id3v1_tag("V", "", 1));
  write_file(dir / "ape_vbr.mp3", read_file(dir / "vbr.mp3") + ape_tag({{"Title", "A"}}));
  write_file(dir / "lyrics_plain.mp3", plain + "LYRICSBEGIN" + std::string(3000, 'l') + "LYRICS200" + id3v1_tag("L", "", 1));
  write_file(dir / "layer1.mp3", id3v2_tag({id3_text("TIT2", "One")}) + layer1_frames(140));
  write_file(dir / "across_ape.mp3", header_across_an_ape_tag());
  write_file(dir / "xing_bytes.mp3", mp3_frames_with_vbr_header("Xing", 1000));
  write_file(dir / "vbri_bytes.mp3", mp3_frames_with_vbr_header("VBRI", 1000) + id3v1_tag("V", "", 1));
}

std::vector<std::string> fixture_names() {
  std::vector<std::string> out;
  for (const auto& encoding : kEncodings) out.push_back(encoding.first);
  for (const char* name : {"ape_plain.mp3", "ape_id3v1_plain.mp3", "ape_vbr.mp3", "lyrics_plain.mp3", "layer1.mp3",
                           "across_ape.mp3", "xing_bytes.mp3", "vbri_bytes.mp3"}) {
    out.emplace_back(name);
  }
  for (const auto& tail : kTails) out.push_back("tail_" + tail.first);
  out.insert(out.end(), kApeClaims.begin(), kApeClaims.end());
  return out;
}

std::string first_title(TagLib::MPEG::File& file) {
  if (file.hasID3v2Tag()) return file.ID3v2Tag()->title().to8Bit(true);
  if (file.hasAPETag()) return file.APETag()->title().to8Bit(true);
  if (file.hasID3v1Tag()) return file.ID3v1Tag()->title().to8Bit(true);
  return "";
}

std::uint64_t milliseconds(const kmp::taglib::AudioFile& file) {
  return file.duration_seconds * 1000 + file.duration_nanos / 1000000;
}

TEST(MpegStreams, LastFrameAndPropertiesAreTagLibsOwn) {
  const fs::path dir = kmp::testing::shared_fixture_dir("scanner-mpeg", 4, make);
  for (const auto& name : fixture_names()) {
    SCOPED_TRACE(name);
    const std::string path = (dir / name).string();
    const bool no_last_frame = std::find(kNoLastFrame.begin(), kNoLastFrame.end(), name) != kNoLastFrame.end();

    TagLib::MPEG::File plain(path.c_str(), true);
    ASSERT_TRUE(plain.isValid());
    const auto* properties = plain.audioProperties();
    ASSERT_NE(properties, nullptr);
    ASSERT_GT(properties->sampleRate(), 0);
    ASSERT_EQ(properties->lengthInMilliseconds() == 0, no_last_frame);

    const auto before = kmp::testing::bytes_read_by_process();
    const auto ours = kmp::taglib::read_audio_file(path);
    // The file once, and the bounded search at its start.
    EXPECT_LE(kmp::testing::bytes_read_by_process() - before, fs::file_size(path) + kmp::taglib::kStreamSearch);
    ASSERT_TRUE(ours.ok()) << ours.error();
    EXPECT_EQ(milliseconds(ours.value()), static_cast<std::uint64_t>(properties->lengthInMilliseconds()));
    EXPECT_EQ(ours.value().sample_rate, static_cast<std::uint32_t>(properties->sampleRate()));
    // Tags are read from the whole file: the first one present.
    const auto& tag = ours.value().tag;
    EXPECT_EQ(tag && tag->title ? tag->title->text : "", first_title(plain));

    kmp::taglib::ReadStream stream(path);
    TagLib::MPEG::File tags_only(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    const long last = tags_only.lastFrameOffset();
    // TagLib measures the VBR file by its header, and never searches it.
    EXPECT_EQ(last < 0, no_last_frame || name == "ape_claims_whole_vbr.mp3");
    EXPECT_EQ(kmp::taglib::find_mpeg_end(stream, tags_only), std::optional<long>(last));
  }
}

// A search that reads the stream block by block has seams, and the last frame's
// header, the second byte of its sync or the header that confirms it may stand
// across one. Zeros after the frames move them, byte by byte, across distances
// from the end around multiples of 4 KiB.
TEST(MpegStreams, LastFrameFoundAcrossTheSeamsOfABlockwiseSearch) {
  kmp::testing::TempDir tmp;
  const std::string frames = mp3_frames(8);
  // The frame after the last one that the next frame header confirms.
  const long last = 7 * 417;
  for (const long kib : {4, 8, 12, 16, 28, 32, 60, 64, 124, 128}) {
    for (const long header : {last - 417, last}) {
      for (long shift = -4; shift <= 4; ++shift) {
        const long zeros = kib * 1024 - (static_cast<long>(frames.size()) - header) + shift;
        SCOPED_TRACE(std::to_string(kib) + " KiB, " + std::to_string(zeros) + " zeros");
        write_file(tmp / "a.mp3", frames + std::string(static_cast<std::size_t>(zeros), '\0'));
        kmp::taglib::ReadStream stream((tmp / "a.mp3").string());
        TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
        EXPECT_EQ(kmp::taglib::find_mpeg_end(stream, file), std::optional<long>(last));
      }
    }
  }
}

// Runs of 0xFF bytes of every length around a word's, at every alignment, and
// frames whose sync ends a run: none but a run's last byte starts a frame sync,
// and a search that passes over a run at once must stop at a frame after one.
TEST(MpegStreams, LastFrameFoundPastRunsOf0xFFOfAnyLength) {
  kmp::testing::TempDir tmp;
  const auto repeat = [](const std::string& unit, std::size_t size) {
    std::string out;
    while (out.size() < size) out += unit;
    return out;
  };
  for (const std::size_t run : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17}) {
    // A frame sync (its second byte can start one: 0xE0 is no header, 0xFB no
    // header when 0xFF follows), or a byte that cannot.
    for (const char after : {'\0', '\xE0', '\xFB'}) {
      const std::string runs = std::string(run, '\xFF') + after;
      // Frames each confirmed by the next, each header the end of a run and
      // followed by runs, so that a search may come to it a word at a time.
      std::string frame = std::string(run - 1, '\xFF') + "\xFF\xFB\x90" + std::string(1, '\0') + repeat(runs, 417);
      frame.resize(417);
      for (const bool frames_in_runs : {false, true}) {
        for (std::size_t shift = 0; shift < 8; ++shift) {
          SCOPED_TRACE(std::to_string(run) + " x 0xFF, then " + std::to_string(static_cast<unsigned char>(after)) +
                       (frames_in_runs ? ", frames in runs" : "") + ", shifted by " + std::to_string(shift));
          write_file(tmp / "a.mp3", mp3_frames(8) + std::string(shift, '\0') + (frames_in_runs ? repeat(frame, 6 * 417) : "") +
                                        repeat(runs, 20 << 10));
          kmp::taglib::ReadStream stream((tmp / "a.mp3").string());
          TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
          EXPECT_EQ(kmp::taglib::find_mpeg_end(stream, file), std::optional<long>(file.lastFrameOffset()));
        }
      }
    }
  }
}

}  // namespace
