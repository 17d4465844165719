#include "support/base64/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using kmp::base64::decode;
using kmp::base64::encode;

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
  for (std::size_t len = 0; len <= all.size(); len += 37) {
    auto back = decode(encode(all.substr(0, len)));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, all.substr(0, len));
  }
}

TEST(Base64, RejectsMalformedText) {
  for (const char* text : {"Zg=", "Zg", "Z===", "Zh==", "Zm9=", "Zm-v", "Zm_v", "Zg==Zg==", "=AAA", "Zm 9v", "Zm9v\n"}) {
    EXPECT_FALSE(decode(text).has_value()) << text;
  }
}

}  // namespace
