/*
 * Checks the scanner's text helpers against tables of inputs and expected results. The tables
 * cover compilation names, an artist taken from a title, track numbers, years and white space.
 * They also cover extensions, formats and stems, and UTF-8 checking and repair. Each case prints
 * its input when it fails, so one bad case does not hide the others.
 */
#include "scanner/text_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace scanner;

TEST(TextRules, VariousArtistsNames) {
  struct Case {
    std::string name;
    bool various;
  };
  // "VA Band" is false although "VA" is listed, so the one-space prefix rule does not reach every
  // name. A tab is not that one space, and a zero-width space does not count as white space.
  const std::vector<Case> cases = {
      // Listed names, any case, trimmed.
      {"Various Artists", true}, {"  Various Artists \t", true}, {"VARIOUS ARTISTS", true},
      {"various artist", true}, {"Various", true}, {"VA", true}, {"v/a", true}, {"V.A", true},
      {"v. a", true}, {"V.A.", true}, {"v. a.", true}, {"Compilation", true}, {"Diverse", true},
      // Equal once white space is stripped.
      {"V A", true}, {"V\u00A0A", true}, {"v / a", true}, {"v . a", true},
      // Prefixes with exactly one space.
      {"Various Artists & Friends", true}, {"v/a compilation", true}, {"various  artists", true},
      // Not compilations.
      {"Variety", false}, {"Compilations", false}, {"VA Band", false}, {"Various\tArtists", false},
      {"V\u200BA", false}, {"", false}, {"Band", false}, {"v.a.s", false}, {"variousartists", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_various_artists(c.name), c.various) << "'" << c.name << "'";
}

TEST(TextRules, ArtistFromTitle) {
  // e40 is 80 bytes. Each é is two bytes in UTF-8, so accented40 is 80 bytes in 40 characters and
  // accented41 is 82 bytes: the length limit counts bytes, not characters.
  const std::string e40(80, 'x');
  std::string accented40, accented41;
  for (int i = 0; i < 40; ++i) accented40 += "\u00e9";
  accented41 = accented40 + "\u00e9";
  struct Case {
    std::string title;
    std::optional<std::string> artist;
  };
  // Separators are tried as " - ", then an en dash, then ": ". The first kind present decides, and
  // the trimmed text before its first occurrence must be 2 to 80 bytes long, or there is no
  // artist.
  const std::vector<Case> cases = {
      {"Solo Act - Song Title", "Solo Act"},
      {"A - Song", std::nullopt},                      // one byte
      {"X \u2013 Y", std::nullopt},                    // en dash, but one byte
      {"Solo \u2013 Song", "Solo"},
      {"Intro: Part 1 - Live", "Intro: Part 1"},       // " - " is tried first
      {"Band: Song \u2013 Live", "Band: Song"},        // en dash before colon
      {"Artist: Song", "Artist"},
      {"01 - Song", "01"},
      {"  Spaced   - Song", "Spaced"},                 // trimmed
      {" - x", std::nullopt},
      {"ab:c", std::nullopt},                          // no space after the colon
      {"No separator", std::nullopt},
      {"A - Song: Live", std::nullopt},                // the first kind decides, even too short
      {e40 + " - s", e40},                             // 80 bytes
      {e40 + "x - s", std::nullopt},                   // 81 bytes
      {accented40 + " - s", accented40},               // 80 bytes in 40 characters
      {accented41 + " - s", std::nullopt},             // 82 bytes
      {"Ab - c - d", "Ab"},                            // first occurrence
  };
  for (const auto& c : cases) EXPECT_EQ(artist_from_title(c.title), c.artist) << "'" << c.title << "'";
}

TEST(TextRules, TrackNumbers) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> number;
  };
  // Only an optional single '+' followed by ASCII digits is accepted. 4294967296 is one past the
  // uint32 range and is refused rather than wrapped.
  const std::vector<Case> cases = {
      {"7", 7u}, {"+7", 7u}, {"07", 7u}, {"0000000007", 7u}, {"0", 0u}, {"4294967295", 4294967295u},
      {" 7", std::nullopt}, {"7 ", std::nullopt}, {"3/12", std::nullopt}, {"-1", std::nullopt},
      {"+", std::nullopt}, {"++7", std::nullopt}, {"", std::nullopt}, {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt}, {"7a", std::nullopt}, {"\u0667", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_track_number(c.text), c.number) << "'" << c.text << "'";
}

TEST(TextRules, Years) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> year;
  };
  // After leading white space, the first four ASCII digits give the year whatever follows: "20011"
  // gives 2001 and "\t0042" gives 42.
  const std::vector<Case> cases = {
      {"1999", 1999u}, {"1999-05-01", 1999u}, {"  2001", 2001u}, {"\u3000 2001x", 2001u},
      {"\t0042", 42u}, {"20011", 2001u}, {"99", std::nullopt}, {"abc", std::nullopt},
      {"", std::nullopt}, {"19 99", std::nullopt}, {"\uff11\uff19\uff19\uff19", std::nullopt},
      {"-1999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_year(c.text), c.year) << "'" << c.text << "'";
}

TEST(TextRules, WhiteSpace) {
  // The zero-width space is not white space and stays, while the other Unicode spaces are removed.
  EXPECT_EQ(strip_whitespace(" a\tb\u00A0c\u3000d\u2028e\u200Bf "), "abcde\u200Bf");
  EXPECT_EQ(trim_whitespace("\u2003 x y \u0085"), "x y");
  EXPECT_EQ(trim_whitespace("   "), "");
  EXPECT_EQ(trim_whitespace("\u00e9"), "\u00e9");
}

TEST(TextRules, ExtensionsFormatsAndStems) {
  struct Case {
    std::string path;
    std::string format;
    std::string stem;
  };
  // The format is the extension in upper case. It is UNKNOWN when there is no extension, when the
  // name's only dot starts the name, or when the extension is not valid UTF-8.
  const std::vector<Case> cases = {
      {"/m/SONG.MP3", "MP3", "SONG"},       {"/m/a.Wave", "WAVE", "a"},
      {"/m/01 - Song.flac", "FLAC", "01 - Song"}, {"/m/a.b.m4a", "M4A", "a.b"},
      {"/m/noext", "UNKNOWN", "noext"},     {"/m/.mp3", "UNKNOWN", ".mp3"},
      {"/m.d/file", "UNKNOWN", "file"},     {"/m/a.\xff", "UNKNOWN", "a"},
      {"rel.ogg", "OGG", "rel"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_of(c.path), c.format) << c.path;
    EXPECT_EQ(stem_of(c.path), c.stem) << c.path;
  }
  EXPECT_FALSE(extension_of("/m/.mp3").has_value());
  // A trailing dot gives an empty extension, while no dot at all gives nullopt.
  EXPECT_EQ(extension_of("/m/song.mp3."), "");
}

TEST(TextRules, Utf8Validity) {
  EXPECT_TRUE(is_valid_utf8("plain \u00e9\u4e2d\U0001F3B5"));
  for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
  // Each byte of a bad sequence becomes its own U+FFFD. The literal is split before "b" so that b
  // is not read as part of the hex escape.
  EXPECT_EQ(to_valid_utf8("a\xff\xc3\xa9\xed\xa0\x80" "b"), "a\uFFFD\u00e9\uFFFD\uFFFD\uFFFDb");
  EXPECT_EQ(to_valid_utf8("ok \u00e9"), "ok \u00e9");
}

}  // namespace
