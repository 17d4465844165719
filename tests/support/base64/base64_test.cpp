/*
 * Holds kmp::base64 to known vectors, round trips over every byte value, a plain reference encoder
 * and a set of malformed texts. encode and encode_append must produce the same text, the latter
 * after whatever the buffer already holds. decode gives an empty optional when the text is not
 * valid.
 */
#include "support/base64/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using kmp::base64::decode;
using kmp::base64::encode;

// Each pair is a byte string and its padded encoding; the last two cover the '+' and '/' symbols
// and zero bytes.
const std::vector<std::pair<std::string, std::string>> kVectors = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
    {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {std::string("\xFB\xFF", 2), "+/8="},
    {std::string("\0\0\0", 3), "AAAA"},
};

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  for (const auto& [bytes, text] : kVectors) {
    EXPECT_EQ(encode(bytes), text) << text;
    // Appended after what the buffer holds, as a data URL is built.
    std::string url = "data:,";
    kmp::base64::encode_append(url, bytes);
    EXPECT_EQ(url, "data:," + text);
    auto back = decode(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, bytes) << text;
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Lengths step by 37, so 0, 37 and 74 leave remainders 0, 1 and 2 when divided by 3, reaching
  // every padding case.
  for (std::size_t len = 0; len <= all.size(); len += 37) {
    auto back = decode(encode(all.substr(0, len)));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, all.substr(0, len));
  }
}

// A plain six-bits-at-a-time encoder to hold the real one against.
std::string reference_encode(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (unsigned char c : bytes) {
    bits = (bits << 8) | c;
    held += 8;
    while (held >= 6) {
      held -= 6;
      out.push_back(alphabet[(bits >> held) & 63]);
    }
  }
  // Leftover bits are shifted up and zero-filled to one symbol, then '=' pads to a multiple of
  // four. For "f" (0x66), "Z" takes six bits, and the last two, binary 10, become 100000, giving
  // "g" and so "Zg==".
  if (held > 0) out.push_back(alphabet[(bits << (6 - held)) & 63]);
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

TEST(Base64, MatchesAPlainEncoderOnEveryTwelveBitValueAndTail) {
  // Every 12-bit value in both halves of a three-byte group.
  std::string bytes;
  for (std::uint32_t v = 0; v < 4096; ++v) {
    // With v in the top twelve bits and 4095 - v in the low twelve, every 12-bit value appears in
    // each half of some group.
    const std::uint32_t group = (v << 12) | (4095 - v);
    bytes.push_back(static_cast<char>(group >> 16));
    bytes.push_back(static_cast<char>(group >> 8));
    bytes.push_back(static_cast<char>(group));
  }
  // Every length up to a few groups, then the whole and its tails.
  std::vector<std::size_t> cuts = {bytes.size(), bytes.size() - 1, bytes.size() - 2};
  // Short lengths from 0 to 20 cover every tail size several times over, beside the full buffer
  // and its two shorter tails.
  for (std::size_t cut = 0; cut <= 20; ++cut) cuts.push_back(cut);
  for (const std::size_t cut : cuts) {
    const std::string part = bytes.substr(0, cut);
    EXPECT_EQ(encode(part), reference_encode(part)) << cut;
  }
}

// Rejected: too few or missing padding, nonzero bits under the padding ("Zh==", "Zm9="), URL-safe
// characters, data after padding, a leading '=', an inner space and a trailing newline.
TEST(Base64, RejectsMalformedText) {
  for (const char* text : {"Zg=", "Zg", "Z===", "Zh==", "Zm9=", "Zm-v", "Zm_v", "Zg==Zg==", "=AAA", "Zm 9v", "Zm9v\n"}) {
    EXPECT_FALSE(decode(text).has_value()) << text;
  }
}

}  // namespace
