/*
 * Text helpers for the encyclopedia look-up: trimming Unicode white space from both ends of UTF-8
 * text, turning a title into a page key, percent-encoding bytes, and building the search and
 * summary addresses from the host the build supplies. Trimming decodes whole characters forward
 * from the start with decode_at and backward from the end with white_space_ending_at. An invalid
 * or truncated sequence stops either scan, so it is kept.
 */
#include "artist_meta/text.hpp"

#include <cstdint>

#include "artist_meta/artist_meta.hpp"

#ifndef KMP_ENCYCLOPEDIA_HOST
#error "KMP_ENCYCLOPEDIA_HOST must be set by the build"
#endif
#ifndef KMP_CONTACT_URL
#error "KMP_CONTACT_URL must be set by the build"
#endif

namespace artist_meta {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the well-formed UTF-8 sequence starting at `at`; 0 length when the
// bytes there are not one.
struct Decoded {
  char32_t code = 0;
  std::size_t length = 0;
};

Decoded decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  std::size_t length = 0;
  char32_t code = 0;
  char32_t minimum = 0;
  if (lead < 0x80) return {lead, 1};
  if ((lead & 0xE0) == 0xC0) length = 2, code = lead & 0x1F, minimum = 0x80;
  else if ((lead & 0xF0) == 0xE0) length = 3, code = lead & 0x0F, minimum = 0x800;
  else if ((lead & 0xF8) == 0xF0) length = 4, code = lead & 0x07, minimum = 0x10000;
  else return {};
  if (at + length > text.size()) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {};
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // Overlong forms, values past U+10FFFF and surrogates are refused; for example C0 80 decodes to
  // 0, below the minimum 0x80, so it gives length 0.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, length};
}

// Length of the white-space character that ends exactly at `end`, or 0.
std::size_t white_space_ending_at(std::string_view text, std::size_t end) {
  // Tries each start from 1 to 4 bytes back, and the first that decodes to exactly that length
  // decides; for U+3000 (E3 80 80), starts 1 and 2 bytes back land on continuation bytes and fail,
  // and 3 decodes.
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    const Decoded decoded = decode_at(text, end - length);
    if (decoded.length == length) return is_white_space(decoded.code) ? length : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded decoded = decode_at(text, begin);
    if (decoded.length == 0 || !is_white_space(decoded.code)) break;
    begin += decoded.length;
  }
  std::size_t end = text.size();
  // The scan stops at begin, so text that is all white space gives an empty view.
  while (end > begin) {
    const std::size_t length = white_space_ending_at(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

std::string page_key(std::string_view title) {
  std::string key(title);
  for (char& c : key) {
    if (c == ' ') c = '_';
  }
  return key;
}

// Only the RFC 3986 unreserved characters are kept. Every other byte, including each byte of a
// multi-byte character, becomes %XX in upper-case hex: "é" (C3 A9) gives "%C3%A9" and a space
// gives "%20".
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    const bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                      byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (keep) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

std::string_view encyclopedia_host() { return KMP_ENCYCLOPEDIA_HOST; }

std::string user_agent() { return std::string("KelvaneMusicPlayer/1.0 (") + KMP_CONTACT_URL + ")"; }

// The whole name is percent-encoded, so an "&" or "=" in it cannot add query parameters.
std::string search_url(std::string_view artist_name) {
  return "https://" + std::string(encyclopedia_host()) + "/w/api.php?action=query&list=search&srsearch=" +
         percent_encode(artist_name) + "&format=json&utf8=1&limit=5";
}

// Spaces become underscores before encoding, so "Daft Punk" ends the address with
// "/page/summary/Daft_Punk".
std::string summary_url(std::string_view page_title) {
  return "https://" + std::string(encyclopedia_host()) + "/api/rest_v1/page/summary/" +
         percent_encode(page_key(page_title));
}

}  // namespace artist_meta
