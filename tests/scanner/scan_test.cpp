// Whole folder scans through the commands that run them, on a real database.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "byte_fixtures.hpp"
#include "commands/commands.hpp"
#include "db/db.hpp"
#include "fixtures.hpp"
#include "scanner/scanner.hpp"
#include "scanner/walk.hpp"
#include "support/base64/base64.hpp"
#include "support/testing.hpp"

namespace {

namespace fs = std::filesystem;
using kmp::testing::read_file;
using kmp::testing::TempDir;
using scanner_test::make_tone;

// Turns key/value pairs into ffmpeg "-metadata key=value" argument pairs.
std::vector<std::string> tags(std::initializer_list<std::pair<const char*, const char*>> items) {
  std::vector<std::string> out;
  for (const auto& [key, value] : items) out.insert(out.end(), {"-metadata", std::string(key) + "=" + value});
  return out;
}

// Takes the first list by value, so both argument lists can be joined without touching the
// caller's copies.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A small library: an album whose tracks bring covers unevenly, a compilation,
// untagged and oddly tagged files, and a file that is not audio.
void make_library(const fs::path& dir) {
  using kmp::testing::ffmpeg;
  const auto pics = scanner_test::format_fixtures();
  const auto red = pics / "red.png", blue = pics / "blue.png";
  fs::create_directories(dir / "one");
  fs::create_directories(dir / "comp");
  fs::create_directories(dir / "loose");
  const auto album_one = tags({{"album", "Album One"}, {"album_artist", "Band"}});
  // The MP3 carries no picture, so its album's cover must come from another track. Its artist
  // "Band feat. Guest" is later replaced by the album artist "Band".
  make_tone(dir / "one" / "01.mp3",
            plus(plus({"-c:a", "libmp3lame", "-id3v2_version", "3"}, album_one),
                 tags({{"title", "First"}, {"artist", "Band feat. Guest"}, {"track", "1"}, {"date", "2001"}})));
  // The FLAC embeds red.png and the M4A embeds blue.png, so which one becomes the album's cover
  // shows which track was written first.
  make_tone(dir / "one" / "02.flac",
            plus(plus({"-c:a", "flac", "-metadata:s:v", "comment=Cover (front)"}, album_one),
                 tags({{"title", "Second"}, {"track", "2"}, {"date", "2005"}})),
            {red});
  make_tone(dir / "one" / "03.m4a",
            plus(plus({"-c:a", "aac"}, album_one), tags({{"title", "Third"}, {"track", "3"}, {"date", "2009"}})),
            {blue});
  const auto comp = tags({{"album", "Comp"}, {"album_artist", "Various Artists"}});
  make_tone(dir / "comp" / "a.ogg",
            plus(plus({"-c:a", "libvorbis"}, comp), tags({{"title", "Song A"}, {"artist", "Solo Act"}})));
  // The Opus track has no artist tag, so its artist must come from the title prefix "Other Act".
  make_tone(dir / "comp" / "b.opus", plus(plus({"-c:a", "libopus"}, comp), tags({{"title", "Other Act - Song B"}})));
  make_tone(dir / "comp" / "c.aif",
            plus(plus({"-c:a", "pcm_s16be", "-write_id3v2", "1"}, comp), tags({{"title", "Intro: Part 1 - Live"}})));
  // The metadata is stripped, so this file tests the fallbacks from the file stem and to
  // "Unknown".
  make_tone(dir / "loose" / "01 - Song.wav", {"-c:a", "pcm_s16le", "-map_metadata", "-1", "-fflags", "+bitexact"});
  using namespace scanner_test;
  // The album artist frame is present but empty. This gives the artist "" and a second "Unknown
  // Album" that is distinct from the untagged one.
  kmp::testing::write_file(dir / "loose" / "empty.mp3",
                           id3v2_tag({id3_text("TIT2", "E"), id3_text("TPE2", "")}) + mp3_frames());
  // This file fails to read and is not counted, which makes nine files yield eight tracks.
  kmp::testing::write_file(dir / "loose" / "junk.mp3", "not audio at all\n");
}

// The library is built once and shared between tests. Tests that delete files must work on
// copy_library instead.
fs::path library_fixture() { return kmp::testing::shared_fixture_dir("scanner-library", 1, make_library); }

// Unwraps a query result; the list is returned by value so that a range-for
// over it does not outlive the result.
template <typename T>
T must(kmp::Result<T> result) {
  // On failure the test records the error and carries on with an empty list, so the comparisons
  // that follow fail visibly instead of crashing.
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
  return result.ok() ? std::move(result).value() : T{};
}

class ScanTest : public ::testing::Test {
 protected:
  // Each test gets a fresh, initialised database in its own temporary directory. The real
  // scan_folder is wired into the services so that commands run actual scans.
  void SetUp() override {
    db_path_ = (tmp_ / "music_library.db").string();
    ASSERT_TRUE(db::init_database(db_path_).ok());
    state_.db_path = db_path_;
    services_.scan_folder = scanner::scan_folder;
  }

  // The command delivers its reply through a callback. A command that never replies leaves the
  // optional empty, which fails the test and returns a default Reply.
  commands::Reply call(const std::string& name, const std::string& args_json) {
    std::optional<commands::Reply> reply;
    commands::dispatch_command(&state_, services_, name, args_json, [&](commands::Reply r) { reply = std::move(r); });
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(commands::Reply{});
  }

  // The reply text of add_watched_folder is the number of tracks scanned, as a decimal string.
  std::string add_folder(const fs::path& path) {
    const auto reply = call("add_watched_folder", "{\"path\":\"" + path.string() + "\"}");
    EXPECT_TRUE(reply.ok) << reply.text;
    return reply.text;
  }

  db::Connection connect() {
    auto conn = db::open_connection(db_path_);
    EXPECT_TRUE(conn.ok());
    return std::move(conn).value();
  }

  // Copies the library so that files can be deleted.
  fs::path copy_library() {
    const auto dest = tmp_ / "library";
    fs::copy(library_fixture(), dest, fs::copy_options::recursive);
    return dest;
  }

  TempDir tmp_;
  std::string db_path_;
  commands::AppState state_;
  commands::Services services_;
};

// The expected data URL is built from the picture file's raw bytes, so the cover must be stored
// unchanged.
std::string cover_url(const fs::path& picture) {
  return "data:image/jpeg;base64," + kmp::base64::encode(read_file(picture));
}

TEST_F(ScanTest, FillsTheLibraryWithFallbacksAndTheVariousArtistsRule) {
  const auto root = library_fixture();
  EXPECT_EQ(add_folder(root), "8");
  auto conn = connect();

  std::map<std::string, db::Track> tracks;
  // Tracks are keyed by title, which works because every title in the library is unique.
  for (auto& t : must(db::get_tracks(conn, std::nullopt, std::nullopt))) tracks[t.title] = t;
  ASSERT_EQ(tracks.size(), 8u);
  struct Expect {
    std::string title, artist, album, format;
    std::optional<std::int64_t> number, rate, bits;
  };
  // A bit depth is expected only from the FLAC and PCM files. The MP3, M4A, OGG and Opus files
  // report none.
  const std::vector<Expect> expected = {
      {"First", "Band", "Album One", "MP3", 1, 44100, std::nullopt},
      {"Second", "Band", "Album One", "FLAC", 2, 44100, 16},
      {"Third", "Band", "Album One", "M4A", 3, 44100, std::nullopt},
      {"Song A", "Solo Act", "Comp", "OGG", std::nullopt, 44100, std::nullopt},
      {"Other Act - Song B", "Other Act", "Comp", "OPUS", std::nullopt, 48000, std::nullopt},
      {"Intro: Part 1 - Live", "Intro: Part 1", "Comp", "AIF", std::nullopt, 44100, 16},
      {"01 - Song", "Unknown Artist", "Unknown Album", "WAV", std::nullopt, 44100, 16},
      {"E", "", "Unknown Album", "MP3", std::nullopt, 44100, std::nullopt},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.title);
    ASSERT_TRUE(tracks.count(e.title));
    const auto& t = tracks[e.title];
    EXPECT_EQ(t.artist_name, e.artist);
    EXPECT_EQ(t.album_title, e.album);
    EXPECT_EQ(t.format, e.format);
    EXPECT_EQ(t.track_number, e.number);
    EXPECT_EQ(t.sample_rate, e.rate);
    EXPECT_EQ(t.bit_depth, e.bits);
    EXPECT_GT(t.duration_secs, 0.9);
  }
  EXPECT_EQ(tracks["01 - Song"].file_path, (root / "loose" / "01 - Song.wav").string());

  // The album's year comes from its first track written, its cover from the
  // first one that brings a picture; the walk's order decides which is first.
  const auto order = scanner::collect_audio_files(root.string());
  std::vector<std::string> album_one;
  for (const auto& p : order) {
    if (p.find("/one/") != std::string::npos) album_one.push_back(fs::path(p).filename().string());
  }
  ASSERT_EQ(album_one.size(), 3u);
  const std::map<std::string, std::optional<std::int64_t>> years = {{"01.mp3", 2001}, {"02.flac", 2005}, {"03.m4a", 2009}};
  // 01.mp3 brings no picture, so the first other album file in walk order provides the cover.
  const std::string first_cover = *std::find_if(album_one.begin(), album_one.end(), [](auto& n) { return n != "01.mp3"; });
  const auto pictures = scanner_test::format_fixtures();

  std::map<std::pair<std::string, std::string>, db::Album> albums;
  for (auto& a : must(db::get_albums(conn, std::nullopt))) albums[{a.title, a.artist_name.value_or("<none>")}] = a;
  // There are four albums: Album One by Band, Comp by Various Artists, and "Unknown Album" under
  // both "Unknown Artist" and the empty artist.
  ASSERT_EQ(albums.size(), 4u);
  const auto& one = albums[{"Album One", "Band"}];
  EXPECT_EQ(one.year, years.at(album_one.front()));
  EXPECT_EQ(one.track_count, 3);
  EXPECT_EQ(must(db::get_album_cover(conn, one.id)),
            cover_url(pictures / (first_cover == "02.flac" ? "red.png" : "blue.png")));
  const std::pair<std::string, std::string> comp{"Comp", "Various Artists"};
  const std::pair<std::string, std::string> unknown{"Unknown Album", "Unknown Artist"};
  ASSERT_TRUE(albums.count(comp));
  EXPECT_EQ(albums[comp].track_count, 3);
  EXPECT_FALSE(albums[comp].has_cover);
  ASSERT_TRUE(albums.count(unknown));
  EXPECT_EQ(albums[unknown].year, std::nullopt);
  EXPECT_FALSE(albums[unknown].has_cover);
  EXPECT_TRUE(albums.count(std::pair<std::string, std::string>{"Unknown Album", ""}));

  std::vector<std::string> artist_names;
  for (auto& a : must(db::get_artists(conn))) artist_names.push_back(a.name);
  std::sort(artist_names.begin(), artist_names.end());
  // "Various Artists" is listed because it is an album artist. "Guest" is not listed, since the
  // featured name is dropped with its track artist.
  EXPECT_EQ(artist_names, (std::vector<std::string>{"", "Band", "Intro: Part 1", "Other Act", "Solo Act",
                                                    "Unknown Artist", "Various Artists"}));
}

// Adding the three files one at a time fixes the write order to 01, 02, 03. The year 2001 comes
// from the first file. 01.mp3 has no picture, so red.png from the second file becomes the cover,
// and blue.png from the third does not replace it.
TEST_F(ScanTest, ALaterPictureBecomesTheCoverAndTheFirstYearStays) {
  const auto root = library_fixture();
  EXPECT_EQ(add_folder(root / "one" / "01.mp3"), "1");
  EXPECT_EQ(add_folder(root / "one" / "02.flac"), "1");
  EXPECT_EQ(add_folder(root / "one" / "03.m4a"), "1");
  auto conn = connect();
  const auto albums = must(db::get_albums(conn, std::nullopt));
  ASSERT_EQ(albums.size(), 1u);
  EXPECT_EQ(albums[0].year, 2001);
  EXPECT_EQ(must(db::get_album_cover(conn, albums[0].id)), cover_url(scanner_test::format_fixtures() / "red.png"));
}

TEST_F(ScanTest, RescanKeepsAlbumAndArtistIdsAndCleansUpAfterDeletes) {
  const auto root = copy_library();
  EXPECT_EQ(add_folder(root), "8");
  auto conn = connect();
  const auto albums_before = must(db::get_albums(conn, std::nullopt));
  const auto artists_before = must(db::get_artists(conn));
  const auto tracks_before = must(db::get_tracks(conn, std::nullopt, std::nullopt));

  const auto rescan = call("scan_library", "{}");
  ASSERT_TRUE(rescan.ok) << rescan.text;
  EXPECT_EQ(rescan.text, "8");
  const auto albums_after = must(db::get_albums(conn, std::nullopt));
  const auto artists_after = must(db::get_artists(conn));
  const auto tracks_after = must(db::get_tracks(conn, std::nullopt, std::nullopt));
  ASSERT_EQ(albums_after.size(), albums_before.size());
  // Albums and artists are compared by position, which relies on the queries returning rows in the
  // same order before and after a rescan.
  for (std::size_t i = 0; i < albums_before.size(); ++i) EXPECT_EQ(albums_after[i].id, albums_before[i].id);
  ASSERT_EQ(artists_after.size(), artists_before.size());
  for (std::size_t i = 0; i < artists_before.size(); ++i) EXPECT_EQ(artists_after[i].id, artists_before[i].id);
  ASSERT_EQ(tracks_after.size(), tracks_before.size());
  for (const auto& before : tracks_before) {
    for (const auto& after : tracks_after) {
      if (after.file_path == before.file_path) {
        // On rescan, albums and artists keep their ids, but every track row is rewritten with a
        // new id.
        EXPECT_NE(after.id, before.id) << before.file_path;
      }
    }
  }

  // The whole compilation goes, and with it its album and the artists only it named.
  fs::remove_all(root / "comp");
  fs::remove(root / "one" / "01.mp3");
  // Four tracks remain after the deletes: 02.flac, 03.m4a, the WAV and empty.mp3. The reply counts
  // only those.
  EXPECT_EQ(call("scan_library", "{}").text, "4");
  std::vector<std::string> titles;
  for (auto& t : must(db::get_tracks(conn, std::nullopt, std::nullopt))) titles.push_back(t.title);
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"01 - Song", "E", "Second", "Third"}));
  std::vector<std::string> albums;
  for (auto& a : must(db::get_albums(conn, std::nullopt))) albums.push_back(a.title);
  std::sort(albums.begin(), albums.end());
  EXPECT_EQ(albums, (std::vector<std::string>{"Album One", "Unknown Album", "Unknown Album"}));
  std::vector<std::string> artists;
  for (auto& a : must(db::get_artists(conn))) artists.push_back(a.name);
  std::sort(artists.begin(), artists.end());
  EXPECT_EQ(artists, (std::vector<std::string>{"", "Band", "Unknown Artist"}));
}

TEST(ScanFolder, OpensNoDatabaseWithoutAudioFiles) {
  TempDir tmp;
  const auto db_path = (tmp / "lib.db").string();
  const commands::AppState state{db_path};
  // An empty path, a missing folder and an empty folder all return 0 without creating the database
  // file.
  for (const std::string& folder : {std::string(), (tmp / "missing").string(), tmp.path().string()}) {
    auto count = scanner::scan_folder(state, folder);
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(count.value(), 0u);
  }
  EXPECT_FALSE(fs::exists(db_path));

  // Files that all fail to read: the database is still opened (here: created)
  // and set to WAL, which the header's two version bytes show; nothing is counted.
  kmp::testing::write_file(tmp / "bad.mp3", "text");
  kmp::testing::write_file(tmp / "bad.flac", "text");
  auto count = scanner::scan_folder(state, tmp.path().string());
  ASSERT_TRUE(count.ok()) << count.error();
  EXPECT_EQ(count.value(), 0u);
  const std::string header = read_file(db_path);
  ASSERT_GE(header.size(), 20u);
  EXPECT_EQ(header.substr(18, 2), std::string("\x02\x02"));
}

TEST(ScanFolder, FailsWhenTheDatabaseCannotBeOpened) {
  TempDir tmp;
  kmp::testing::write_file(tmp / "a.mp3", scanner_test::mp3_frames());
  // The parent directories do not exist, so opening the database fails even though the folder
  // holds a readable MP3.
  const commands::AppState state{(tmp / "no" / "such" / "dir" / "lib.db").string()};
  auto count = scanner::scan_folder(state, tmp.path().string());
  ASSERT_FALSE(count.ok());
  EXPECT_FALSE(count.error().empty());
}

}  // namespace
