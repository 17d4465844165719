// Decoding real files made by ffmpeg, compared with ffmpeg's own conversion.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "audio/audio.hpp"
#include "audio/decode.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using kmp::testing::read_file;
using kmp::testing::write_file;

namespace {

void make_fixtures(const fs::path& dir) {
  auto sine = [](const std::string& rate) { return std::vector<std::string>{"-f", "lavfi", "-i", "sine=frequency=997:duration=1:sample_rate=" + rate}; };
  // Takes rest by value and appends it after the lavfi sine input, so each call names only its
  // output options and output path.
  auto make = [&](const std::string& rate, std::vector<std::string> rest) {
    auto args = sine(rate);
    args.insert(args.end(), rest.begin(), rest.end());
    kmp::testing::ffmpeg(args);
  };
  make("44100", {"-ac", "2", "-c:a", "pcm_s16be", (dir / "s16.aiff").string()});
  make("48000", {"-ac", "2", "-c:a", "pcm_s24be", (dir / "s24.aif").string()});
  // Little-endian 16-bit samples inside an AIFF-named file, the byte order opposite to s16.aiff.
  make("44100", {"-ac", "2", "-c:a", "pcm_s16le", (dir / "sowt.aif").string()});
  make("44100", {"-ac", "2", "-af", "volume=1.5", "-c:a", "pcm_f32be", (dir / "fl32.aif").string()});
  make("96000", {"-ac", "6", "-c:a", "pcm_s16be", (dir / "six.aiff").string()});
  // ALAC audio in an MP4 container, given the .alac extension.
  make("44100", {"-ac", "2", "-c:a", "alac", "-f", "mp4", (dir / "alac16.alac").string()});
  // The s32p sample format feeds the ALAC encoder 32-bit planar samples rather than 16-bit ones.
  make("44100", {"-ac", "2", "-sample_fmt", "s32p", "-c:a", "alac", "-f", "mp4", (dir / "alac24.alac").string()});
  make("22050", {"-ac", "1", "-c:a", "flac", "-f", "flac", (dir / "flac.aif").string()});
  // A video-only MP4 with no audio stream, named like ALAC.
  kmp::testing::ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=16x16:d=0.2", "-c:v", "mpeg4", "-f", "mp4", (dir / "video.alac").string()});
  for (const char* name : {"s16.aiff", "s24.aif", "sowt.aif", "fl32.aif", "six.aiff", "alac16.alac", "alac24.alac", "flac.aif"})
    kmp::testing::ffmpeg({"-i", (dir / name).string(), "-c:a", "pcm_s16le", "-f", "s16le", (dir / (std::string(name) + ".ref")).string()});

  // The same ALAC file with its sample entry's codec renamed to one nobody knows.
  std::string mp4 = read_file(dir / "alac16.alac");
  // Searching from the "stsd" box's position finds the codec code in the sample entry rather than
  // any earlier "alac" text.
  std::size_t at = mp4.find("alac", mp4.find("stsd"));
  mp4.replace(at, 4, "zzzz");
  write_file(dir / "unknown.alac", mp4);

  // The same file with one packet's bytes scrambled inside the sample data.
  std::string damaged = read_file(dir / "alac16.alac");
  // Lands 8000 bytes past the mdat box's type field, well inside the sample data. XOR-ing 32 bytes
  // there damages one packet, which DamagedPacketIsSkipped expects to lose whole.
  std::size_t packet = damaged.find("mdat") + 4 + 8000;
  for (std::size_t i = packet; i < packet + 32; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
  write_file(dir / "damaged.alac", damaged);

  // Content of a kind outside the supported set: Opus audio, ALAC in a Core
  // Audio file, and a playlist that would have FFmpeg open another file.
  kmp::testing::ffmpeg({"-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "libopus", "-f", "ogg", (dir / "opus.aif").string()});
  // The AAC segment exists only so that the playlist below names a real file.
  kmp::testing::ffmpeg({"-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "aac", "-f", "adts", (dir / "segment.aac").string()});
  kmp::testing::ffmpeg({"-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "alac", "-f", "caf", (dir / "caf.aif").string()});
  write_file(dir / "playlist.aif",
             "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n"
             "#EXTINF:1.0,\n" + (dir / "segment.aac").string() + "\n#EXT-X-ENDLIST\n");

  write_file(dir / "text.aif", "This is not audio, only a note named like audio.\n");
  // Cut in the middle of the sound data.
  std::string whole = read_file(dir / "s16.aiff");
  // Keeps the header and about the first half of the file, so the sound chunk promises more frames
  // than remain.
  write_file(dir / "cut.aiff", whole.substr(0, whole.size() / 2 + 1));
}

// A function-local static, so the fixtures are resolved once per process and every test shares
// them.
const fs::path& fixtures() {
  static const fs::path dir = kmp::testing::shared_fixture_dir("audio-decode", 4, make_fixtures);
  return dir;
}

// Reads a little-endian 32-bit value by folding bytes from at+3 down to at. For example, bytes 44
// AC 00 00 give 0x0000AC44, which is 44100.
std::uint32_t u32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
  return v;
}
// Little-endian 16-bit read: the low byte comes first.
std::uint16_t u16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8);
}

// The fields of a decoded WAV file. header is 44 for the plain format and 68 for the extensible
// one, and data holds everything after the header.
struct Wav {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::size_t header = 0;
  std::string data;
};

// A file shorter than 44 bytes returns zeroed fields, so the callers' checks on channels and rate
// fail. Format tag 0xFFFE at offset 20 marks the 68-byte extensible header. Both size fields are
// checked against the real file size: a 44-byte header with 176400 data bytes needs RIFF size
// 176436 and data size 176400.
Wav read_wav(const fs::path& path) {
  std::string file = read_file(path);
  Wav wav;
  if (file.size() < 44) return wav;
  wav.channels = u16(file, 22);
  wav.rate = u32(file, 24);
  wav.header = u16(file, 20) == 0xFFFE ? 68 : 44;
  EXPECT_EQ(u32(file, 4), file.size() - 8) << path;
  EXPECT_EQ(u32(file, wav.header - 4), file.size() - wav.header) << path;
  wav.data = file.substr(wav.header);
  return wav;
}

// Compares the two buffers as signed 16-bit little-endian samples, pair by pair over the shorter
// length, and returns the largest absolute difference. For example, 0x7FFF against 0x7FFE gives 1.
int largest_difference(const std::string& a, const std::string& b) {
  int worst = 0;
  for (std::size_t i = 0; i + 1 < a.size() && i + 1 < b.size(); i += 2)
    worst = std::max(worst, std::abs(static_cast<int16_t>(u16(a, i)) - static_cast<int16_t>(u16(b, i))));
  return worst;
}

class Decode : public ::testing::Test {
 protected:
  // Must match the folder name convert_for_playback builds inside the temporary directory.
  fs::path cache_folder() const { return temp_.path() / ("kelvane-music-player-cache-" + std::to_string(::geteuid())); }
  std::size_t cache_entries() const {
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(cache_folder()); it != fs::directory_iterator(); ++it) ++n;
    return n;
  }
  // Passes the test's own temp_ as the temporary directory, so each test gets a fresh cache.
  kmp::Result<std::string> convert(const fs::path& source) {
    return audio::convert_for_playback(source.string(), temp_.path());
  }
  kmp::testing::TempDir temp_;
};

TEST_F(Decode, MatchesFfmpegConversion) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::uint32_t rate;
    std::size_t header;
    int tolerance;  // 0: the same sample values
  };
  const Case cases[] = {
      {"s16.aiff", 2, 44100, 44, 0},    {"sowt.aif", 2, 44100, 44, 0},   {"alac16.alac", 2, 44100, 44, 0},
      {"six.aiff", 6, 96000, 68, 0},    {"flac.aif", 1, 22050, 44, 0},   {"s24.aif", 2, 48000, 44, 1},
      {"fl32.aif", 2, 44100, 44, 1},    {"alac24.alac", 2, 44100, 44, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = convert(fixtures() / c.name);
    ASSERT_TRUE(result.ok()) << result.error();
    Wav wav = read_wav(*result);
    EXPECT_EQ(wav.channels, c.channels);
    EXPECT_EQ(wav.rate, c.rate);
    // Only the six-channel file takes the 68-byte extensible header.
    EXPECT_EQ(wav.header, c.header);
    std::string reference = read_file(fixtures() / (std::string(c.name) + ".ref"));
    // Equal byte counts mean the same number of frames; a mismatch stops that case before any
    // sample comparison.
    ASSERT_EQ(wav.data.size(), reference.size());
    if (c.tolerance == 0) {
      EXPECT_TRUE(wav.data == reference);
    }
    EXPECT_LE(largest_difference(wav.data, reference), c.tolerance);
  }
  // Exactly one finished copy per case, and no partial files left behind.
  EXPECT_EQ(cache_entries(), std::size(cases));  // no temporary files left
}

TEST_F(Decode, SixChannelHeaderCarriesTheMask) {
  auto result = convert(fixtures() / "six.aiff");
  ASSERT_TRUE(result.ok()) << result.error();
  std::string file = read_file(*result);
  EXPECT_EQ(u16(file, 20), 0xFFFE);
  // The channel mask 0x3F sets one low bit for each of the six channels.
  EXPECT_EQ(u32(file, 40), 0x3Fu);
}

TEST_F(Decode, FailuresLeaveNoCacheFile) {
  struct Case {
    const char* name;
    std::string error;
  };
  const Case cases[] = {
      {"text.aif", "Format probe failed: Invalid data found when processing input"},
      {"unknown.alac", "Decoder error: Decoder not found"},
      {"video.alac", "No default audio track found"},
      {"opus.aif", "Decoder error: unsupported codec opus"},
      {"playlist.aif", "Format probe failed: Invalid data found when processing input"},
      {"caf.aif", "Format probe failed: Invalid data found when processing input"},
  };
  for (const Case& c : cases) {
    auto result = convert(fixtures() / c.name);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_EQ(cache_entries(), 0u);
}

TEST_F(Decode, SecondCallIsServedFromTheCache) {
  // An upper-case extension still counts as AIFF.
  const fs::path source = temp_ / "song.AIFF";
  fs::copy_file(fixtures() / "s16.aiff", source);
  auto first = convert(source);
  ASSERT_TRUE(first.ok()) << first.error();
  const std::string copy = read_file(*first);
  // With the source deleted, the second call can succeed only from the cached copy.
  fs::remove(source);
  auto second = convert(source);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(read_file(*second), copy);
}

TEST_F(Decode, CutFileEndsWhereItsDataEnds) {
  auto result = convert(fixtures() / "cut.aiff");
  ASSERT_TRUE(result.ok()) << result.error();
  Wav wav = read_wav(*result);
  std::string reference = read_file(fixtures() / "s16.aiff.ref");
  ASSERT_GT(wav.data.size(), 0u);
  ASSERT_LT(wav.data.size(), reference.size());
  // A multiple of 4 bytes means whole stereo 16-bit frames: the cut never leaves half a frame.
  EXPECT_EQ(wav.data.size() % 4, 0u);
  EXPECT_TRUE(wav.data == reference.substr(0, wav.data.size()));
}

TEST_F(Decode, DamagedPacketIsSkipped) {
  auto result = convert(fixtures() / "damaged.alac");
  ASSERT_TRUE(result.ok()) << result.error();
  Wav wav = read_wav(*result);
  std::string reference = read_file(fixtures() / "alac16.alac.ref");
  const std::size_t packet_bytes = 4096 * 2 * 2;  // ffmpeg's ALAC frame: 4096 stereo frames
  // 4096 × 2 channels × 2 bytes = 16384 bytes, so exactly one packet is missing. The first
  // packet's bytes still match the reference.
  ASSERT_EQ(wav.data.size(), reference.size() - packet_bytes);
  EXPECT_TRUE(wav.data.substr(0, packet_bytes) == reference.substr(0, packet_bytes));
}

TEST_F(Decode, StreamWithoutSamplesGivesHeaderOnly) {
  // An AIFF whose sound chunk holds no frames: 2 channels, 16 bits, 44100 Hz.
  using namespace std::string_literals;
  const std::string aiff = "FORM" "\0\0\0\x2E" "AIFF"                   // 46 bytes follow
                           "COMM" "\0\0\0\x12"                          // 18 bytes follow
                           "\0\x02" "\0\0\0\0" "\0\x10"                 // channels, frames, bits
                           "\x40\x0E" "\xAC\x44\0\0\0\0\0\0"            // 44100 as an 80-bit float
                           "SSND" "\0\0\0\x08" "\0\0\0\0" "\0\0\0\0"s;  // offset, block size; no samples
  ASSERT_EQ(aiff.size(), 8u + 0x2E);
  write_file(temp_ / "empty.aif", aiff);
  auto result = convert(temp_ / "empty.aif");
  ASSERT_TRUE(result.ok()) << result.error();
  std::string file = read_file(*result);
  // Header only: RIFF size 36 (44 − 8) and data size 0.
  ASSERT_EQ(file.size(), 44u);
  EXPECT_EQ(u32(file, 4), 36u);
  EXPECT_EQ(u32(file, 40), 0u);
  EXPECT_EQ(u16(file, 22), 2);
  EXPECT_EQ(u32(file, 24), 44100u);
}

// Fails every read after the first `limit` bytes, like a disk going away.
class FailingSource final : public ffmpeg::ByteSource {
 public:
  // The descriptor is opened with O_CLOEXEC and handed straight to FileSource, which does the
  // actual reads and seeks.
  FailingSource(const fs::path& path, std::int64_t limit)
      : file_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), limit_(limit) {}
  // Finds the current offset with seek(0, SEEK_CUR) and refuses any read that would end past
  // limit_. For example, with limit 100000, a 4096-byte read at 98304 would reach 102400 and fail
  // with AVERROR(EIO), recording the message that failure() returns.
  int read(std::uint8_t* buffer, int size) override {
    std::int64_t at = file_.seek(0, SEEK_CUR);
    if (at + size > limit_) {
      failure_ = "Input/output error";
      return AVERROR(EIO);
    }
    return file_.read(buffer, size);
  }
  std::int64_t seek(std::int64_t offset, int whence) override { return file_.seek(offset, whence); }
  const std::string& failure() const override { return failure_; }

 private:
  ffmpeg::FileSource file_;
  std::int64_t limit_;
  std::string failure_;
};

// The 100000-byte limit falls inside s16.aiff's 176400 bytes of sample data, so the failure comes
// part-way through decoding. decode_input must report the source's failure text and remove its
// output.
TEST_F(Decode, ReadErrorPartWayIsAFailure) {
  fs::create_directory(temp_ / "out");
  FailingSource source(fixtures() / "s16.aiff", 100000);
  auto result = audio::decode_input(source, "s16.aiff", temp_ / "out" / "a.wav");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Input/output error");
  EXPECT_TRUE(fs::is_empty(temp_ / "out"));
}

TEST_F(Decode, DataOverTheLimitIsAFailure) {
  fs::create_directory(temp_ / "out");
  ffmpeg::FileSource source(::open((fixtures() / "s16.aiff").c_str(), O_RDONLY | O_CLOEXEC));
  // A 4000-byte data limit is far below the decoded size, so the writer's limit fails and the
  // output is removed.
  auto result = audio::decode_input(source, "s16.aiff", temp_ / "out" / "a.wav", 4000);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "WAV data would exceed the format's 4 GiB limit");
  EXPECT_TRUE(fs::is_empty(temp_ / "out"));
}

TEST_F(Decode, NothingReachesStandardError) {
  kmp::testing::TempDir capture;
  // Flushes stdio first, so text buffered earlier is not written after descriptor 2 is swapped.
  fflush(stderr);
  // Keeps a duplicate of the real stderr so it can be restored after the conversions.
  int saved = ::dup(2);
  int sink = ::open((capture / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(sink, 2);
  for (const char* name : {"text.aif", "unknown.alac", "cut.aiff", "fl32.aif", "video.alac", "flac.aif", "playlist.aif", "damaged.alac"})
    (void)convert(fixtures() / name);
  fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(sink);
  // None of the conversions, failing or succeeding, may write anything to descriptor 2.
  EXPECT_EQ(read_file(capture / "stderr"), "");
}

}  // namespace
