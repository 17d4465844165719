// Test helper: a packed reply (the shell's pack_reply) taken apart again.
#pragma once

#include <gtest/gtest.h>
#include <lz4.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace kmp::testing {

// A packed reply taken apart again: its kind and each block's text.
struct Unpacked {
  char kind = 0;
  std::vector<std::string> texts;
};

// Fails the test when the body does not end right after the blocks it says
// it has.
inline Unpacked unpack(const std::string& body) {
  Unpacked out;
  if (body.size() < 5) {
    ADD_FAILURE() << "a packed reply of " << body.size() << " bytes has no head";
    return out;
  }
  out.kind = body[0];
  const auto u32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(body.at(at + i));
    return value;
  };
  const std::uint32_t blocks = u32(1);
  std::size_t at = 5;
  for (std::uint32_t block = 0; block < blocks && at < body.size(); ++block) {
    const std::uint32_t packed = u32(at);
    const std::uint32_t size = u32(at + 4);
    if (at + 8 + packed > body.size()) {
      ADD_FAILURE() << "block " << block << " is cut short";
      return out;
    }
    std::string text(size, '\0');
    const int got = LZ4_decompress_safe(body.data() + at + 8, text.data(), static_cast<int>(packed),
                                        static_cast<int>(size));
    EXPECT_EQ(got, static_cast<int>(size));
    out.texts.push_back(std::move(text));
    at += 8 + packed;
  }
  EXPECT_EQ(out.texts.size(), blocks);
  EXPECT_EQ(at, body.size()) << "bytes after the last block";
  return out;
}

inline std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += text;
  return all;
}

// The values of a run of an 'S' reply's rows, from its two texts: codes, ASCII
// and kept values; then the characters of its strings beyond ASCII.
inline nlohmann::ordered_json row_values(const std::string& text, const std::string& unicode) {
  const std::size_t codes_end = text.find('\n');
  const std::size_t ascii_end = text.find('\n', codes_end + 1);
  EXPECT_NE(ascii_end, std::string::npos);
  const auto kept = nlohmann::ordered_json::parse("[" + text.substr(ascii_end + 1) + "]");
  // The "u" lengths count UTF-16 units; here the characters are read as UTF-8.
  const auto utf8_of_units = [&](std::size_t from, std::size_t units) {
    std::size_t at = from;
    while (units > 0) {
      const auto lead = static_cast<unsigned char>(unicode.at(at));
      const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      units -= length == 4 ? 2 : 1;
      at += length;
    }
    return at - from;
  };
  nlohmann::ordered_json values = nlohmann::ordered_json::array();
  std::vector<std::string> strings;
  std::size_t ascii = codes_end + 1;
  std::size_t in_unicode = 0;
  std::size_t next_kept = 0;
  for (std::size_t at = 0; at < codes_end;) {
    const char kind = text[at++];
    std::size_t length = 0;
    for (; at < codes_end && text[at] >= '0' && text[at] <= '9'; ++at) length = length * 10 + (text[at] - '0');
    switch (kind) {
      case 'a':
        strings.push_back(text.substr(ascii, length));
        values.push_back(strings.back());
        ascii += length;
        break;
      case 'r':
        values.push_back(strings.at(length));
        break;
      case 'n':
        values.push_back(nlohmann::ordered_json::parse(text.substr(ascii, length)));
        ascii += length;
        break;
      case 'u': {
        const std::size_t bytes = utf8_of_units(in_unicode, length);
        strings.push_back(unicode.substr(in_unicode, bytes));
        values.push_back(strings.back());
        in_unicode += bytes;
        break;
      }
      case 'k':
        values.push_back(kept.at(next_kept++));
        break;
      case 'z':
        values.push_back(nullptr);
        break;
      default:
        EXPECT_TRUE(kind == 't' || kind == 'f') << kind;
        values.push_back(kind == 't');
    }
  }
  EXPECT_EQ(ascii, ascii_end);
  EXPECT_EQ(in_unicode, unicode.size());
  EXPECT_EQ(next_kept, kept.size());
  return values;
}

// The list of an 'S' or 'L' reply, with each object's keys in the order sent.
inline nlohmann::ordered_json unpacked_list(const Unpacked& packed) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  if (packed.kind != 'S') {
    for (const std::string& text : packed.texts) {
      for (auto& element : nlohmann::ordered_json::parse("[" + text + "]")) list.push_back(std::move(element));
    }
    return list;
  }
  const auto keys = nlohmann::ordered_json::parse("[" + packed.texts.at(0) + "]");
  EXPECT_EQ(packed.texts.size() % 2, 1u);
  for (std::size_t i = 1; i + 1 < packed.texts.size(); i += 2) {
    const auto values = row_values(packed.texts[i], packed.texts[i + 1]);
    EXPECT_EQ(values.size() % keys.size(), 0u);
    for (std::size_t at = 0; at + keys.size() <= values.size(); at += keys.size()) {
      nlohmann::ordered_json object = nlohmann::ordered_json::object();
      for (std::size_t k = 0; k < keys.size(); ++k) object[keys[k].get<std::string>()] = values[at + k];
      list.push_back(std::move(object));
    }
  }
  return list;
}

}  // namespace kmp::testing
