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

TEST(JsonString, AppendsToWhatIsThere) {
  std::string out = "[";
  kmp::json::append_string(out, "a\"b");
  out += ',';
  kmp::json::append_string(out, "\\");
  EXPECT_EQ(out, R"(["a\"b","\\")");
}

}  // namespace
