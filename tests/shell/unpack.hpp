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

inline Unpacked unpack(const std::string& body) {
  Unpacked out;
  if (body.empty()) return out;
  out.kind = body[0];
  const auto u32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(body.at(at + i));
    return value;
  };
  for (std::size_t at = 1; at < body.size();) {
    const std::uint32_t packed = u32(at);
    const std::uint32_t size = u32(at + 4);
    std::string text(size, '\0');
    const int got = LZ4_decompress_safe(body.data() + at + 8, text.data(), static_cast<int>(packed),
                                        static_cast<int>(size));
    EXPECT_EQ(got, static_cast<int>(size));
    out.texts.push_back(std::move(text));
    at += 8 + packed;
  }
  return out;
}

inline std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += text;
  return all;
}

// The list of an 'S' or 'L' reply, with each object's keys in the order sent.
inline nlohmann::ordered_json unpacked_list(const Unpacked& packed) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  std::size_t first = 0;
  nlohmann::ordered_json keys;
  if (packed.kind == 'S') {
    keys = nlohmann::ordered_json::parse("[" + packed.texts.at(0) + "]");
    first = 1;
  }
  for (std::size_t i = first; i < packed.texts.size(); ++i) {
    const auto values = nlohmann::ordered_json::parse("[" + packed.texts[i] + "]");
    if (packed.kind != 'S') {
      for (const auto& element : values) list.push_back(element);
      continue;
    }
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
