#include "json/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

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

void write_string(TextBuffer& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.put('"');
  for (;;) {
    const std::size_t plain = plain_prefix(text);
    out.put(text.substr(0, plain));
    if (plain == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[plain]);
    text.remove_prefix(plain + 1);
    switch (byte) {
      case '"': out.put("\\\""); break;
      case '\\': out.put("\\\\"); break;
      case 0x08: out.put("\\b"); break;
      case 0x09: out.put("\\t"); break;
      case 0x0A: out.put("\\n"); break;
      case 0x0C: out.put("\\f"); break;
      case 0x0D: out.put("\\r"); break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0x0F]};
        out.put(std::string_view(escape, sizeof escape));
      }
    }
  }
  out.put('"');
}

void write_integer(TextBuffer& out, std::int64_t value) {
  char* at = out.room(20);  // "-9223372036854775808"
  out.wrote_up_to(std::to_chars(at, at + 20, value).ptr);
}

void write_unsigned(TextBuffer& out, std::uint64_t value) {
  char* at = out.room(20);  // "18446744073709551615"
  out.wrote_up_to(std::to_chars(at, at + 20, value).ptr);
}

namespace {

// Writes the finite, positive, non-zero `value` in the float form at `at`;
// returns the end. At most 24 bytes ("1.7976931348623157e+308", "0.0000" and 17
// digits).
char* float_text(char* at, double value) {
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

  const auto copy = [&at](const char* from, int count) {
    std::memcpy(at, from, static_cast<std::size_t>(count));
    at += count;
  };
  const auto fill = [&at](char c, int count) {
    std::memset(at, c, static_cast<std::size_t>(count));
    at += count;
  };
  if (exponent >= -5 && exponent <= 15) {
    if (n - 1 <= exponent) {
      copy(digits.data(), n);
      fill('0', exponent + 1 - n);
      copy(".0", 2);
    } else if (exponent >= 0) {
      copy(digits.data(), exponent + 1);
      *at++ = '.';
      copy(digits.data() + exponent + 1, n - exponent - 1);
    } else {
      copy("0.", 2);
      fill('0', -exponent - 1);
      copy(digits.data(), n);
    }
    return at;
  }
  *at++ = digits[0];
  if (n > 1) {
    *at++ = '.';
    copy(digits.data() + 1, n - 1);
  }
  *at++ = 'e';
  *at++ = exponent >= 0 ? '+' : '-';
  return std::to_chars(at, at + 3, std::abs(exponent)).ptr;
}

// Durations are mostly whole milliseconds. When the finite, positive `value` is
// exactly the double that some k / 1000 reads as, and lies below 2^33 (where a
// double's spacing is far below 0.001, so no other multiple of 0.001 reads as
// it and any shorter digit string would be one), that decimal is its shortest
// form: written straight from k, without the general search. Returns the end,
// or null when the value is not such a number.
char* millisecond_text(char* at, double value) {
  if (!(value >= 0.001 && value < 8589934592.0)) return nullptr;
  const auto k = static_cast<std::uint64_t>(std::llround(value * 1000.0));
  if (static_cast<double>(k) / 1000.0 != value) return nullptr;
  at = std::to_chars(at, at + 20, k / 1000).ptr;
  *at++ = '.';
  const auto fraction = static_cast<unsigned>(k % 1000);
  const char digits[] = {static_cast<char>('0' + fraction / 100), static_cast<char>('0' + fraction / 10 % 10),
                         static_cast<char>('0' + fraction % 10)};
  int length = 3;
  while (length > 1 && digits[length - 1] == '0') --length;  // 180.0, 215.5, 0.125
  std::memcpy(at, digits, static_cast<std::size_t>(length));
  return at + length;
}

}  // namespace

void write_float(TextBuffer& out, double value) {
  if (!std::isfinite(value)) {
    out.put("null");
    return;
  }
  if (std::signbit(value)) {
    out.put('-');
    value = -value;
  }
  if (value == 0) {
    out.put("0.0");
    return;
  }
  char* at = out.room(24);
  char* end = millisecond_text(at, value);
  out.wrote_up_to(end ? end : float_text(at, value));
}

// The std::string forms write through a buffer over `out` and hand it back.
template <typename Value>
void append_with(std::string& out, Value value, void (*write)(TextBuffer&, Value)) {
  TextBuffer buffer(std::move(out));
  write(buffer, value);
  out = buffer.take();
}

void append_string(std::string& out, std::string_view text) { append_with(out, text, write_string); }
void append_integer(std::string& out, std::int64_t value) { append_with(out, value, write_integer); }
void append_unsigned(std::string& out, std::uint64_t value) { append_with(out, value, write_unsigned); }
void append_float(std::string& out, double value) { append_with(out, value, write_float); }

}  // namespace kmp::json
