/*
 * Tests load_cover, which takes a state and an album id as text and returns a result holding an
 * optional picture. The stored data URL is base64-decoded, and the picture's type is sniffed from
 * its bytes. An id that names no album with a picture gives an empty optional, not an error, while
 * undecodable stored text and a file that is not a database are errors.
 */
#include <gtest/gtest.h>

#include <string>

#include "commands/commands.hpp"
#include "fixture.hpp"
#include "support/base64/base64.hpp"

namespace {

using namespace std::string_literals;
using kmp::testing::Library;

// The header says jpeg for every case, so each expected type below can only come from the decoded
// bytes.
std::string data_url(const std::string& bytes) { return "data:image/jpeg;base64," + kmp::base64::encode(bytes); }

struct SniffCase {
  std::string bytes;
  const char* mime_type;
};

TEST(CommandsCover, DecodesTheStoredPictureAndSniffsItsType) {
  // Cases that only start like a known format, or carry another RIFF kind, must fall back to
  // application/octet-stream, as must empty bytes.
  const SniffCase cases[] = {
      {"\xFF\xD8\xFF\xE0\x00\x10JFIF\x00"s, "image/jpeg"},
      {"\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR"s, "image/png"},
      {"GIF89a\x01\x00"s, "image/gif"},
      {"GIF87a"s, "image/gif"},
      {"RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"BM\x36\x00\x00\x00"s, "image/bmp"},
      {"RIFF\x24\x00\x00\x00WAVEfmt "s, "application/octet-stream"},
      {"\xFF\xD8"s, "application/octet-stream"},
      {"<svg/>"s, "application/octet-stream"},
      {""s, "application/octet-stream"},
  };
  Library library;
  const std::int64_t artist = library.artist("A");
  for (const SniffCase& c : cases) {
    // A distinct title per case, taken from its index, so get_or_create_album makes a new row
    // instead of returning the first album.
    const std::int64_t album = library.album("Album " + std::to_string(&c - cases), artist, std::nullopt,
                                             data_url(c.bytes));
    auto cover = commands::load_cover(library.state(), std::to_string(album));
    ASSERT_TRUE(cover.ok()) << cover.error();
    ASSERT_TRUE(cover->has_value()) << c.mime_type;
    EXPECT_EQ((*cover)->mime_type, c.mime_type);
    // Bytes must round-trip exactly, including embedded zero bytes and the empty case.
    EXPECT_EQ((*cover)->bytes, c.bytes);
  }
}

TEST(CommandsCover, AlbumsWithoutAPictureAndAddressesThatNameNone) {
  Library library;
  const std::int64_t bare = library.album("Bare", std::nullopt);
  // The bare album must be row 1 so that "1" names an album with no picture.
  ASSERT_EQ(bare, 1);
  // Apart from "1", each id names no row or is not read as a plain decimal id (signs, spaces,
  // trailing text, overflow). Every one gives ok with no value.
  const char* const nothing[] = {"1", "2", "0", "-1", "", "abc", "1x", "+1", " 1", "01x", "99999999999999999999"};
  for (const char* id : nothing) {
    auto cover = commands::load_cover(library.state(), id);
    ASSERT_TRUE(cover.ok()) << id << ": " << cover.error();
    EXPECT_FALSE(cover->has_value()) << id;
  }
}

TEST(CommandsCover, BrokenStoredTextAndDatabaseFailures) {
  Library library;
  library.exec(
      "INSERT INTO albums (title, cover_art) VALUES ('a', 'data:image/jpeg;base64,@@@@'), ('b', 'not a data url'), "
      "('c', 'data:image/png;base64,iVBORw0KGgo=')");
  // Bad base64 and text that is no data URL give the same fixed error.
  EXPECT_EQ(commands::load_cover(library.state(), "1").error(), "Invalid cover data");
  EXPECT_EQ(commands::load_cover(library.state(), "2").error(), "Invalid cover data");
  auto png = commands::load_cover(library.state(), "3");
  ASSERT_TRUE(png.ok()) << png.error();
  EXPECT_EQ((*png)->mime_type, "image/png");

  kmp::testing::TempDir dir;
  // A file that is no database yields SQLite's own error text.
  kmp::testing::write_file(dir / "junk.db", std::string(4096, 'j'));
  EXPECT_EQ(commands::load_cover(commands::AppState{(dir / "junk.db").string()}, "1").error(),
            "file is not a database");
}

}  // namespace
