/*
 * Decides from a path's extension whether the file is converted, names its cached WAV copy from
 * siphash13 of the path by way of cache_key_hash, and turns a native path into UTF-8 text.
 */
#include "audio/playback_path.hpp"

#include <cstdio>
#include <cstring>

namespace audio {

std::optional<std::string_view> extension_of(std::string_view path) {
  // Both separators count, so for "a\b.aif" the name is "b.aif" and the extension is "aif"; a name
  // such as ".aiff" has no extension.
  std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool needs_conversion(std::string_view path) {
  std::optional<std::string_view> extension = extension_of(path);
  // An extension longer than four characters cannot match, so it is rejected before copying;
  // "x.AIFF" lowers to "aiff" and converts, while "x.flac" does not.
  if (!extension || extension->size() > 4) return false;
  std::string lower(*extension);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "aif" || lower == "aiff" || lower == "alac";
}

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;  // key words are zero, so no xor
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();  // c = 1
    v0 ^= m;
  }
};

std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return value;
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
  SipState s;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // Whole 8-byte words are compressed first. The final word packs the 0 to 7 leftover bytes
  // little-endian, with the length modulo 256 in its top byte, so 11 bytes give one full word and
  // then 3 bytes plus 11 << 56.
  std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le(data + i, 8));
  std::uint64_t last = load_le(data + whole, bytes.size() - whole) |
                       (static_cast<std::uint64_t>(bytes.size() & 0xff) << 56);
  s.compress(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();  // d = 3
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t cache_key_hash(std::string_view path) {
  std::string bytes(path);
  // The hashed input is the path plus one byte, so "ab" hashes the three bytes 'a', 'b', 0xFF.
  bytes.push_back('\xff');
  return siphash13(bytes);
}

std::string cache_file_name(std::string_view path) {
  char hex[17];
  // %llx drops leading zeros, so the stem has 1 to 16 lower-case hex digits, the range
  // is_partial_name accepts before ".wav.part-"; 17 bytes hold 16 digits and the terminator.
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(cache_key_hash(path)));
  return std::string(hex) + ".wav";
}

std::string path_to_text(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  std::string text;
  text.reserve(raw.size());
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  std::size_t n = raw.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char c = p[i];
    // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF get length 0 and become one U+FFFD each. The checks
    // below reject overlong forms after 0xE0 and 0xF0, surrogates after 0xED, and values past
    // U+10FFFF after 0xF4.
    std::size_t length = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                       : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    bool valid = length > 0 && i + length <= n;
    for (std::size_t k = 1; valid && k < length; ++k) valid = (p[i + k] & 0xC0) == 0x80;
    if (valid && length == 3) {
      valid = !(c == 0xE0 && p[i + 1] < 0xA0) && !(c == 0xED && p[i + 1] >= 0xA0);
    } else if (valid && length == 4) {
      valid = !(c == 0xF0 && p[i + 1] < 0x90) && !(c == 0xF4 && p[i + 1] >= 0x90);
    }
    if (valid) {
      text.append(raw, i, length);
      i += length;
      continue;
    }
    text += "\xEF\xBF\xBD";
    // Skip the maximal prefix of a valid sequence as one unit, like the usual lossy decoders.
    std::size_t skip = 1;
    // A truncated sequence is replaced once, so E2 82 41 yields U+FFFD then "A". A second byte
    // that its lead rules out ends the unit at once, so ED A0 80 yields three U+FFFD.
    if (length > 1) {
      while (skip < length && i + skip < n && (p[i + skip] & 0xC0) == 0x80) {
        unsigned char b = p[i + skip];
        if (skip == 1 && ((c == 0xE0 && b < 0xA0) || (c == 0xED && b >= 0xA0) ||
                          (c == 0xF0 && b < 0x90) || (c == 0xF4 && b >= 0x90)))
          break;
        ++skip;
      }
    }
    i += skip;
  }
  return text;
}

}  // namespace audio
