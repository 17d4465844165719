#include "json/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kmp::json {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// True when one of the eight bytes of `word` is below 0x20, a double quote or a
// backslash (the bytes a JSON string escapes). Exact: no false answers.
bool needs_escape(std::uint64_t word) {
  const auto has_zero = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighBits; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighBits;
  return (below_space | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) != 0;
}

// The length of the leading run of `text` that is written unchanged.
std::size_t plain_prefix(std::string_view text) {
  std::size_t i = 0;
  // Eight bytes at a time while none of them is escaped, then byte by byte.
  while (text.size() - i >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (needs_escape(word)) break;
    i += 8;
  }
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == '"' || byte == '\\') break;
    ++i;
  }
  return i;
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (;;) {
    const std::size_t plain = plain_prefix(text);
    out.append(text.data(), plain);
    if (plain == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[plain]);
    text.remove_prefix(plain + 1);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[byte >> 4];
        out += hex[byte & 0x0F];
    }
  }
  out += '"';
}

void append_integer(std::string& out, std::int64_t value) {
  std::array<char, 24> buffer;
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
  out.append(buffer.data(), end);
}

void append_unsigned(std::string& out, std::uint64_t value) {
  std::array<char, 24> buffer;
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
  out.append(buffer.data(), end);
}

void append_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (std::signbit(value)) {
    out += '-';
    value = -value;
  }
  if (value == 0) {
    out += "0.0";
    return;
  }

  // Shortest round-trip digits in scientific form, e.g. "1.5e-07" or "1e+16".
  std::array<char, 40> buffer;
  const char* const end =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific).ptr;
  const std::string_view scientific(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  const std::size_t e_at = scientific.find('e');

  std::array<char, 24> digits;  // at most 17 significant digits
  int n = 0;
  for (char c : scientific.substr(0, e_at)) {
    if (c != '.') digits[static_cast<std::size_t>(n++)] = c;
  }
  while (n > 1 && digits[static_cast<std::size_t>(n - 1)] == '0') --n;  // to_chars never pads, but be safe
  int exponent = 0;
  std::from_chars(scientific.data() + e_at + 1 + (scientific[e_at + 1] == '+' ? 1 : 0), end, exponent);

  const std::string_view d(digits.data(), static_cast<std::size_t>(n));
  if (exponent >= -5 && exponent <= 15) {
    if (n - 1 <= exponent) {
      out += d;
      out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
      out += ".0";
    } else if (exponent >= 0) {
      out += d.substr(0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out += d.substr(static_cast<std::size_t>(exponent + 1));
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += d;
    }
    return;
  }
  out += d[0];
  if (n > 1) {
    out += '.';
    out += d.substr(1);
  }
  out += 'e';
  out += exponent >= 0 ? '+' : '-';
  append_integer(out, std::abs(exponent));
}

}  // namespace kmp::json
