/*
 * Tests how dispatch_command routes a request. Names are matched byte for byte, synchronous
 * commands answer once through the callback, and get_artist_metadata is passed unread to
 * spawn_command_task to be answered later. Spies count which services were reached, so each
 * refusal can be shown to have run nothing. The remaining tests cover how values, error texts and
 * thrown exceptions become one Reply, how a command whose service is unset is refused, and how
 * queued metadata requests are answered through their own respond callbacks.
 */
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "fixture.hpp"
#include "json/json.hpp"

namespace {

using commands::AsyncRequest;
using commands::Reply;
using commands::Services;
using kmp::testing::dispatch;
using kmp::testing::ok;
using kmp::testing::rejected;

// Services that only record that they were reached.
struct Spies {
  int scans = 0;
  int prepares = 0;
  std::vector<AsyncRequest> spawned;

  // The callables capture this, so the Spies object must outlive every dispatch that uses these
  // Services.
  Services services() {
    Services s;
    s.scan_folder = [this](const commands::AppState&, const std::string&) -> kmp::Result<std::uint64_t> {
      ++scans;
      return std::uint64_t{0};
    };
    s.prepare_audio = [this](const std::string& path) -> kmp::Result<std::string> {
      ++prepares;
      return path;
    };
    // Keeps the request with its respond callback and answers nothing, so the test can see the
    // dispatcher did not answer either.
    s.spawn_command_task = [this](AsyncRequest request) { spawned.push_back(std::move(request)); };
    return s;
  }
};

const char* const sync_commands_with_state[] = {
    "get_albums",          "get_tracks",         "get_artists",         "scan_library",
    "search_tracks",       "get_album_by_id",    "get_artist_by_id",    "get_album_tracks",
    "get_artist_images",   "add_watched_folder", "get_watched_folders", "remove_watched_folder",
    "get_albums_for_artist",
};

TEST(CommandsDispatch, EveryCommandNameIsHandled) {
  Spies spies;
  const Services services = spies.services();

  // Without a state every command that needs one is refused naming `state`:
  // proof that the name was found and nothing ran.
  for (const char* name : sync_commands_with_state) {
    EXPECT_EQ(dispatch(nullptr, services, name, "{}"),
              rejected(std::string("application state `state` is not available for command `") + name + "`"));
  }
  // scan_library was refused for its state before its service could run.
  EXPECT_EQ(spies.scans, 0);

  // prepare_audio takes no state.
  EXPECT_EQ(dispatch(nullptr, services, "prepare_audio", R"({"path":"/a b/c.aiff"})"), ok(R"("/a b/c.aiff")"));
  EXPECT_EQ(spies.prepares, 1);

  // get_artist_metadata is handed over whole, unread, and not answered here.
  int answers = 0;
  // Called directly rather than through the helper, which expects exactly one answer before
  // returning.
  commands::dispatch_command(nullptr, services, "get_artist_metadata", "not json at all",
                             [&](Reply) { ++answers; });
  EXPECT_EQ(answers, 0);
  ASSERT_EQ(spies.spawned.size(), 1u);
  EXPECT_EQ(spies.spawned[0].name, "get_artist_metadata");
  EXPECT_EQ(spies.spawned[0].args_json, "not json at all");
}

TEST(CommandsDispatch, OtherNamesAreNotFound) {
  using namespace std::string_literals;
  Spies spies;
  const Services services = spies.services();
  // Each name differs from a real one by case, spacing, one byte or punctuation; the "\0"s literal
  // keeps its trailing NUL, making an 11-byte name.
  const std::string names[] = {
      "Get_albums",           // letter case
      "GET_ALBUMS",
      "get_albums ",          // trailing space
      " get_albums",
      "get_album",            // one byte short
      "get_albumss",
      "get_albums\0"s,        // a NUL after a real name
      "get-albums",
      "",
      "get_artist_metadat",
      "get_watched_folder_",  // 19 bytes, no such name
      "get_albums_for_artis",  // 20 bytes
      "plugin:dialog|open",
      "get_artist_metadata_",
  };
  for (const std::string& name : names) {
    // The not-found text quotes nothing: the name goes in as received.
    EXPECT_EQ(dispatch(nullptr, services, name, "{}"), rejected("command " + name + " not found"));
  }
  EXPECT_EQ(spies.scans + spies.prepares, 0);
  EXPECT_TRUE(spies.spawned.empty());
}

TEST(CommandsDispatch, BodyValuesErrorsAndFailuresBecomeOneAnswer) {
  Services services;
  services.prepare_audio = [](const std::string& path) -> kmp::Result<std::string> {
    // Three outcomes from one service: an error result, a thrown exception, and a path that needs
    // JSON escaping.
    if (path == "broken.aiff") return kmp::make_error("Format probe failed: Invalid data found");
    if (path == "throws.aiff") throw std::runtime_error("decoder exploded");
    return std::string("/tmp/cache/\"x\"\\.wav");
  };
  EXPECT_EQ(dispatch(nullptr, services, "prepare_audio", R"({"path":"a.aiff"})"),
            ok(R"("/tmp/cache/\"x\"\\.wav")"));
  // An error text goes back unchanged, never JSON-quoted here.
  EXPECT_EQ(dispatch(nullptr, services, "prepare_audio", R"({"path":"broken.aiff"})"),
            rejected("Format probe failed: Invalid data found"));
  // A thrown exception's message comes back with "Internal error: " in front.
  EXPECT_EQ(dispatch(nullptr, services, "prepare_audio", R"({"path":"throws.aiff"})"),
            rejected("Internal error: decoder exploded"));
}

TEST(CommandsDispatch, UnboundServicesRejectTheirCommands) {
  const Services none;
  const commands::AppState state{"/nonexistent/music_library.db"};
  // The refusal names the command, not the database, even though this path's folder does not
  // exist.
  EXPECT_EQ(dispatch(&state, none, "scan_library", "{}"), rejected("command scan_library is not available"));
  EXPECT_EQ(dispatch(&state, none, "add_watched_folder", R"({"path":"/m"})"),
            rejected("command add_watched_folder is not available"));
  EXPECT_EQ(dispatch(&state, none, "prepare_audio", R"({"path":"/m.aiff"})"),
            rejected("command prepare_audio is not available"));
  // With no spawn service, get_artist_metadata is refused inline, so the helper still sees exactly
  // one answer.
  EXPECT_EQ(dispatch(&state, none, "get_artist_metadata", "{}"),
            rejected("command get_artist_metadata is not available"));
}

// A stand-in for the artist-metadata task: reads what the real task reads, in
// its order, and answers from the cache only.
void run_artist_metadata_task(const commands::AppState* state, AsyncRequest request) {
  const auto fail = [&](const std::string& text) { request.respond(Reply{false, text}); };
  // The state first, then artistId, then forceRefresh; the first failure is the answer, which
  // fixes which error each bad request below gets.
  auto st = commands::read_state_arg(state, request.name);
  if (!st) return fail(st.error());
  auto artist_id = commands::read_integer_arg(request.args_json, "artistId", request.name);
  if (!artist_id) return fail(artist_id.error());
  auto force = commands::read_boolean_arg(request.args_json, "forceRefresh", request.name);
  if (!force) return fail(force.error());

  auto conn = db::open_connection((*st)->db_path);
  if (!conn) return fail(conn.error());
  auto artist = db::get_artist_by_id(*conn, *artist_id);
  if (!artist) return fail(artist.error());
  // A query that succeeds but finds no artist is reported separately from a database error.
  if (!*artist) return fail("Artist not found");
  auto cached = db::get_cached_artist_metadata(*conn, *artist_id);
  if (!cached) return fail(cached.error());
  request.respond(Reply{true, kmp::json::artist_metadata_to_json(*cached)});
}

TEST(CommandsDispatch, ArtistMetadataIsAnsweredLaterByItsTask) {
  kmp::testing::Library library;
  const std::int64_t artist = library.artist("Alpha");
  {
    auto conn = library.connect();
    // The clock callback fixes the stored time at 100 seconds, which comes back as fetched_at 100.
    ASSERT_TRUE(db::save_artist_metadata(conn, artist, "https://img/a.jpg", std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt, std::nullopt,
                                         [] { return std::chrono::system_clock::time_point{std::chrono::seconds(100)}; })
                    .ok());
  }

  std::deque<AsyncRequest> queued;
  Services services;
  services.spawn_command_task = [&](AsyncRequest request) { queued.push_back(std::move(request)); };

  std::vector<Reply> replies;
  const auto send = [&](std::string args) {
    commands::dispatch_command(&library.state(), services, "get_artist_metadata", args,
                               [&](Reply reply) { replies.push_back(std::move(reply)); });
  };
  // Four requests: a cached artist, an unknown id, a missing forceRefresh and a string artistId.
  send(R"({"artistId":)" + std::to_string(artist) + R"(,"forceRefresh":false})");
  send(R"({"artistId":999,"forceRefresh":false})");
  send(R"({"artistId":999})");
  send(R"({"artistId":"1","forceRefresh":false})");
  EXPECT_TRUE(replies.empty());  // handed off, nothing answered inline
  ASSERT_EQ(queued.size(), 4u);

  // Run in arrival order, so replies line up with the sends.
  while (!queued.empty()) {
    run_artist_metadata_task(&library.state(), std::move(queued.front()));
    queued.pop_front();
  }
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0], ok(R"({"artist_id":1,"image_url":"https://img/a.jpg","bio":null,"summary":null,)"
                           R"("url":null,"listeners":null,"playcount":null,"fetched_at":100})"));
  EXPECT_EQ(replies[1], rejected("Artist not found"));
  EXPECT_EQ(replies[2], rejected("invalid argument `forceRefresh` for command `get_artist_metadata`: "
                                 "missing required key"));
  EXPECT_EQ(replies[3], rejected("invalid argument `artistId` for command `get_artist_metadata`: "
                                 "expected a signed 64-bit integer, found a string"));

  // Before start-up has stored the state, the task refuses naming it.
  run_artist_metadata_task(nullptr, AsyncRequest{"get_artist_metadata", "{}", [&](Reply r) {
                                                   replies.push_back(std::move(r));
                                                 }});
  EXPECT_EQ(replies.back(),
            rejected("application state `state` is not available for command `get_artist_metadata`"));
}

}  // namespace
