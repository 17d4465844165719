/*
 * Drives the library and folder commands through dispatch and compares each reply's exact text.
 * The CommandsLibrary fixture seeds a small library, and the expected JSON constants hard-code the
 * ids that insertion order gives its rows. The folder and scan tests replace Services::scan_folder
 * with a recording lambda. That lambda also counts the descriptors open on the database file, to
 * check that the command holds no connection while a scan runs. Other tests point AppState at a
 * path that cannot be opened, or at a file that is not a database, to see which commands answer
 * before touching the database.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "fixture.hpp"

namespace {

using kmp::testing::dispatch;
using kmp::testing::Library;
using kmp::testing::ok;
using kmp::testing::rejected;

// How many of this process's descriptors are open on `path`: a connection to
// the database holds one.
int descriptors_on(const std::string& path) {
  int count = 0;
  std::error_code ec;
  // The error_code overloads keep an unreadable /proc/self/fd from throwing: the iterator then
  // starts at its end and the count is 0.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    // A link that cannot be read gives an empty path, which never equals the database path. The
    // match is on exact path text, so db_path must be spelled as the link target reads.
    if (std::filesystem::read_symlink(entry.path(), link_ec) == std::filesystem::path(path)) ++count;
  }
  return count;
}

// Fills only the fields every test track needs; SetUp sets format, sample rate and bit depth
// afterwards where a track needs them.
db::NewTrack new_track(std::string title, std::optional<std::int64_t> album, std::optional<std::int64_t> artist,
                       std::optional<std::int64_t> number, double seconds, std::string path) {
  db::NewTrack track;
  track.title = std::move(title);
  track.album_id = album;
  track.artist_id = artist;
  track.track_number = number;
  track.duration_secs = seconds;
  track.file_path = std::move(path);
  return track;
}

// Two artists, an album with a cover holding a track of each, an album with
// nothing, and a track without album or artist.
class CommandsLibrary : public ::testing::Test {
 protected:
  // The order of these calls matters because the reply constants hard-code ids. Alpha and Beta
  // must be artists 1 and 2, First and Loose albums 1 and 2, and One, Two and the stray track
  // tracks 1 to 3.
  void SetUp() override {
    alpha_ = library_.artist("Alpha");
    beta_ = library_.artist("Beta");
    first_ = library_.album("First", alpha_, 1999, "data:image/jpeg;base64,/9j/4A==");
    loose_ = library_.album("Loose", std::nullopt);
    auto one = new_track("One", first_, alpha_, 1, 180.0, "/m/1.flac");
    one.format = "FLAC";
    one.sample_rate = 44100;
    one.bit_depth = 16;
    library_.track(one);
    // Two gets no bit depth, which is why kTwo carries bit_depth null.
    auto two = new_track("Two", first_, beta_, 2, 215.5, "/m/2.mp3");
    two.format = "MP3";
    two.sample_rate = 48000;
    library_.track(two);
    // The escaped quote in the title checks reply escaping in kStray, and lets the search test
    // match it with a pattern that ends in a quote.
    library_.track(new_track("Stray \"x\"", std::nullopt, std::nullopt, std::nullopt, 0.25, "/m/3.wav"));
  }

  // Dispatches against the seeded library with the fixture's default Services; args default to an
  // empty JSON object.
  commands::Reply call(std::string_view name, std::string_view args = "{}") {
    return dispatch(&library_.state(), services_, name, args);
  }

  Library library_;
  commands::Services services_;
  // Ids returned by the library helpers, kept for the metadata saves in the tests.
  std::int64_t alpha_ = 0, beta_ = 0, first_ = 0, loose_ = 0;
};

// track_count 2 and duration_secs 395.5 are totals over One and Two: 180.0 + 215.5 = 395.5.
const std::string kFirst =
    R"({"id":1,"title":"First","artist_id":1,"artist_name":"Alpha","year":1999,)"
    R"("cover_art":"app://localhost/cover/1","track_count":2,"duration_secs":395.5})";
// An album without tracks reports 0 and 0.0 rather than null, while its missing artist, year and
// cover become null.
const std::string kLoose =
    R"({"id":2,"title":"Loose","artist_id":null,"artist_name":null,"year":null,"cover_art":null,)"
    R"("track_count":0,"duration_secs":0.0})";
const std::string kOne =
    R"({"id":1,"title":"One","album_id":1,"album_title":"First","artist_id":1,"artist_name":"Alpha",)"
    R"("track_number":1,"duration_secs":180.0,"file_path":"/m/1.flac","format":"FLAC","sample_rate":44100,)"
    R"("bit_depth":16,"cover_art":"app://localhost/cover/1"})";
// Two's artist is Beta, but its cover_art still comes from album 1, because the cover follows the
// album.
const std::string kTwo =
    R"({"id":2,"title":"Two","album_id":1,"album_title":"First","artist_id":2,"artist_name":"Beta",)"
    R"("track_number":2,"duration_secs":215.5,"file_path":"/m/2.mp3","format":"MP3","sample_rate":48000,)"
    R"("bit_depth":null,"cover_art":"app://localhost/cover/1"})";
// With no album, cover_art is null as well.
const std::string kStray =
    R"({"id":3,"title":"Stray \"x\"","album_id":null,"album_title":null,"artist_id":null,"artist_name":null,)"
    R"("track_number":null,"duration_secs":0.25,"file_path":"/m/3.wav","format":null,"sample_rate":null,)"
    R"("bit_depth":null,"cover_art":null})";
// Album counts go by album artist and track counts by track artist. Beta has one track, on Alpha's
// album, and no album of its own.
const std::string kAlpha = R"({"id":1,"name":"Alpha","album_count":1,"track_count":1})";
const std::string kBeta = R"({"id":2,"name":"Beta","album_count":0,"track_count":1})";

TEST_F(CommandsLibrary, QueryRepliesEndToEnd) {
  EXPECT_EQ(call("get_albums"), ok("[" + kFirst + "," + kLoose + "]"));
  // get_albums filters by album artist, so Beta (id 2) gets nothing.
  EXPECT_EQ(call("get_albums", R"({"artistId":1})"), ok("[" + kFirst + "]"));
  EXPECT_EQ(call("get_albums", R"({"artistId":2})"), ok("[]"));
  // get_albums_for_artist also matches albums that only hold a track by the artist, so Beta gets
  // First.
  EXPECT_EQ(call("get_albums_for_artist", R"({"artistId":2})"), ok("[" + kFirst + "]"));
  // An unknown id gives an empty list, not an error.
  EXPECT_EQ(call("get_albums_for_artist", R"({"artistId":-1})"), ok("[]"));

  // The stray track comes first: its null artist and album sort ahead of the others.
  EXPECT_EQ(call("get_tracks"), ok("[" + kStray + "," + kOne + "," + kTwo + "]"));
  // Giving albumId drops the artist filter: artist 2 alone would match only Two, yet One comes
  // back as well.
  EXPECT_EQ(call("get_tracks", R"({"albumId":1,"artistId":2})"), ok("[" + kOne + "," + kTwo + "]"));
  // A null albumId counts as absent, so the artist filter applies.
  EXPECT_EQ(call("get_tracks", R"({"albumId":null,"artistId":2})"), ok("[" + kTwo + "]"));
  EXPECT_EQ(call("get_album_tracks", R"({"albumId":1})"), ok("[" + kOne + "," + kTwo + "]"));
  EXPECT_EQ(call("get_album_tracks", R"({"albumId":0})"), ok("[]"));

  EXPECT_EQ(call("get_artists"), ok("[" + kAlpha + "," + kBeta + "]"));
  EXPECT_EQ(call("get_artist_by_id", R"({"id":2})"), ok(kBeta));
  // A missing row is answered with ok("null") rather than an error.
  EXPECT_EQ(call("get_artist_by_id", R"({"id":0})"), ok("null"));
  EXPECT_EQ(call("get_album_by_id", R"({"id":2})"), ok(kLoose));
  EXPECT_EQ(call("get_album_by_id", R"({"id":-1})"), ok("null"));
}

TEST_F(CommandsLibrary, SearchUsesTheQueryAsReceived) {
  // The lower-case "tw" finds "Two", so matching ignores letter case here.
  EXPECT_EQ(call("search_tracks", R"({"query":"tw"})"), ok("[" + kTwo + "]"));
  // "first" matches the album title, so search covers album titles as well as track titles.
  EXPECT_EQ(call("search_tracks", R"({"query":"first"})"), ok("[" + kOne + "," + kTwo + "]"));
  // Not trimmed: the spaces are part of the pattern, and nothing has them.
  EXPECT_EQ(call("search_tracks", R"({"query":" One "})"), ok("[]"));
  // The JSON escape arrives as a plain quote, so the pattern y" matches inside Stray "x".
  EXPECT_EQ(call("search_tracks", R"({"query":"y \""})"), ok("[" + kStray + "]"));
}

TEST(CommandsLibraryBlank, BlankSearchesNeverOpenTheDatabase) {
  // A path that cannot be opened: any query that reaches the database fails.
  kmp::testing::TempDir dir;
  // The parent folder does not exist, so any attempt to open the database fails. A reply of []
  // therefore proves the command answered without opening it.
  const commands::AppState state{(dir / "missing-folder" / "music_library.db").string()};
  // Each query is made only of white space, including Unicode spaces and the line and paragraph
  // separators.
  const char* const blanks[] = {
      R"({"query":""})",       R"({"query":"   "})",          R"({"query":"\t"})",
      R"({"query":"\u3000"})", R"({"query":" \n\r\u000b\f"})", R"({"query":"\u0085\u00a0\u1680\u2000\u200a"})",
      R"({"query":"\u2028\u2029\u202f\u205f"})",
  };
  for (const char* args : blanks) {
    EXPECT_EQ(dispatch(&state, {}, "search_tracks", args), ok("[]")) << args;
  }
  // Not white space: these reach the database and get its open error.
  const char* const not_blank[] = {R"({"query":"\u200b"})", R"({"query":"\u180e"})", R"({"query":" a "})",
                                   R"({"query":"\u0000"})"};
  for (const char* args : not_blank) {
    const auto reply = dispatch(&state, {}, "search_tracks", args);
    EXPECT_FALSE(reply.ok) << args;
    // rfind at position 0 checks that the reply text starts with the open error, whatever follows
    // it.
    EXPECT_EQ(reply.text.rfind("unable to open database file", 0), 0u) << reply.text;
  }
}

TEST_F(CommandsLibrary, ArtistImages) {
  {
    // The block closes this connection before the commands open their own.
    auto conn = library_.connect();
    ASSERT_TRUE(db::save_artist_metadata(conn, alpha_, "https://img/alpha.jpg", std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt, std::nullopt)
                    .ok());
    // An empty image URL is stored, but it is left out of the reply.
    ASSERT_TRUE(db::save_artist_metadata(conn, beta_, "", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt)
                    .ok());
  }
  // The unknown id 99 is skipped and the repeated 1 yields one key; the keys are strings because
  // JSON object keys are text.
  EXPECT_EQ(call("get_artist_images", R"({"artistIds":[1,2,99,1]})"), ok(R"({"1":"https://img/alpha.jpg"})"));
  EXPECT_EQ(call("get_artist_images", R"({"artistIds":[]})"), ok("{}"));
}

TEST(CommandsFolders, AddRemoveAndListWatchedFolders) {
  Library library;
  std::vector<std::string> scanned;
  int open_during_scan = -1;
  commands::Services services;
  // Records each folder and counts descriptors on the database at scan time. It fails for /broken
  // and otherwise returns 7 plus the number of scans so far, so each reply shows which scan
  // produced it: the first add gives 7 + 1 = 8.
  services.scan_folder = [&](const commands::AppState& state, const std::string& folder) -> kmp::Result<std::uint64_t> {
    scanned.push_back(folder);
    open_during_scan = descriptors_on(state.db_path);
    if (folder == "/broken") return kmp::make_error("walk failed: permission denied");
    return std::uint64_t{7} + scanned.size();
  };
  const auto call = [&](std::string_view name, std::string_view args) {
    return dispatch(&library.state(), services, name, args);
  };

  {
    auto conn = library.connect();  // the probe sees an open connection
    // Proves the probe can see a connection, so the 0 checked after the first add means none was
    // open, not that the probe is blind.
    ASSERT_GT(descriptors_on(library.state().db_path), 0);
  }
  EXPECT_EQ(call("add_watched_folder", R"({"path":"/music"})"), ok("8"));
  EXPECT_EQ(open_during_scan, 0) << "the command's connection was still open while scanning";
  // Already watched: one row, scanned again, this scan's count.
  EXPECT_EQ(call("add_watched_folder", R"({"path":"/music"})"), ok("9"));
  // Exact bytes: another spelling is another folder; the empty path is stored as is.
  EXPECT_EQ(call("add_watched_folder", R"({"path":"/music/"})"), ok("10"));
  EXPECT_EQ(call("add_watched_folder", R"({"path":""})"), ok("11"));
  // A failing scan answers its own text and keeps the folder.
  EXPECT_EQ(call("add_watched_folder", R"({"path":"/broken"})"), rejected("walk failed: permission denied"));
  // All five adds reached the scan, including the one whose scan failed.
  EXPECT_EQ(scanned, (std::vector<std::string>{"/music", "/music", "/music/", "", "/broken"}));
  // Listed in byte order, with the empty path first.
  EXPECT_EQ(call("get_watched_folders", "{}"), ok(R"(["","/broken","/music","/music/"])"));

  // Removing a folder that is not watched is not an error.
  EXPECT_EQ(call("remove_watched_folder", R"({"path":"/not-watched"})"), ok("null"));
  EXPECT_EQ(call("remove_watched_folder", R"({"path":"/music/"})"), ok("null"));
  // Only /music/ was removed; /music is a different byte string and stays.
  EXPECT_EQ(library.watched(), (std::vector<std::string>{"", "/broken", "/music"}));
}

TEST(CommandsFolders, AddFailsBeforeScanningWhenTheInsertFails) {
  kmp::testing::TempDir dir;
  // 4096 bytes of 'x' give a file that fails on its first statement with "file is not a database".
  kmp::testing::write_file(dir / "not-a-db", std::string(4096, 'x'));
  const commands::AppState state{(dir / "not-a-db").string()};
  int scans = 0;
  commands::Services services;
  services.scan_folder = [&](const commands::AppState&, const std::string&) -> kmp::Result<std::uint64_t> {
    ++scans;
    return std::uint64_t{1};
  };
  EXPECT_EQ(dispatch(&state, services, "add_watched_folder", R"({"path":"/m"})"), rejected("file is not a database"));
  EXPECT_EQ(dispatch(&state, services, "scan_library", "{}"), rejected("file is not a database"));
  // Both commands failed before scan_folder ran at all.
  EXPECT_EQ(scans, 0);
}

// Scans in path byte order, reports failing folders on standard error, then
// removes tracks whose files are gone along with what they leave empty.
class CommandsScanLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only kept.flac exists on disk, so the clean-up after a scan removes the gone track.
    kmp::testing::write_file(library_.dir() / "kept.flac", "x");
    const std::int64_t kept_artist = library_.artist("Kept");
    const std::int64_t gone_artist = library_.artist("Gone");
    const std::int64_t kept_album = library_.album("Kept album", kept_artist);
    const std::int64_t gone_album = library_.album("Gone album", gone_artist);
    library_.track(new_track("kept", kept_album, kept_artist, 1, 1.0, (library_.dir() / "kept.flac").string()));
    library_.track(new_track("gone", gone_album, gone_artist, 1, 1.0, (library_.dir() / "gone.flac").string()));
    auto conn = library_.connect();
    // The Gone artist gets a metadata row so the tests can see the clean-up drop that row too.
    ASSERT_TRUE(db::save_artist_metadata(conn, gone_artist, "https://img/g.jpg", std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt, std::nullopt)
                    .ok());

    // The stub fails for /b and /A with an ordinary error. For /full it returns an Error flagged
    // true, which ends the command. Otherwise it counts 10 per byte of the path: /a gives 20 and
    // /cc gives 30.
    services_.scan_folder = [this](const commands::AppState& state,
                                   const std::string& folder) -> kmp::Result<std::uint64_t> {
      scanned_.push_back(folder);
      // Keeps the largest count over all scans, so a single scan with a connection open fails the
      // check.
      open_during_scan_ = std::max(open_during_scan_, descriptors_on(state.db_path));
      if (folder == "/b" || folder == "/A") return kmp::make_error("boom " + folder);
      if (folder == "/full") return kmp::Error{"database or disk is full", true};
      return std::uint64_t{folder.size() * 10};
    };
  }

  // Captures standard error around the command, where failed folders are reported, and hands the
  // text back through errors when it is given.
  commands::Reply scan(std::string* errors = nullptr) {
    ::testing::internal::CaptureStderr();
    auto reply = dispatch(&library_.state(), services_, "scan_library", "{}");
    const std::string written = ::testing::internal::GetCapturedStderr();
    if (errors) *errors = written;
    return reply;
  }

  Library library_;
  commands::Services services_;
  std::vector<std::string> scanned_;
  int open_during_scan_ = 0;
};

TEST_F(CommandsScanLibrary, ScansInPathOrderReportsFailuresThenCleansUp) {
  for (const char* folder : {"/b", "/A", "/a", "/cc"}) {
    // The rows are inserted straight into the table, in an order other than the scan order.
    library_.exec(std::string("INSERT INTO watched_folders (path) VALUES ('") + folder + "')");
  }
  std::string errors;
  EXPECT_EQ(scan(&errors), ok("50"));  // "/a" 20 + "/cc" 30
  // Byte order puts upper case before lower case: /A, then /a, /b and /cc.
  EXPECT_EQ(scanned_, (std::vector<std::string>{"/A", "/a", "/b", "/cc"}));
  // Each ordinary failure gets one line here, does not stop the later folders, and leaves the
  // reply a success.
  EXPECT_EQ(errors, "Error scanning /A: boom /A\nError scanning /b: boom /b\n");
  EXPECT_EQ(open_during_scan_, 0);

  // The missing file's track, its album, its artist and the artist's cached row
  // are gone; the rest stays.
  EXPECT_EQ(dispatch(&library_.state(), {}, "get_artists", "{}"),
            ok(R"([{"id":1,"name":"Kept","album_count":1,"track_count":1}])"));
  EXPECT_EQ(dispatch(&library_.state(), {}, "get_albums", "{}").text.find("Gone album"), std::string::npos);
  // Once the artist's metadata row is gone, no image is returned for id 2.
  EXPECT_EQ(dispatch(&library_.state(), {}, "get_artist_images", R"({"artistIds":[2]})"), ok("{}"));
}

TEST_F(CommandsScanLibrary, EveryFolderFailingStillCleansUpAndRepliesZero) {
  library_.exec("INSERT INTO watched_folders (path) VALUES ('/b'), ('/A')");
  std::string errors;
  // Every folder failed, so the total is 0, and the reply is still a success.
  EXPECT_EQ(scan(&errors), ok("0"));
  EXPECT_EQ(errors, "Error scanning /A: boom /A\nError scanning /b: boom /b\n");
  EXPECT_EQ(dispatch(&library_.state(), {}, "get_tracks", "{}").text.find("\"gone\""), std::string::npos);
}

TEST_F(CommandsScanLibrary, NoWatchedFolderStillCleansUp) {
  std::string errors;
  EXPECT_EQ(scan(&errors), ok("0"));
  EXPECT_TRUE(scanned_.empty());
  EXPECT_EQ(errors, "");
  const auto tracks = dispatch(&library_.state(), {}, "get_tracks", "{}");
  EXPECT_NE(tracks.text.find("\"kept\""), std::string::npos);
  EXPECT_EQ(tracks.text.find("\"gone\""), std::string::npos);
}

TEST_F(CommandsScanLibrary, FailingCleanUpRepliesItsErrorInsteadOfTheTotal) {
  library_.exec("INSERT INTO watched_folders (path) VALUES ('/a')");
  // The trigger aborts any delete from tracks, so the clean-up fails after the scan of /a has
  // succeeded.
  library_.exec(
      "CREATE TRIGGER keep_tracks BEFORE DELETE ON tracks BEGIN SELECT RAISE(ABORT, 'tracks are read-only'); END");
  // The reply carries the trigger's message instead of the count of 20.
  EXPECT_EQ(scan(), rejected("tracks are read-only"));
  EXPECT_EQ(scanned_, (std::vector<std::string>{"/a"}));
}

// A folder whose scan found the device failing (a full disk) ends the command
// with that error: the later folders and the clean-up would fail alike, and
// no count is replied for tracks that were never stored.
TEST_F(CommandsScanLibrary, AFailingDeviceEndsTheCommandWithItsError) {
  library_.exec("INSERT INTO watched_folders (path) VALUES ('/a'), ('/full'), ('/z')");
  std::string errors;
  EXPECT_EQ(scan(&errors), rejected("database or disk is full"));
  // /z is not scanned once /full has failed.
  EXPECT_EQ(scanned_, (std::vector<std::string>{"/a", "/full"}));
  // The device error goes into the reply, not to standard error.
  EXPECT_EQ(errors, "");
  // The clean-up did not run: the gone track is still listed.
  EXPECT_NE(dispatch(&library_.state(), {}, "get_tracks", "{}").text.find("\"gone\""), std::string::npos);
}

}  // namespace
