/*
 * Pins the pure path rules: which final extensions need conversion, the extension text itself, the
 * exact cache file names derived from path text, and how path bytes become valid UTF-8 text.
 */
#include "audio/playback_path.hpp"

#include <gtest/gtest.h>

namespace {

// Matching ignores case for aif, aiff and alac, and the final component is split off at either "/"
// or "\".
TEST(PlaybackPath, ExtensionRule) {
  struct Case {
    const char* path;
    bool converted;
  };
  const Case cases[] = {
      {"/music/a.aif", true},
      {"/music/a.aiff", true},
      {"/music/a.alac", true},
      {"/music/SONG.AIFF", true},
      {"/music/song.Aif", true},
      {"/music/song.ALAC", true},
      {"C:\\Music\\a.aif", true},
      {"relative/..aif", true},        // last dot is not the first character
      {"/music/song.aifc", false},
      {"/music/song.aif.mp3", false},
      {"/music/song.aiff ", false},      // nothing is trimmed
      {"/music/.aif", false},            // a leading dot starts no extension
      {"/music/a.", false},
      {"a.", false},
      {"", false},
      {"/music/a.aif/", false},          // the final component is empty
      {"/music.aif/song", false},        // only the final component counts
      {"C:\\x.aif\\song", false},
      {"/music/..", false},
      {"/music/song.mp3", false},
      {"/music/song.aiff\xC3\xA9", false},
  };
  // The quotes make trailing spaces visible in failure output.
  for (const Case& c : cases) EXPECT_EQ(audio::needs_conversion(c.path), c.converted) << '"' << c.path << '"';
}

TEST(PlaybackPath, ExtensionText) {
  EXPECT_EQ(audio::extension_of("/a/b.AiF"), "AiF");
  EXPECT_EQ(audio::extension_of("a."), "");
  EXPECT_EQ(audio::extension_of("x/..aif"), "aif");
  // extension_of returns no value when there is no dot or the only dot leads the name. It returns
  // an empty string when the name ends in a dot.
  EXPECT_FALSE(audio::extension_of(".aif"));
  EXPECT_FALSE(audio::extension_of("a/b"));
  EXPECT_FALSE(audio::extension_of(".."));
}

// The names are fixed strings, so any change in how they are derived shows up here. Note that the
// hex is not zero-padded, so names vary in length.
TEST(PlaybackPath, CacheFileNames) {
  struct Case {
    std::string path;
    const char* name;
  };
  const Case cases[] = {
      {"/music/a.aif", "d0d139516e443a24.wav"},
      {"/music/A.aif", "137fa5c83f73c2cf.wav"},
      {"C:\\Music\\a.aif", "918332e8c6810efc.wav"},
      {"c:\\music\\a.aif", "9df7b69259b44ae1.wav"},
      {"/x.aiff", "6a9fcf66b6938a64.wav"},  // with the 0xFF byte exactly one block
      {"/music/\xC3\xA9.alac", "b646983adfe828d8.wav"},
      {"/home/user/Music/Album/01 - Song.aiff", "f084cc55040d07c.wav"},  // top four bits zero
      {"/music/t1259.aif", "b80bad644875c.wav"},                          // twelve zero bits
      {"", "30406ea523c53def.wav"},
  };
  for (const Case& c : cases) EXPECT_EQ(audio::cache_file_name(c.path), c.name) << c.path;
}

// Each invalid byte becomes U+FFFD (EF BF BD). A truncated sequence yields a single mark, while
// the three surrogate bytes yield one mark each.
TEST(PlaybackPath, PathTextReplacesInvalidUtf8) {
  EXPECT_EQ(audio::path_to_text("/tmp/caf\xC3\xA9/a.wav"), "/tmp/caf\xC3\xA9/a.wav");
  EXPECT_EQ(audio::path_to_text("/tmp/\xE9t\xE9/a"), "/tmp/\xEF\xBF\xBDt\xEF\xBF\xBD/a");
  EXPECT_EQ(audio::path_to_text("/\xF0\x9F\x8E/x"), "/\xEF\xBF\xBD/x");        // cut-off sequence: one mark
  EXPECT_EQ(audio::path_to_text("/\xED\xA0\x80"), "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

}  // namespace
