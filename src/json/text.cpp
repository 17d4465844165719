#include "json/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kmp::json {

void append_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text, plain_from, i - plain_from);
    plain_from = i + 1;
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
  out.append(text, plain_from, text.size() - plain_from);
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
