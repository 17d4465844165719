// The folder scan's writes and the rescan's clean-up.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "db_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using dbtest::run_sql;
using dbtest::scalar;
using dbtest::take;

// Adds nothing to dbtest::DbTest. Each test uses the fixture's conn on a database that starts with
// no artists, so the first artists made get ids 1 and 2.
class db_scanner_writes : public dbtest::DbTest {};

// Artist lookup compares names byte for byte. A second "ABBA" gets the first id back, while "abba"
// and " ABBA" each add a row.
TEST_F(db_scanner_writes, ArtistsAreFoundByTheirExactName) {
  std::int64_t first = take(db::get_or_create_artist(conn, "ABBA"));
  EXPECT_EQ(take(db::get_or_create_artist(conn, "ABBA")), first);
  EXPECT_NE(take(db::get_or_create_artist(conn, "abba")), first);
  EXPECT_NE(take(db::get_or_create_artist(conn, " ABBA")), first);
  // The brackets make the leading space of " ABBA" visible in the joined list.
  EXPECT_EQ(scalar(conn, "SELECT group_concat('[' || name || ']', ' ') FROM (SELECT name FROM artists ORDER BY id)"),
            "[ABBA] [abba] [ ABBA]");
}

// The RAISE(IGNORE) triggers skip every insert into artists and albums without raising an error,
// so the lookup that follows the insert finds no row, and both functions must report that instead
// of returning an id.
TEST_F(db_scanner_writes, AnIgnoredInsertThatLeavesNoRowIsAnError) {
  run_sql(conn,
          "CREATE TEMP TRIGGER swallow_artist BEFORE INSERT ON artists BEGIN SELECT RAISE(IGNORE); END;"
          "CREATE TEMP TRIGGER swallow_album BEFORE INSERT ON albums BEGIN SELECT RAISE(IGNORE); END;");
  auto artist = db::get_or_create_artist(conn, "Nobody");
  ASSERT_FALSE(artist.ok());
  EXPECT_EQ(artist.error(), "Query returned no rows");
  auto album = db::get_or_create_album(conn, "Nothing", std::nullopt, std::nullopt, "data:x");
  ASSERT_FALSE(album.ok());
  EXPECT_EQ(album.error(), "Query returned no rows");
}

// An album is matched by title and artist. A match keeps its year, and gets a cover only when it
// has none. With no artist, a further call adds a row but still hands back the first matching id.
TEST_F(db_scanner_writes, AlbumSequences) {
  std::int64_t artist = take(db::get_or_create_artist(conn, "Band"));
  std::int64_t other = take(db::get_or_create_artist(conn, "Other"));
  struct Step {
    const char* label;  // steps with the same label must get the same album id
    const char* title;
    std::optional<std::int64_t> artist_id;
    std::optional<std::int64_t> year;
    std::optional<std::string> cover;
  };
  const Step steps[] = {
      {"record", "Record", artist, std::nullopt, std::nullopt},
      {"record", "Record", artist, 2001, "data:A"},  // fills the cover, not the year
      {"record", "Record", artist, 2002, "data:B"},  // keeps cover A
      {"other's record", "Record", other, 1990, std::nullopt},
      {"unowned", "Record", std::nullopt, 1980, "data:C"},
      {"unowned", "Record", std::nullopt, 1981, "data:D"},  // a new row; the first match is returned
  };
  // Maps each label to the first id returned for it.
  std::map<std::string, std::int64_t> ids;
  for (const auto& s : steps) {
    // The cover text tells apart the three "record" steps in a failure message.
    SCOPED_TRACE(std::string(s.label) + " " + (s.cover ? *s.cover : "-"));
    std::int64_t id = take(db::get_or_create_album(conn, s.title, s.artist_id, s.year, s.cover));
    // emplace leaves an existing entry alone, so it->second is the id from the label's first step,
    // and the next check asserts that later steps of that label get the same id.
    auto [it, fresh] = ids.emplace(s.label, id);
    EXPECT_EQ(it->second, id);
    // A label seen for the first time must get an id that no other label has.
    if (fresh) {
      for (const auto& [label, other_id] : ids) {
        if (label != s.label) {
          EXPECT_NE(other_id, id);
        }
      }
    }
  }
  // Artist ids 1 and 2 are Band and Other. Row 1 shows year "-" and cover data:A: step two filled
  // the cover but not the year, and step three changed neither.
  EXPECT_EQ(scalar(conn, "SELECT group_concat(row, ' | ') FROM (SELECT title || ',' || ifnull(artist_id, '-') || ',' || "
                         "ifnull(year, '-') || ',' || ifnull(cover_art, '-') AS row FROM albums ORDER BY id)"),
            "Record,1,-,data:A | Record,2,1990,- | Record,-,1980,data:C | Record,-,1981,data:D");

  // There is no artist 999, so the foreign key check turns the insert into an error whose text is
  // passed through.
  auto unknown = db::get_or_create_album(conn, "Ghost", 999, std::nullopt, std::nullopt);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "FOREIGN KEY constraint failed");
}

// Inserting a track whose file_path is already stored leaves a single row for that path, with a
// new and larger id.
TEST_F(db_scanner_writes, TrackInsertReplacesTheRowOfAKnownPath) {
  std::int64_t artist = take(db::get_or_create_artist(conn, "Band"));
  std::int64_t album = take(db::get_or_create_album(conn, "Record", artist, 2000, std::nullopt));
  db::NewTrack track{.title = "Old title", .album_id = album, .artist_id = artist, .track_number = 1,
                     .duration_secs = 12.5, .file_path = "/m/a.flac", .format = "FLAC",
                     .sample_rate = 44100, .bit_depth = 24};
  dbtest::ok(db::insert_track(conn, track));
  std::int64_t first_id = dbtest::scalar_int(conn, "SELECT id FROM tracks");
  track.title = "New title";
  // Clearing track_number shows that the second insert stores NULL in place of the old 1 rather
  // than keeping it.
  track.track_number.reset();
  dbtest::ok(db::insert_track(conn, track));

  auto tracks = take(db::get_tracks(conn, std::nullopt, std::nullopt));
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_GT(tracks[0].id, first_id);
  EXPECT_EQ(tracks[0].title, "New title");
  EXPECT_FALSE(tracks[0].track_number);
  EXPECT_EQ(tracks[0].duration_secs, 12.5);
  EXPECT_EQ(tracks[0].format, "FLAC");
  EXPECT_EQ(tracks[0].sample_rate, 44100);
  EXPECT_EQ(tracks[0].bit_depth, 24);

  // Only title, artist_id and file_path are given. The unknown artist 999 must fail the insert
  // with the foreign key error.
  auto unknown = db::insert_track(conn, {.title = "x", .artist_id = 999, .file_path = "/m/b.flac"});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "FOREIGN KEY constraint failed");
}

// Builds the library for one clean-up run: each track's file exists or not as
// its case says; kept tracks belong to "Kept", dropped ones to "Dropped".
class db_cleanup : public dbtest::DbTest {
 protected:
  struct Row {
    const char* kind;
    std::string path;
    bool stays;
    bool no_album_or_artist = false;  // a NULL in the orphan step's lists
  };

  // Makes the files that each case needs under dir/music. gone.mp3 is written and then deleted,
  // dangling.mp3 points at a file that never existed, and a path that continues past song.mp3
  // cannot be reached. For the NUL case, the text before the NUL names a real file, so the track
  // must still count as missing.
  std::vector<Row> make_files() {
    fs::path root = dir / "music";
    fs::create_directories(root / "sub");
    fs::create_directories(root / "locked");
    kmp::testing::write_file(root / "song.mp3", "not really audio");
    kmp::testing::write_file(root / "gone.mp3", "x");
    fs::remove(root / "gone.mp3");
    fs::create_symlink(root / "nowhere.mp3", root / "dangling.mp3");
    fs::create_symlink(root / "song.mp3", root / "link.mp3");
    kmp::testing::write_file(root / "locked" / "inside.mp3", "x");
    // Taking every permission off locked makes inside.mp3 unreachable for any user but the
    // superuser.
    fs::permissions(root / "locked", fs::perms::none);
    std::vector<Row> rows = {
        {"existing file", (root / "song.mp3").string(), true},
        {"existing folder", (root / "sub").string(), true, true},
        {"link to an existing file", (root / "link.mp3").string(), true},
        {"deleted file", (root / "gone.mp3").string(), false},
        {"dangling link", (root / "dangling.mp3").string(), false},
        {"path under a regular file", (root / "song.mp3" / "x.mp3").string(), false},
        {"NUL after an existing path", (root / "song.mp3").string() + std::string(1, '\0') + "x", false},
    };
    // Permissions do not stop the superuser.
    if (geteuid() != 0) rows.push_back({"unreadable folder", (root / "locked" / "inside.mp3").string(), false});
    return rows;
  }

  // Gives the locked folder its permissions back so the temporary directory can be removed. The
  // error_code overload reports an error instead of throwing in the tests that never made the
  // folder.
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir / "music" / "locked", fs::perms::owner_all, ec);
  }
};

// Tracks that cannot be reached are deleted, and then every album and artist left without a use.
// Album artist stays because it owns the surviving Kept album, Track artist stays because of its
// tracks, "Never had tracks" goes, and so do Dropped artist and Idle artist along with their
// cached metadata.
TEST_F(db_cleanup, RemovesUnreachableTracksThenOrphans) {
  auto rows = make_files();
  std::int64_t track_artist = take(db::get_or_create_artist(conn, "Track artist"));
  std::int64_t album_artist = take(db::get_or_create_artist(conn, "Album artist"));
  std::int64_t dropped_artist = take(db::get_or_create_artist(conn, "Dropped artist"));
  std::int64_t idle_artist = take(db::get_or_create_artist(conn, "Idle artist"));
  std::int64_t kept = take(db::get_or_create_album(conn, "Kept", album_artist, std::nullopt, std::nullopt));
  std::int64_t dropped = take(db::get_or_create_album(conn, "Dropped", dropped_artist, std::nullopt, std::nullopt));
  take(db::get_or_create_album(conn, "Never had tracks", track_artist, std::nullopt, std::nullopt));
  // Saves metadata for three of the four artists, so the final check can show that only the
  // surviving one keeps its row.
  for (std::int64_t id : {track_artist, dropped_artist, idle_artist}) {
    dbtest::ok(db::save_artist_metadata(conn, id, "https://img/" + std::to_string(id), std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt, std::nullopt));
  }
  for (const auto& row : rows) {
    // The case's kind is used as the title, so the titles that remain name the cases that were
    // kept.
    db::NewTrack track{.title = row.kind, .file_path = row.path};
    if (!row.no_album_or_artist) {
      track.album_id = row.stays ? kept : dropped;
      track.artist_id = row.stays ? track_artist : dropped_artist;
    }
    dbtest::ok(db::insert_track(conn, track));
  }

  dbtest::ok(db::remove_missing_tracks(conn));

  std::vector<std::string> remaining;
  for (const auto& t : take(db::get_tracks(conn, std::nullopt, std::nullopt))) remaining.push_back(t.title);
  for (const auto& row : rows) {
    bool found = std::find(remaining.begin(), remaining.end(), row.kind) != remaining.end();
    EXPECT_EQ(found, row.stays) << row.kind;
  }
  EXPECT_EQ(scalar(conn, "SELECT group_concat(title) FROM albums"), "Kept");
  EXPECT_EQ(scalar(conn, "SELECT group_concat(name) FROM (SELECT name FROM artists ORDER BY id)"),
            "Track artist,Album artist");
  EXPECT_EQ(scalar(conn, "SELECT group_concat(artist_id) FROM artist_metadata"), std::to_string(track_artist));
  EXPECT_FALSE(take(db::get_cached_artist_metadata(conn, dropped_artist)));
}

// With no tracks at all, every album goes, whether it has an artist or not, along with every
// artist and its metadata. Watched folders are left alone, so the joined counts read 0, 0, 0 and
// 1.
TEST_F(db_cleanup, EmptyLibraryLosesEveryAlbumArtistAndCachedRow) {
  std::int64_t artist = take(db::get_or_create_artist(conn, "Someone"));
  take(db::get_or_create_album(conn, "Record", artist, 2000, "data:x"));
  take(db::get_or_create_album(conn, "Unowned", std::nullopt, std::nullopt, std::nullopt));
  dbtest::ok(db::save_artist_metadata(conn, artist, std::nullopt, "bio", std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt));
  dbtest::ok(db::add_watched_folder(conn, "/music"));

  dbtest::ok(db::remove_missing_tracks(conn));

  EXPECT_EQ(scalar(conn, "SELECT (SELECT count(*) FROM albums) || (SELECT count(*) FROM artists) || "
                         "(SELECT count(*) FROM artist_metadata) || (SELECT count(*) FROM watched_folders)"),
            "0001");
}

// The trigger refuses to delete /missing/2. The earlier delete of /missing/1 is not undone,
// /missing/3 is never tried, and the album with no tracks survives because the orphan step does
// not run.
TEST_F(db_cleanup, AFailingDeleteStopsAtOnceAndSkipsTheOrphans) {
  run_sql(conn,
       "INSERT INTO albums (id, title) VALUES (1, 'Orphan');"
       "INSERT INTO tracks (title, file_path) VALUES ('a', '/missing/1'), ('b', '/missing/2'), ('c', '/missing/3');"
       "CREATE TEMP TRIGGER refuse BEFORE DELETE ON tracks WHEN old.file_path = '/missing/2' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto result = db::remove_missing_tracks(conn);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "refused");
  EXPECT_EQ(scalar(conn, "SELECT group_concat(file_path) FROM (SELECT file_path FROM tracks ORDER BY id)"),
            "/missing/2,/missing/3");
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM albums"), "1");
}

// The second path is a blob cast to TEXT. Reading it fails with "Invalid column type", and both
// rows remain, so every path is read before any row is deleted.
TEST_F(db_cleanup, AnUnreadablePathStopsItBeforeAnyDelete) {
  run_sql(conn, "INSERT INTO tracks (title, file_path) VALUES ('a', '/missing/1'), ('b', CAST(X'2F6DFF' AS TEXT));");
  auto result = db::remove_missing_tracks(conn);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Invalid column type");
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM tracks"), "2");
}

}  // namespace
