#include "commands/ahead.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"

namespace {

using kmp::testing::dispatch;
using kmp::testing::Library;

constexpr auto kLongEnough = std::chrono::minutes(10);

const std::vector<commands::AheadRequest> kStartup = {
    {"get_tracks", R"({"albumId":null,"artistId":null})"},
    {"get_albums", R"({"artistId":null})"},
    {"get_albums", R"({"artistId":null})"},
    {"get_watched_folders", "{}"},
    {"get_artists", "{}"},
};

// Two artists, an album of each, a track on each album and one on none, a
// watched folder.
void fill(Library& library) {
  const auto alpha = library.artist("Alpha");
  const auto beta = library.artist("Björk");
  const auto first = library.album("First", alpha, 1999, "data:image/jpeg;base64,/9j/4A==");
  const auto second = library.album("Second", beta);
  for (auto [title, album, artist, path] : std::vector<std::tuple<const char*, std::optional<std::int64_t>,
                                                                  std::optional<std::int64_t>, const char*>>{
           {"One", first, alpha, "/m/1.flac"}, {"Two \"x\"", second, beta, "/m/2.mp3"}, {"Stray", {}, {}, "/m/3.wav"}}) {
    db::NewTrack track;
    track.title = title;
    track.album_id = album;
    track.artist_id = artist;
    track.duration_secs = 60.5;
    track.file_path = path;
    library.track(track);
  }
  library.exec("INSERT INTO watched_folders (path) VALUES ('/m')");
}

TEST(RepliesAhead, AnswersEachStartupRequestOnceWithWhatTheCommandGivesThen) {
  Library library;
  fill(library);
  commands::RepliesAhead ahead(library.state(), kStartup, kLongEnough);

  for (const auto& request : kStartup) {
    SCOPED_TRACE(request.name);
    const auto reply = ahead.take(request.name, request.args_json);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, dispatch(&library.state(), {}, request.name, request.args_json));
    EXPECT_TRUE(reply->ok);
  }
  // Each made reply answers one request; other texts were never made.
  EXPECT_FALSE(ahead.take("get_tracks", R"({"albumId":null,"artistId":null})"));
  EXPECT_FALSE(ahead.take("get_albums", R"({"artistId":null})"));
}

TEST(RepliesAhead, MakesNothingForOtherArgumentTextsOrCommands) {
  Library library;
  fill(library);
  commands::RepliesAhead ahead(library.state(), kStartup, kLongEnough);

  EXPECT_FALSE(ahead.take("get_tracks", R"({"albumId":1,"artistId":null})"));
  EXPECT_FALSE(ahead.take("get_tracks", R"({"artistId":null,"albumId":null})"));
  EXPECT_FALSE(ahead.take("get_albums", "{}"));
  EXPECT_FALSE(ahead.take("search_tracks", R"({"query":"One"})"));
  EXPECT_TRUE(ahead.take("get_artists", "{}"));
}

// Every kind of commit the library can get after the replies were begun: the
// request then runs itself and sees it.
TEST(RepliesAhead, AfterAnyCommitTheRequestRunsItself) {
  const std::vector<std::pair<const char*, std::function<void(Library&)>>> commits = {
      {"a connection of this program",
       [](Library& library) { library.exec("INSERT INTO watched_folders (path) VALUES ('/new')"); }},
      {"the scan's own connection and file-system layer",
       [](Library& library) {
         auto scan = db::open_scanner_connection(library.state().db_path);
         ASSERT_TRUE(scan.ok()) << scan.error();
         ASSERT_TRUE(kmp::sqlite::exec(*scan, "INSERT INTO watched_folders (path) VALUES ('/new')").ok());
       }},
      {"a change that leaves the list as it was, then one that does not",
       [](Library& library) {
         library.exec("UPDATE watched_folders SET path = path");
         library.exec("INSERT INTO watched_folders (path) VALUES ('/new')");
       }},
  };
  for (const auto& [what, commit] : commits) {
    SCOPED_TRACE(what);
    Library library;
    fill(library);
    commands::RepliesAhead ahead(library.state(), kStartup, kLongEnough);
    commit(library);

    EXPECT_FALSE(ahead.take("get_watched_folders", "{}"));
    EXPECT_FALSE(ahead.take("get_tracks", R"({"albumId":null,"artistId":null})"));
    EXPECT_EQ(dispatch(&library.state(), {}, "get_watched_folders", "{}"),
              kmp::testing::ok(R"(["/m","/new"])"));
  }
}

TEST(RepliesAhead, KeepsNoFailure) {
  Library library;
  fill(library);
  const std::vector<commands::AheadRequest> failing = {{"get_albums", R"({"artistId":"x"})"},
                                                       {"no_such_command", "{}"}};
  commands::RepliesAhead ahead(library.state(), failing, kLongEnough);
  for (const auto& request : failing) EXPECT_FALSE(ahead.take(request.name, request.args_json)) << request.name;

  // A file that is no database: nothing is made, and the request reports it itself.
  Library broken;
  std::ofstream(broken.state().db_path, std::ios::trunc) << std::string(4096, 'x');
  commands::RepliesAhead none(broken.state(), kStartup, kLongEnough);
  EXPECT_FALSE(none.take("get_artists", "{}"));
  EXPECT_EQ(dispatch(&broken.state(), {}, "get_artists", "{}"), kmp::testing::rejected("file is not a database"));
}

// Each start of the page finds its replies made, with what the library holds
// when it starts, however much the page before had taken.
TEST(PageStartReplies, MakesTheRepliesAnewForEachStartOfThePage) {
  Library library;
  fill(library);
  commands::PageStartReplies ahead(library.state(), kStartup, kLongEnough);
  // The first load begins after the replies were begun: they stay.
  ahead.page_started();
  EXPECT_TRUE(ahead.take("get_artists", "{}"));

  // A reload after part of them was taken, then one after all was.
  for (std::size_t taken : {std::size_t{1}, kStartup.size()}) {
    SCOPED_TRACE(taken);
    for (std::size_t i = 1; i < taken; ++i) ahead.take(kStartup[i].name, kStartup[i].args_json);
    library.exec("INSERT INTO watched_folders (path) VALUES ('/new" + std::to_string(taken) + "')");
    ahead.page_started();
    for (const auto& request : kStartup) {
      SCOPED_TRACE(request.name);
      const auto reply = ahead.take(request.name, request.args_json);
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(*reply, dispatch(&library.state(), {}, request.name, request.args_json));
    }
    EXPECT_FALSE(ahead.take("get_artists", "{}"));
  }
}

// A request taking from the replies of a start that a new start replaced
// still gets its reply, and neither waits for the other.
TEST(PageStartReplies, ARequestUnderWayKeepsTheRepliesItTakesFrom) {
  Library library;
  fill(library);
  for (int round = 0; round < 20; ++round) {
    commands::PageStartReplies ahead(library.state(), kStartup, kLongEnough);
    ahead.take("get_artists", "{}");
    std::optional<commands::Reply> tracks;
    std::thread request([&] { tracks = ahead.take("get_tracks", R"({"albumId":null,"artistId":null})"); });
    ahead.page_started();
    ahead.page_started();
    request.join();
    // From whichever start it found: both hold the same library.
    ASSERT_TRUE(tracks.has_value());
    EXPECT_EQ(*tracks, dispatch(&library.state(), {}, "get_tracks", R"({"albumId":null,"artistId":null})"));
  }
}

}  // namespace
