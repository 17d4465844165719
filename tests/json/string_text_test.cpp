#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"

namespace {

std::string string_text(std::string_view text) {
  std::string out;
  kmp::json::append_string(out, text);
  return out;
}

struct StringCase {
  std::string input;
  std::string text;
};

TEST(JsonString, EscapeTable) {
  using namespace std::string_literals;
  const StringCase cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      // named escapes
      {"say \"hi\"", R"("say \"hi\"")"},
      {R"(C:\Music\a.flac)", R"("C:\\Music\\a.flac")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      // other control characters as \u00xx, lower-case hex
      {"a\x01z", R"("a\u0001z")"},
      {"\x0b", R"("\u000b")"},
      {"\x1f", R"("\u001f")"},
      {"\x00"s, R"("\u0000")"},
      {"x\x00y"s, R"("x\u0000y")"},
      // unchanged: solidus, DEL, non-ASCII (line separators included)
      {"AC/DC", R"("AC/DC")"},
      {"\x7f", "\"\x7f\""},
      {"Beyonc\xc3\xa9", "\"Beyonc\xc3\xa9\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\xe2\x80\xa8\xe2\x80\xa9\""},
      {"\xf0\x9f\x8e\xb5", "\"\xf0\x9f\x8e\xb5\""},
      // Base64 is written as it is
      {"data:image/jpeg;base64,/9j/4AAQ+w==", R"("data:image/jpeg;base64,/9j/4AAQ+w==")"},
  };
  for (const StringCase& c : cases) {
    EXPECT_EQ(string_text(c.input), c.text) << "for " << c.text;
  }
}

// The rule, one byte at a time: what the writer must match whatever the
// position of a byte in the text.
std::string escaped_by_rule(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += hex[byte >> 4];
          out += hex[byte & 0x0F];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

TEST(JsonString, EveryByteAtEveryPositionOfLongRuns) {
  // Bytes next to the escaped ones (0x1f/0x20, 0x21/0x23, 0x5b/0x5d), the
  // escaped ones with their top bit set (0x80, 0x9f, 0xa2, 0xdc) and DEL must
  // not be mistaken for one another, wherever they fall in a run of plain text.
  const unsigned char specials[] = {0x00, 0x01, 0x08, 0x09, 0x0a, 0x0c, 0x0d, 0x1f, 0x20, 0x21, 0x22,
                                    0x23, 0x5b, 0x5c, 0x5d, 0x7f, 0x80, 0x9f, 0xa2, 0xc3, 0xdc, 0xff};
  for (const std::size_t length : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u}) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const unsigned char special : specials) {
        for (const char fill : {'a', '\xe9'}) {
          std::string text(length, fill);
          text[at] = static_cast<char>(special);
          ASSERT_EQ(string_text(text), escaped_by_rule(text))
              << "byte " << int(special) << " at " << at << " of " << length;
        }
      }
    }
  }
  // Several escapes in one text, some in the same eight bytes.
  const std::string mixed = "0123456\"\"9abcdef\\0123456789abcdef\n\x01\x02tail";
  EXPECT_EQ(string_text(mixed), escaped_by_rule(mixed));
}

TEST(JsonString, AppendsToWhatIsThere) {
  std::string out = "[";
  kmp::json::append_string(out, "a\"b");
  out += ',';
  kmp::json::append_string(out, "\\");
  EXPECT_EQ(out, R"(["a\"b","\\")");
}

}  // namespace
