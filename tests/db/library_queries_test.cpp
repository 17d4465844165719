// The library's read operations over a small hand-built library.

#include <sqlite3.h>

#include <functional>
#include <string>

#include "db_fixture.hpp"

namespace {

using dbtest::run_sql;
using dbtest::ids_of;
using dbtest::take;
using Ids = std::vector<std::int64_t>;

// Artists: Alpha owns three albums and has tracks on a compilation; beta owns
// an album without tracks; Gamma only has tracks, on a compilation, on an album
// without artist and on Zed's album; Lonely has nothing; Émile sorts after z.
constexpr const char* kLibrary = R"sql(
INSERT INTO artists (id, name) VALUES
  (1, 'Alpha'), (2, 'beta'), (3, 'Gamma'), (4, 'Various Artists'), (5, 'Zed'), (6, 'Émile'), (7, 'Lonely');
INSERT INTO albums (id, title, artist_id, year, cover_art) VALUES
  (1, 'Second Light', 1, 1999, 'data:image/jpeg;base64,AAAA'),
  (2, 'first steps', 1, 1987, NULL),
  (3, 'Bonus', 1, NULL, NULL),
  (4, 'Empty', 2, 2001, NULL),
  (5, 'Mixtape', 4, 2005, 'data:image/jpeg;base64,BBBB'),
  (6, 'Loose', NULL, NULL, NULL),
  (7, 'Zed Sessions', 5, 2010, NULL);
INSERT INTO tracks (id, title, album_id, artist_id, track_number, duration_secs, file_path, format, sample_rate, bit_depth) VALUES
  (1, 'Intro', 1, 1, 1, 60.5, '/m/1.flac', 'FLAC', 44100, 16),
  (2, 'Outro', 1, 1, 2, 100.25, '/m/2.flac', 'FLAC', 44100, 16),
  (3, 'Hidden', 1, 1, NULL, 10.0, '/m/3.flac', 'FLAC', 44100, 16),
  (4, 'Dawn', 2, 1, 1, 200.0, '/m/4.mp3', 'MP3', 48000, NULL),
  (5, 'dusk', 2, 1, 1, 150.0, '/m/5.mp3', 'MP3', 48000, NULL),
  (6, 'Extra', 3, 1, 1, 30.0, '/m/6.mp3', 'MP3', NULL, NULL),
  (7, 'Mix A', 5, 1, 1, 61.0, '/m/7.ogg', 'OGG', NULL, NULL),
  (8, 'Mix G', 5, 3, 2, 62.0, '/m/8.ogg', 'OGG', NULL, NULL),
  (9, 'Drift', 6, 3, 1, 70.0, '/m/9.wav', 'WAV', NULL, NULL),
  (10, 'Zed Jam', 7, 3, 1, 80.0, '/m/10.wav', 'WAV', NULL, NULL),
  (11, 'Orphan', NULL, NULL, NULL, 5.0, '/m/11.wav', NULL, NULL, NULL),
  (12, 'Élan', NULL, 6, 1, 20.0, '/m/12.wav', 'WAV', NULL, NULL),
  (13, 'Bid', 6, 3, 2, 7.0, '/m/13.wav', 'WAV', NULL, NULL);
)sql";

// Loads kLibrary with fixed ids on top of the fixture's empty schema, so every expected id list
// below refers to those rows.
class db_queries : public dbtest::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    run_sql(conn, kLibrary);
  }
};

// Each query runs while the case array is built; the loop then checks the results under each
// case's name.
TEST_F(db_queries, ListsComeInTheirOrder) {
  struct Case {
    const char* name;
    kmp::Result<Ids> ids;
    Ids expected;
  };
  // These adapters reduce a list of records to its ids and pass any query error through unchanged.
  auto album_ids = [](kmp::Result<std::vector<db::Album>> r) -> kmp::Result<Ids> {
    if (!r) return kmp::make_error(r.error());
    return ids_of(*r);
  };
  auto track_ids = [](kmp::Result<std::vector<db::Track>> r) -> kmp::Result<Ids> {
    if (!r) return kmp::make_error(r.error());
    return ids_of(*r);
  };
  auto artist_ids = [](kmp::Result<std::vector<db::Artist>> r) -> kmp::Result<Ids> {
    if (!r) return kmp::make_error(r.error());
    return ids_of(*r);
  };
  // Worked orders: all album titles case folded give Bonus, Empty, first steps, Loose, Mixtape,
  // Second Light, Zed Sessions. Artist 3's albums, newest first, are Zed Sessions 2010, Mixtape
  // 2005, then Loose with no year. All tracks go by artist name with no artist first (Orphan),
  // then album title, then number: Alpha's Bonus 6, first steps 4 and 5, Mixtape 7, Second Light
  // 3, 1, 2, then Gamma's, then Émile's 12.
  Case cases[] = {
      {"all albums by title, ASCII case folded", album_ids(db::get_albums(conn, std::nullopt)), {3, 4, 2, 6, 5, 1, 7}},
      {"albums of an artist, newest first, no year last", album_ids(db::get_albums(conn, 1)), {1, 2, 3}},
      {"albums of a track-only artist", album_ids(db::get_albums(conn, 3)), {}},
      {"albums for an artist include compilations", album_ids(db::get_albums_for_artist(conn, 1)), {5, 1, 2, 3}},
      {"albums for a track-only artist", album_ids(db::get_albums_for_artist(conn, 3)), {7, 5, 6}},
      {"albums for an unknown artist", album_ids(db::get_albums_for_artist(conn, 99)), {}},
      {"album tracks, no number first", track_ids(db::get_tracks(conn, 1, std::nullopt)), {3, 1, 2}},
      {"album tracks, same number by title", track_ids(db::get_album_tracks(conn, 2)), {4, 5}},
      {"album id wins over artist id", track_ids(db::get_tracks(conn, 2, 3)), {4, 5}},
      {"tracks of an artist by album title", track_ids(db::get_tracks(conn, std::nullopt, 3)), {9, 13, 8, 10}},
      {"all tracks, no artist first", track_ids(db::get_tracks(conn, std::nullopt, std::nullopt)),
       {11, 6, 4, 5, 7, 3, 1, 2, 9, 13, 8, 10, 12}},
      {"artists by name, non-ASCII after z", artist_ids(db::get_artists(conn)), {1, 2, 3, 7, 4, 5, 6}},
      {"search folds ASCII letters", track_ids(db::search_tracks(conn, "INTRO")), {1}},
      {"search does not fold accented letters", track_ids(db::search_tracks(conn, "élan")), {}},
      {"search finds the exact accented form", track_ids(db::search_tracks(conn, "Élan")), {12}},
      {"search underscore matches one character", track_ids(db::search_tracks(conn, "B_d")), {13}},
      {"search by artist name", track_ids(db::search_tracks(conn, "gamma")), {9, 13, 8, 10}},
      {"search by title and album title", track_ids(db::search_tracks(conn, "mix")), {7, 8}},
      {"search is not trimmed", track_ids(db::search_tracks(conn, "Jam ")), {}},
  };
  // Search matches titles, album titles and artist names with LIKE: 'mix' finds Mix A and Mix G,
  // 'B_d' finds Bid through the one-character wildcard, and 'Jam ' misses Zed Jam because the
  // trailing space is kept.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.ids.ok()) << c.ids.error();
    EXPECT_EQ(c.ids.value(), c.expected);
  }
}

TEST_F(db_queries, AlbumRecordsCountAllTheirTracks) {
  auto empty = take(db::get_album_by_id(conn, 4));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->title, "Empty");
  EXPECT_EQ(empty->artist_id, 2);
  EXPECT_EQ(empty->artist_name, "beta");
  EXPECT_EQ(empty->year, 2001);
  EXPECT_FALSE(empty->has_cover);
  EXPECT_EQ(empty->track_count, 0);
  EXPECT_EQ(empty->duration_secs, 0.0);

  auto full = take(db::get_album_by_id(conn, 1));
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->has_cover);
  EXPECT_EQ(full->track_count, 3);
  // 60.5 + 100.25 + 10.0 over Intro, Outro and Hidden.
  EXPECT_DOUBLE_EQ(full->duration_secs, 170.75);

  auto loose = take(db::get_album_by_id(conn, 6));
  ASSERT_TRUE(loose);
  // Album 6 has no artist and no year, so those optionals are empty.
  EXPECT_FALSE(loose->artist_id);
  EXPECT_FALSE(loose->artist_name);
  EXPECT_FALSE(loose->year);

  // A compilation listed for one of its track artists still counts every track.
  auto for_gamma = take(db::get_albums_for_artist(conn, 3));
  ASSERT_EQ(for_gamma.size(), 3u);
  // Index 1 because artist 3's albums come as Zed Sessions, Mixtape, Loose.
  EXPECT_EQ(for_gamma[1].title, "Mixtape");
  // Both Mixtape tracks count, Alpha's Mix A as well as Gamma's: 61.0 + 62.0 = 123.0.
  EXPECT_EQ(for_gamma[1].track_count, 2);
  EXPECT_DOUBLE_EQ(for_gamma[1].duration_secs, 123.0);
  EXPECT_TRUE(for_gamma[1].has_cover);

  // An unknown id gives an empty optional, not an error.
  EXPECT_FALSE(take(db::get_album_by_id(conn, 999)));
}

TEST_F(db_queries, TrackRecordsTakeAlbumAndArtistFromTheirJoins) {
  auto album = take(db::get_album_tracks(conn, 1));
  ASSERT_EQ(album.size(), 3u);
  // Intro is second because Hidden, with no track number, sorts ahead of it.
  const db::Track& intro = album[1];
  EXPECT_EQ(intro.id, 1);
  EXPECT_EQ(intro.title, "Intro");
  EXPECT_EQ(intro.album_id, 1);
  EXPECT_EQ(intro.album_title, "Second Light");
  EXPECT_EQ(intro.artist_id, 1);
  EXPECT_EQ(intro.artist_name, "Alpha");
  EXPECT_EQ(intro.track_number, 1);
  EXPECT_EQ(intro.duration_secs, 60.5);
  EXPECT_EQ(intro.file_path, "/m/1.flac");
  EXPECT_EQ(intro.format, "FLAC");
  EXPECT_EQ(intro.sample_rate, 44100);
  EXPECT_EQ(intro.bit_depth, 16);
  // has_cover comes from the album the track belongs to.
  EXPECT_TRUE(intro.has_cover);

  auto all = take(db::get_tracks(conn, std::nullopt, std::nullopt));
  // Orphan has no artist, so it sorts first in the full list, and every joined field is empty.
  const db::Track& orphan = all.front();
  EXPECT_EQ(orphan.id, 11);
  EXPECT_FALSE(orphan.album_id);
  EXPECT_FALSE(orphan.album_title);
  EXPECT_FALSE(orphan.artist_id);
  EXPECT_FALSE(orphan.artist_name);
  EXPECT_FALSE(orphan.track_number);
  EXPECT_FALSE(orphan.format);
  EXPECT_FALSE(orphan.has_cover);
  // The last row is Élan, whose artist sorts after z and which has no album.
  EXPECT_EQ(all.back().artist_name, "Émile");
  EXPECT_FALSE(all.back().album_title);
}

// Album counts are albums the artist owns and track counts are tracks credited to it: Alpha owns 3
// and is credited on 7, including Mix A on another artist's album, while Various Artists owns
// Mixtape with 0 tracks and Gamma is the reverse.
TEST_F(db_queries, ArtistCountsAreDistinctAlbumsAndTracks) {
  struct Expected {
    std::int64_t id;
    const char* name;
    std::int64_t albums, tracks;
  };
  const Expected expected[] = {{1, "Alpha", 3, 7}, {2, "beta", 1, 0}, {3, "Gamma", 0, 4}, {7, "Lonely", 0, 0},
                               {4, "Various Artists", 1, 0}, {5, "Zed", 1, 0}, {6, "Émile", 0, 1}};
  auto artists = take(db::get_artists(conn));
  ASSERT_EQ(artists.size(), std::size(expected));
  for (std::size_t i = 0; i < artists.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(artists[i].id, expected[i].id);
    EXPECT_EQ(artists[i].name, expected[i].name);
    EXPECT_EQ(artists[i].album_count, expected[i].albums);
    EXPECT_EQ(artists[i].track_count, expected[i].tracks);
    // The single-artist read has to agree with the list's counts.
    auto single = take(db::get_artist_by_id(conn, expected[i].id));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->album_count, expected[i].albums);
    EXPECT_EQ(single->track_count, expected[i].tracks);
  }
  EXPECT_FALSE(take(db::get_artist_by_id(conn, 999)));
}

// Cover text comes only from this call; an album without a cover and an unknown album both give
// nullopt.
TEST_F(db_queries, AlbumCoverIsServedOneAlbumAtATime) {
  EXPECT_EQ(take(db::get_album_cover(conn, 1)), "data:image/jpeg;base64,AAAA");
  EXPECT_EQ(take(db::get_album_cover(conn, 2)), std::nullopt);
  EXPECT_EQ(take(db::get_album_cover(conn, 999)), std::nullopt);
}

// Whether an album has a cover must come from the row's header alone: loading
// each cover's text for every album and track row made the full lists read the
// whole cover store (seconds for a large library).
TEST(db_cover_flag, ListsDoNotReadTheCoverText) {
  kmp::testing::TempDir dir;
  const std::string path = (dir / "covers.db").string();
  dbtest::ok(db::init_database(path));
  // The cover is 23 bytes of prefix plus 2 << 20 = 2,097,152 letters, so it spans hundreds of
  // database pages.
  const std::string cover = "data:image/jpeg;base64," + std::string(2 << 20, 'A');
  {
    auto conn = take(db::open_connection(path));
    std::int64_t artist = take(db::get_or_create_artist(conn, "Band"));
    std::int64_t album = take(db::get_or_create_album(conn, "Record", artist, 2000, cover));
    // A bare second album makes the album lists show one false and one true flag.
    take(db::get_or_create_album(conn, "Bare", artist, 2001, std::nullopt));
    for (int i = 1; i <= 20; ++i) {
      dbtest::ok(db::insert_track(conn, {.title = "Song " + std::to_string(i), .album_id = album,
                                         .artist_id = artist, .track_number = i,
                                         .file_path = "/m/" + std::to_string(i) + ".flac"}));
    }
  }
  // 2,097,175 / 4096 = 512, giving a limit of 51 page misses per case.
  const int cover_pages = static_cast<int>(cover.size() / 4096);
  struct Case {
    const char* name;
    std::function<std::vector<bool>(db::Connection&)> flags;
    std::vector<bool> expected;
  };
  auto album_flags = [](const std::vector<db::Album>& albums) {
    std::vector<bool> flags;
    for (const auto& a : albums) flags.push_back(a.has_cover);
    return flags;
  };
  auto track_flags = [](const std::vector<db::Track>& tracks) {
    std::vector<bool> flags;
    for (const auto& t : tracks) flags.push_back(t.has_cover);
    return flags;
  };
  // 'Song 1' matches Song 1 and Song 10 to 19, eleven tracks, all on the album with the cover.
  const Case cases[] = {
      {"all albums", [&](auto& c) { return album_flags(take(db::get_albums(c, std::nullopt))); }, {false, true}},
      {"albums of an artist", [&](auto& c) { return album_flags(take(db::get_albums(c, 1))); }, {false, true}},
      {"albums for an artist", [&](auto& c) { return album_flags(take(db::get_albums_for_artist(c, 1))); },
       {false, true}},
      {"one album", [&](auto& c) { return album_flags({*take(db::get_album_by_id(c, 1))}); }, {true}},
      {"all tracks", [&](auto& c) { return track_flags(take(db::get_tracks(c, std::nullopt, std::nullopt))); },
       std::vector<bool>(20, true)},
      {"album tracks", [&](auto& c) { return track_flags(take(db::get_tracks(c, 1, std::nullopt))); },
       std::vector<bool>(20, true)},
      {"search", [&](auto& c) { return track_flags(take(db::search_tracks(c, "Song 1"))); },
       std::vector<bool>(11, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = take(db::open_connection(path));  // a cold page cache
    EXPECT_EQ(c.flags(conn), c.expected);
    // CACHE_MISS counts pages this connection read from the file since it opened; the final 0
    // leaves the counter unreset.
    int misses = 0, highwater = 0;
    ASSERT_EQ(sqlite3_db_status(conn.get(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &highwater, 0), SQLITE_OK);
    EXPECT_LT(misses, cover_pages / 10) << "pages read from the file";
  }
}

TEST_F(db_queries, TooLongSearchPatternFailsOnlyWhenARowIsCompared) {
  // The pattern is the query with a percent sign on each side; 50,000 bytes pass.
  EXPECT_TRUE(take(db::search_tracks(conn, std::string(49998, 'x'))).empty());
  // 49,999 bytes plus the two percent signs is 50,001, one over the limit.
  auto too_long = db::search_tracks(conn, std::string(49999, 'x'));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), "LIKE or GLOB pattern too complex");

  // With no rows, LIKE never compares anything, so the same pattern returns an empty list instead
  // of failing.
  run_sql(conn, "DELETE FROM tracks");
  EXPECT_TRUE(take(db::search_tracks(conn, std::string(49999, 'x'))).empty());
}

// Searching '%' matches every track, so the 200-row limit decides which come back; ids 1 to 205
// get numbers 205 down to 1, so the first 200 inserted hold the high numbers, not 1 to 199.
TEST(db_search, LimitAppliesAfterSorting) {
  kmp::testing::TempDir dir;
  std::string path = (dir / "big.db").string();
  dbtest::ok(db::init_database(path));
  auto conn = take(db::open_connection(path));
  // Numbers inserted from high to low, and one track without a number last:
  // the first 200 in search order are the unnumbered one and 1 to 199.
  run_sql(conn,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 205) "
       "INSERT INTO tracks (title, track_number, file_path) "
       "SELECT 'song', 206 - i, '/m/' || i FROM n;"
       "INSERT INTO tracks (title, file_path) VALUES ('song', '/m/none');");
  auto found = take(db::search_tracks(conn, "%"));
  ASSERT_EQ(found.size(), 200u);
  EXPECT_FALSE(found[0].track_number);
  // After the unnumbered track, position i holds number i.
  for (std::size_t i = 1; i < found.size(); ++i) EXPECT_EQ(found[i].track_number, static_cast<std::int64_t>(i));
}

// Adding '/a' twice leaves one entry, and plain byte order puts uppercase '/B' before '/a' and the
// UTF-8 '/Ä' last; removing a path that was never added still succeeds.
TEST_F(db_queries, WatchedFoldersInByteOrder) {
  for (const char* path : {"/b", "/a", "/B", "/a", "/Ä"}) dbtest::ok(db::add_watched_folder(conn, path));
  EXPECT_EQ(take(db::get_watched_folders(conn)), (std::vector<std::string>{"/B", "/a", "/b", "/Ä"}));
  dbtest::ok(db::remove_watched_folder(conn, "/a"));
  dbtest::ok(db::remove_watched_folder(conn, "/never-watched"));
  EXPECT_EQ(take(db::get_watched_folders(conn)), (std::vector<std::string>{"/B", "/b", "/Ä"}));
}

}  // namespace
