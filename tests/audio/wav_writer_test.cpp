/*
 * Checks WavWriter and wav_header byte for byte. create writes a header whose sizes are zero,
 * write_sample appends 16-bit little-endian samples, and finalise or the destructor fills in the
 * RIFF and data sizes. More than two channels switch to a 68-byte extensible header with a channel
 * mask. A data limit and the refusal of existing paths and links also govern what create and
 * write_sample accept.
 */
#include "audio/wav_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/testing.hpp"

namespace {

using kmp::testing::read_file;

// The top byte is widened to 32 bits before shifting by 24, so a byte of 0x80 or more does not
// shift into int's sign bit.
std::uint32_t u32(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
         static_cast<std::uint8_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}

// Values from 128 to 255 wrap into char, which gives the raw byte.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(WavWriter, StereoHeaderBytes) {
  kmp::testing::TempDir dir;
  {
    audio::WavWriter writer;
    ASSERT_TRUE(writer.create(dir / "a.wav", {2, 44100}).ok());
    // Little-endian two's complement: -1 becomes FF FF and -32768 becomes 00 80.
    for (std::int16_t s : {1, -1, 0x1234, -32768}) ASSERT_TRUE(writer.write_sample(s));
    ASSERT_TRUE(writer.finalise().ok());
  }
  // RIFF size 44 = 36 + 8 data bytes. The byte rate is 44100 × 4 = 176400 (0x02B110), and the
  // block align is 4 bytes per frame.
  const std::string expected =
      std::string("RIFF") + bytes({44, 0, 0, 0}) + "WAVEfmt " + bytes({16, 0, 0, 0, 1, 0, 2, 0}) +
      bytes({0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0, 4, 0, 16, 0}) + "data" + bytes({8, 0, 0, 0}) +
      bytes({1, 0, 0xFF, 0xFF, 0x34, 0x12, 0x00, 0x80});
  EXPECT_EQ(read_file(dir / "a.wav"), expected);
}

TEST(WavWriter, SixChannelExtensibleHeaderBytes) {
  kmp::testing::TempDir dir;
  {
    audio::WavWriter writer;
    ASSERT_TRUE(writer.create(dir / "a.wav", {6, 96000}).ok());
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(writer.write_sample(static_cast<std::int16_t>(i)));
    ASSERT_TRUE(writer.finalise().ok());
  }
  // RIFF size 72 = 60 + 12 data bytes, with a 40-byte fmt chunk and a 12-byte block align for six
  // 16-bit channels.
  const std::string expected =
      std::string("RIFF") + bytes({72, 0, 0, 0}) + "WAVEfmt " + bytes({40, 0, 0, 0, 0xFE, 0xFF, 6, 0}) +
      bytes({0x00, 0x77, 0x01, 0, 0x00, 0x94, 0x11, 0, 12, 0, 16, 0}) +  // 96000, 1152000
      bytes({22, 0, 16, 0, 0x3F, 0, 0, 0}) +
      bytes({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) +
      "data" + bytes({12, 0, 0, 0}) + bytes({0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0});
  EXPECT_EQ(read_file(dir / "a.wav"), expected);
}

TEST(WavWriter, ChannelMaskAndSizes) {
  struct Case {
    std::uint16_t channels;
    std::size_t header;
    std::uint32_t mask;
  };
  // Mono keeps the 44-byte header. Three channels give mask 0x7, and both 18 and 20 channels give
  // 0x3FFFF, so the mask never exceeds 18 bits.
  for (const Case c : {Case{1, 44, 0}, Case{3, 68, 0x7}, Case{18, 68, 0x3FFFF}, Case{20, 68, 0x3FFFF}}) {
    std::string header = audio::wav_header({c.channels, 48000});
    ASSERT_EQ(header.size(), c.header);
    EXPECT_EQ(u32(header, 4), 0u);                 // sizes stay zero until completed
    EXPECT_EQ(u32(header, c.header - 4), 0u);
    // Byte rate = rate × channels × 2; for 3 channels at 48000 that is 288000.
    EXPECT_EQ(u32(header, 28), 48000u * c.channels * 2);
    if (c.header == 68) {
      EXPECT_EQ(u32(header, 40), c.mask) << c.channels;
    }
  }
}

TEST(WavWriter, EmptyDataIsCompletedOnFinalise) {
  kmp::testing::TempDir dir;
  audio::WavWriter writer;
  ASSERT_TRUE(writer.create(dir / "a.wav", {2, 44100}).ok());
  // Before finalise, the header on disk still says zero.
  EXPECT_EQ(u32(read_file(dir / "a.wav"), 4), 0u);
  ASSERT_TRUE(writer.finalise().ok());
  std::string file = read_file(dir / "a.wav");
  ASSERT_EQ(file.size(), 44u);
  EXPECT_EQ(u32(file, 4), 36u);
  EXPECT_EQ(u32(file, 40), 0u);
}

TEST(WavWriter, PartialFrameIsReportedAfterTheHeaderIsComplete) {
  kmp::testing::TempDir dir;
  audio::WavWriter writer;
  ASSERT_TRUE(writer.create(dir / "a.wav", {2, 44100}).ok());
  // Three samples for two channels leave half a frame. finalise still writes the sizes, data 6 and
  // RIFF 42 = 36 + 6, and only then reports the error.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer.write_sample(7));
  auto finished = writer.finalise();
  ASSERT_FALSE(finished.ok());
  EXPECT_NE(finished.error().find("3 samples for 2 channels"), std::string::npos) << finished.error();
  std::string file = read_file(dir / "a.wav");
  EXPECT_EQ(u32(file, 40), 6u);
  EXPECT_EQ(u32(file, 4), 42u);
}

TEST(WavWriter, DroppedWriterCompletesTheHeader) {
  kmp::testing::TempDir dir;
  {
    audio::WavWriter writer;
    ASSERT_TRUE(writer.create(dir / "a.wav", {6, 48000}).ok());
    // The writer goes out of scope without finalise; its destructor must still write the sizes:
    // 100000 samples × 2 = 200000 data bytes and RIFF size 200000 + 60.
    for (int i = 0; i < 100000; ++i) ASSERT_TRUE(writer.write_sample(static_cast<std::int16_t>(i)));
  }
  std::string file = read_file(dir / "a.wav");
  ASSERT_EQ(file.size(), 68u + 200000u);
  EXPECT_EQ(u32(file, 64), 200000u);
  EXPECT_EQ(u32(file, 4), 200060u);
}

TEST(WavWriter, DataLimitFailsClearly) {
  kmp::testing::TempDir dir;
  audio::WavWriter writer;
  // A limit of 10 bytes allows five 2-byte samples. The sixth fails, later writes and finalise
  // keep failing, and the data size stays at 10.
  ASSERT_TRUE(writer.create(dir / "a.wav", {2, 44100}, 10).ok());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(writer.write_sample(1));
  EXPECT_FALSE(writer.write_sample(1));
  EXPECT_EQ(writer.error(), "WAV data would exceed the format's 4 GiB limit");
  EXPECT_FALSE(writer.write_sample(1));
  EXPECT_FALSE(writer.finalise().ok());
  EXPECT_EQ(u32(read_file(dir / "a.wav"), 40), 10u);
}

TEST(WavWriter, RealLimitKeepsBothSizeFieldsInRange) {
  // The RIFF size is data + (header − 8), which must fit in 32 bits. The extra −1 keeps the limit
  // even: for stereo that is 4294967295 − 36 − 1 = 4294967258.
  EXPECT_EQ(audio::max_wav_data_bytes(2), 0xFFFFFFFFull - 36 - 1);  // even: whole samples
  EXPECT_EQ(audio::max_wav_data_bytes(6), 0xFFFFFFFFull - 60 - 1);
}

// The link is dangling, so a create that followed it would make target.wav; the last check shows
// it was never made.
TEST(WavWriter, RefusesExistingFileAndLinks) {
  kmp::testing::TempDir dir;
  kmp::testing::write_file(dir / "there.wav", "keep");
  std::filesystem::create_symlink(dir / "target.wav", dir / "link.wav");
  audio::WavWriter a, b;
  EXPECT_FALSE(a.create(dir / "there.wav", {2, 44100}).ok());
  EXPECT_FALSE(b.create(dir / "link.wav", {2, 44100}).ok());
  EXPECT_EQ(read_file(dir / "there.wav"), "keep");
  EXPECT_FALSE(std::filesystem::exists(dir / "target.wav"));
}

}  // namespace
