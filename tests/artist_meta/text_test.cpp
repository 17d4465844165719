/*
 * Tests, by exact input-to-output tables, the pure helpers that requests are built from: percent
 * encoding, trimming of Unicode white space, the two request URLs and the user agent.
 */
#include <gtest/gtest.h>

#include <string>

#include "artist_meta/artist_meta.hpp"
#include "artist_meta/text.hpp"

namespace {

using artist_meta::percent_encode;
using artist_meta::trim_white_space;

// Only ASCII letters, digits and - . _ ~ pass through. Every other byte, including "%", NUL and
// bytes that are not UTF-8, becomes %XX in uppercase hex, one escape per byte, so a two-byte
// character becomes two escapes.
TEST(PercentEncode, KeepsUnreservedBytesAndEncodesEveryOtherByte) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {" ", "%20"},
      {"+", "%2B"},
      {"/", "%2F"},
      {"'", "%27"},
      {"AC/DC & Friends!", "AC%2FDC%20%26%20Friends%21"},
      {"\xC3\xB6", "%C3%B6"},                                  // ö
      {std::string("a\0b", 3), "a%00b"},                       // a NUL byte is data too
      {"\xFF", "%FF"},                                         // not UTF-8: still byte by byte
      {"Night/Day_Trio_(band)", "Night%2FDay_Trio_%28band%29"},
      {"Zo\xC3\xAB's_Band", "Zo%C3%AB%27s_Band"},
      {"100%", "100%25"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

// Code points in the white-space set are removed at both ends only; inner runs stay. Zero-width
// space, the byte order mark and U+180E are not white space. A malformed byte is not white space
// either and stops the trim, so " \xFF " keeps \xFF.
TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Foo  ", "Foo"},
      {"\t\n\v\f\rFoo\r\n", "Foo"},
      {"\xC2\x85" "Foo\xC2\xA0", "Foo"},                        // U+0085, U+00A0
      {"\xE1\x9A\x80" "Foo\xE3\x80\x80", "Foo"},                // U+1680, U+3000
      {"\xE2\x80\x80\xE2\x80\x8A" "Foo\xE2\x80\xA8\xE2\x80\xA9", "Foo"},  // U+2000, U+200A, U+2028, U+2029
      {"\xE2\x80\xAF" "Foo\xE2\x81\x9F", "Foo"},                // U+202F, U+205F
      {"Foo  Bar", "Foo  Bar"},
      {"\xE2\x80\x8B" "Foo", "\xE2\x80\x8B" "Foo"},             // U+200B is not white space
      {"\xEF\xBB\xBF" "Foo", "\xEF\xBB\xBF" "Foo"},             // U+FEFF neither
      {"\xE1\xA0\x8E" "Foo", "\xE1\xA0\x8E" "Foo"},             // U+180E neither
      {" \xFF ", "\xFF"},                                      // invalid bytes are kept
      {"Foo \x80", "Foo \x80"},
      {"\xA0", "\xA0"},                                        // a lone continuation byte
      {"\t\xC2\xA0\xE3\x80\x80", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(RequestAddresses, AreBuiltExactlyFromTheNameAndTitle) {
  const std::string base = "https://" + std::string(artist_meta::encyclopedia_host());
  // The search query carries the name untrimmed and percent-encoded, so "+" is sent as %2B and
  // cannot be read as a space.
  EXPECT_EQ(artist_meta::search_url("  Foo "),
            base + "/w/api.php?action=query&list=search&srsearch=%20%20Foo%20&format=json&utf8=1&limit=5");
  EXPECT_EQ(artist_meta::search_url("a+b"),
            base + "/w/api.php?action=query&list=search&srsearch=a%2Bb&format=json&utf8=1&limit=5");
  // In the summary path each U+0020 becomes "_" before encoding, so the underscores survive while
  // "/", "(" and ")" are escaped.
  EXPECT_EQ(artist_meta::summary_url("Night/Day Trio (band)"),
            base + "/api/rest_v1/page/summary/Night%2FDay_Trio_%28band%29");
  EXPECT_EQ(artist_meta::summary_url("Zo\xC3\xAB's Band"), base + "/api/rest_v1/page/summary/Zo%C3%AB%27s_Band");
  // Only U+0020 becomes "_"; a tab stays a (percent-encoded) tab.
  EXPECT_EQ(artist_meta::summary_url("A\tB"), base + "/api/rest_v1/page/summary/A%09B");
  EXPECT_EQ(artist_meta::summary_url(""), base + "/api/rest_v1/page/summary/");
}

TEST(RequestAddresses, UserAgentNamesTheContactUrl) {
  const std::string agent = artist_meta::user_agent();
  EXPECT_TRUE(agent.starts_with("KelvaneMusicPlayer/1.0 (https://")) << agent;
  EXPECT_TRUE(agent.ends_with(")")) << agent;
  // No "/" may follow the scheme's slashes, so the contact URL is a bare host.
  EXPECT_EQ(agent.find('/', std::string("KelvaneMusicPlayer/1.0 (https://").size()), std::string::npos)
      << "the contact URL has no path";
}

}  // namespace
