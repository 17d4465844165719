/*
 * Text checks and parsers applied to tag values and file paths. decode_utf8 underlies the rest:
 * UTF-8 validation and repair, and white-space detection, which also recognises non-ASCII Unicode
 * spaces. On these sit trimming, stripping, the compilation-name test, the artist-from-title
 * split, number and year parsing, and the extension and stem of a path's last component.
 */
#include "scanner/text_rules.hpp"

#include <array>
#include <charconv>

namespace scanner {
namespace {

// Decodes one UTF-8 sequence at `pos`; returns its length, or 0 when malformed
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t decode_utf8(std::string_view s, std::size_t pos, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    // The lead byte fixes the length, the smallest value that length may encode, and its payload
    // bits; e.g. 0xC3 gives len 2, min 0x80, payload 3.
    len = 2, min = 0x80, out = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, out = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, out = b0 & 0x07;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    out = (out << 6) | (b & 0x3F);
  }
  // E.g. C0 80 decodes to 0, below min 0x80, so this overlong form is rejected; ED A0 80 decodes
  // to 0xD800, a surrogate, and is rejected too.
  if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) return 0;
  return len;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the white-space character at `pos`, or 0 when there is none there.
std::size_t white_space_at(std::string_view s, std::size_t pos) {
  char32_t c;
  const std::size_t len = decode_utf8(s, pos, c);
  return len != 0 && is_white_space(c) ? len : 0;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

std::string_view last_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  char32_t c;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t len = decode_utf8(text, pos, c);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::string to_valid_utf8(std::string text) {
  if (is_valid_utf8(text)) return text;
  std::string out;
  out.reserve(text.size() + 8);
  char32_t c;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t len = decode_utf8(text, pos, c);
    if (len == 0) {
      // Each malformed byte becomes one U+FFFD and decoding resumes at the next byte, so one
      // broken sequence may give several replacements.
      out += "\uFFFD";
      ++pos;
    } else {
      out.append(text, pos, len);
      pos += len;
    }
  }
  return out;
}

std::string strip_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (const std::size_t ws = white_space_at(text, pos)) {
      pos += ws;
    } else {
      // Continuation bytes are copied here one by one too, since white_space_at returns 0 on them.
      out.push_back(text[pos++]);
    }
  }
  return out;
}

std::string_view trim_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t ws = white_space_at(text, begin);
    if (ws == 0) break;
    begin += ws;
  }
  std::size_t end = text.size();
  // Walk back over whole characters: find each character's start byte first.
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::size_t ws = white_space_at(text, start);
    if (ws == 0 || start + ws != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_various_artists(std::string_view name) {
  // s is compared whole; c has all white space removed, so a spaced form like "v / a" also
  // matches.
  const std::string s = ascii_lower(trim_whitespace(name));
  const std::string c = strip_whitespace(s);
  static constexpr std::array<std::string_view, 11> kNames = {
      "va", "v/a", "v.a", "v. a", "v.a.", "v. a.", "various", "diverse", "compilation", "various artist",
      "various artists"};
  for (auto n : kNames) {
    if (s == n) return true;
  }
  if (c == "va" || c == "v/a" || c == "v.a") return true;
  return s.starts_with("various ") || s.starts_with("v/a ");
}

std::optional<std::string> artist_from_title(std::string_view title) {
  // Only the first separator found, in this order, is used: if its trimmed prefix is not 2 to 80
  // bytes, no other separator is tried; e.g. "Ab - Song" gives "Ab".
  static constexpr std::array<std::string_view, 3> kSeparators = {" - ", " \u2013 ", ": "};
  for (auto sep : kSeparators) {
    const auto at = title.find(sep);
    if (at == std::string_view::npos) continue;
    const auto candidate = trim_whitespace(title.substr(0, at));
    if (candidate.size() >= 2 && candidate.size() <= 80) return std::string(candidate);
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> parse_track_number(std::string_view text) {
  // One leading plus is allowed; the digit loop rejects signs, spaces and "3/12", and from_chars
  // fails on values past the uint32 range.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> parse_year(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t ws = white_space_at(text, pos);
    if (ws == 0) break;
    pos += ws;
  }
  // Only the first four characters after leading white space count; e.g. " 1234abc" gives 1234.
  if (text.size() - pos < 4) return std::nullopt;
  std::uint32_t year = 0;
  for (std::size_t i = pos; i < pos + 4; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    year = year * 10 + static_cast<std::uint32_t>(text[i] - '0');
  }
  return year;
}

std::optional<std::string_view> extension_of(std::string_view path) {
  const auto name = last_component(path);
  const auto dot = name.rfind('.');
  // A dot only at the start, as in ".flac", means no extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view stem_of(std::string_view path) {
  const auto name = last_component(path);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string format_of(std::string_view path) {
  const auto ext = extension_of(path);
  // Only ASCII letters are upper-cased; e.g. "song.Flac" gives "FLAC".
  if (!ext || !is_valid_utf8(*ext)) return "UNKNOWN";
  std::string out(*ext);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

}  // namespace scanner
