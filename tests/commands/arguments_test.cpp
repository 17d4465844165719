/*
 * Checks how commands read their JSON arguments before any body runs. Each case sends one request
 * through the test dispatch helper against its own unopened database path, and whether that file
 * exists afterwards shows whether the body ran. Accepted payloads must leave the file. Rejected
 * ones must start with a fixed prefix naming the key, contain a fragment of the reason, and leave
 * no file. The later tests pin four things: which bad key is reported first, that the missing
 * state outranks every argument, that prepare_audio reads its path without a state, and what the
 * exported readers and the Arguments class return.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "fixture.hpp"

namespace {

using kmp::testing::dispatch;

// One request with a payload; `bad_key` empty when it must be accepted, else
// the key the rejection must name, and a piece of the reason.
struct AcceptCase {
  const char* command;
  const char* args;
  // Only its first byte is tested. Empty means the case must be accepted; any other text is the
  // key the expected prefix must name.
  const char* bad_key;
  // Searched for only after the prefix, so the default empty reason matches any text, and rows
  // that give only a key check just the prefix.
  const char* reason = "";
};

// Every body here opens the database first, which creates the missing file: a
// file left uncreated proves that the body never ran.
TEST(CommandsArguments, AcceptanceTable) {
  // The integer rows accept both ends of the signed 64-bit range and reject one past either end.
  // They also reject a fraction or exponent even when the value is whole, such as 3.0 or 1e2, and
  // every non-number JSON type. Key lookup is case-sensitive, so `ID` leaves `id` missing.
  const AcceptCase cases[] = {
      // integer
      {"get_album_by_id", R"({"id":3})", ""},
      {"get_album_by_id", R"({"id":-1})", ""},
      {"get_album_by_id", R"({"id":0})", ""},
      {"get_album_by_id", R"({"id":-0})", ""},
      {"get_album_by_id", R"({"id":9223372036854775807})", ""},
      {"get_album_by_id", R"({"id":-9223372036854775808})", ""},
      {"get_album_by_id", R"({ "id" : 3 , "other": [1, {"x": null}] })", ""},
      {"get_album_by_id", R"({"id":"3"})", "id", "found a string"},
      {"get_album_by_id", R"({"id":3.0})", "id", "the number 3.0 written with a fraction or exponent"},
      {"get_album_by_id", R"({"id":3.5})", "id", "fraction or exponent"},
      {"get_album_by_id", R"({"id":1e2})", "id", "the number 1e2 written with a fraction or exponent"},
      {"get_album_by_id", R"({"id":-1E0})", "id", "fraction or exponent"},
      {"get_album_by_id", R"({"id":9223372036854775808})", "id",
       "the integer 9223372036854775808 is out of the signed 64-bit range"},
      {"get_album_by_id", R"({"id":-9223372036854775809})", "id", "out of the signed 64-bit range"},
      {"get_album_by_id", R"({"id":18446744073709551616})", "id", "out of the signed 64-bit range"},
      {"get_album_by_id", R"({"id":null})", "id", "found null"},
      {"get_album_by_id", R"({"id":true})", "id", "found the boolean true"},
      {"get_album_by_id", R"({"id":[3]})", "id", "found an array"},
      {"get_album_by_id", R"({"id":{}})", "id", "found an object"},
      {"get_album_by_id", R"({})", "id", "missing required key"},
      {"get_album_by_id", R"({"ID":3})", "id", "missing required key"},
      {"get_artist_by_id", R"({"id":"2"})", "id"},
      {"get_album_tracks", R"({"albumId":2.0})", "albumId"},
      {"get_albums_for_artist", R"({"artistId":null})", "artistId"},
      {"get_albums_for_artist", R"({"artistId":7})", ""},
      // optional integer
      {"get_tracks", R"({})", ""},
      {"get_tracks", R"({"albumId":null,"artistId":5})", ""},
      {"get_tracks", R"({"albumId":5})", ""},
      {"get_tracks", R"({"albumId":"5"})", "albumId", "found a string"},
      {"get_tracks", R"({"albumId":5.0})", "albumId", "fraction or exponent"},
      {"get_tracks", R"({"albumId":[]})", "albumId", "found an array"},
      {"get_albums", R"({"artistId":null})", ""},
      {"get_albums", R"({"artistId":false})", "artistId"},
      // text
      {"search_tracks", R"({"query":"x"})", ""},
      {"search_tracks", R"({"query":null})", "query", "expected a string, found null"},
      {"search_tracks", R"({"query":3})", "query", "expected a string, found the integer 3"},
      {"search_tracks", R"({})", "query", "missing required key"},
      {"remove_watched_folder", R"({"path":""})", ""},
      {"remove_watched_folder", R"({"path":"\u0000"})", ""},
      {"remove_watched_folder", R"({"path":["/m"]})", "path"},
      // list of integers
      {"get_artist_images", R"({"artistIds":[]})", ""},
      {"get_artist_images", R"({"artistIds":[1,1,-2]})", ""},
      {"get_artist_images", R"({"artistIds":[1,"2"]})", "artistIds", "element 1: expected a signed 64-bit integer"},
      {"get_artist_images", R"({"artistIds":[1.0]})", "artistIds", "element 0: expected"},
      {"get_artist_images", R"({"artistIds":[9223372036854775808]})", "artistIds", "out of the signed"},
      {"get_artist_images", R"({"artistIds":[null]})", "artistIds", "element 0"},
      {"get_artist_images", R"({"artistIds":null})", "artistIds", "expected an array"},
      {"get_artist_images", R"({"artistIds":{}})", "artistIds", "found an object"},
      {"get_artist_images", R"({"artistIds":5})", "artistIds"},
      {"get_artist_images", R"({})", "artistIds", "missing required key"},
      // payload shapes: unread keys ignored, no object means no keys
      {"get_artists", R"({"artistId":"whatever"})", ""},
      {"get_watched_folders", R"({"path":7})", ""},
      {"get_tracks", R"([1,2])", ""},
      {"get_tracks", R"(null)", ""},
      {"get_tracks", "", ""},
      {"get_album_by_id", R"([3])", "id", "missing required key"},
      {"get_album_by_id", R"("id")", "id", "missing required key"},
      {"get_album_by_id", R"({"id":3)", "id", "the arguments are not valid JSON: "},
      {"get_album_by_id", R"({"id":3} x)", "id", "not valid JSON"},
      {"get_album_by_id", "{\"id\":3,\"t\":\"\xff\"}", "id", "not valid JSON"},
      {"get_artists", R"({"id":)", ""},  // reads no key, so never looks at the payload
  };

  // Far deeper than any argument: refused rather than built.
  const std::string deep = R"({"id":1,"x":)" + std::string(100, '[') + std::string(100, ']') + "}";
  // The shallow payload nests 61 levels (the outer object plus 60 arrays), under the 64 named in
  // the deep case's reason, while the deep one nests 101. Depth is therefore checked on the whole
  // payload, even under a key no command reads.
  const std::string shallow = R"({"id":1,"x":)" + std::string(60, '[') + std::string(60, ']') + "}";
  // Copied into a vector so the two built cases can be added. Their c_str pointers stay valid
  // because deep and shallow live until the end of the test.
  std::vector<AcceptCase> all(std::begin(cases), std::end(cases));
  all.push_back({"get_album_by_id", deep.c_str(), "id", "nested more than 64 levels deep"});
  all.push_back({"get_album_by_id", shallow.c_str(), ""});

  kmp::testing::TempDir dir;
  int n = 0;
  for (const AcceptCase& c : all) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // A separate file per case, so a file created by one accepted case cannot make a later
    // rejected case look as though its body ran.
    const std::filesystem::path db_path = dir / ("case" + std::to_string(n++) + ".db");
    // Only a path; the database is not initialised here, so a body that runs creates the file by
    // opening it.
    const commands::AppState state{db_path.string()};
    const commands::Reply reply = dispatch(&state, commands::Services{}, c.command, c.args);
    if (*c.bad_key == '\0') {
      // Only the file is checked, not reply.ok: reaching the body is what this table tests,
      // whatever the body answers on an empty database.
      EXPECT_TRUE(std::filesystem::exists(db_path)) << "the body did not run: " << reply.text;
      continue;
    }
    EXPECT_FALSE(reply.ok);
    const std::string prefix =
        std::string("invalid argument `") + c.bad_key + "` for command `" + c.command + "`: ";
    // A substring of the prefix's length checks the exact start; a reply shorter than the prefix
    // yields a shorter substring and fails.
    EXPECT_EQ(reply.text.substr(0, prefix.size()), prefix) << reply.text;
    EXPECT_NE(reply.text.find(c.reason, prefix.size()), std::string::npos) << reply.text;
    EXPECT_FALSE(std::filesystem::exists(db_path)) << "the body ran";
  }
}

// With both keys bad, albumId is named even though artistId comes first in the payload. The
// reported key follows the command's reading order, not the payload's order, and the second call
// shows artistId is read once albumId passes.
TEST(CommandsArguments, FirstBadArgumentInReadingOrderIsNamed) {
  kmp::testing::TempDir dir;
  const commands::AppState state{(dir / "music_library.db").string()};
  const commands::Services services;

  auto reply = dispatch(&state, services, "get_tracks", R"({"artistId":"y","albumId":"x"})");
  // 45 bytes run through `get_t`; the next check takes one byte more for the longer key name.
  EXPECT_EQ(reply.text.substr(0, 45), "invalid argument `albumId` for command `get_t");
  reply = dispatch(&state, services, "get_tracks", R"({"albumId":1,"artistId":"y"})");
  EXPECT_EQ(reply.text.substr(0, 46), "invalid argument `artistId` for command `get_t");
  // The state comes before every argument.
  reply = dispatch(nullptr, services, "get_tracks", R"({"albumId":"x"})");
  EXPECT_EQ(reply.text, "application state `state` is not available for command `get_tracks`");
  // This path was given to the first two calls, so no file here confirms that neither rejection
  // reached a body.
  EXPECT_FALSE(std::filesystem::exists(state.db_path));
}

// prepare_audio takes no state, so a null state is no error here. The counter shows the service is
// called only once `path` reads as a string, and an empty string is passed on.
TEST(CommandsArguments, PrepareAudioPathIsReadWithoutState) {
  int calls = 0;
  commands::Services services;
  services.prepare_audio = [&](const std::string& path) -> kmp::Result<std::string> {
    ++calls;
    return path;
  };
  EXPECT_FALSE(dispatch(nullptr, services, "prepare_audio", R"({"path":null})").ok);
  EXPECT_FALSE(dispatch(nullptr, services, "prepare_audio", R"({"file":"/a.aiff"})").ok);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(dispatch(nullptr, services, "prepare_audio", R"({"path":""})").ok);
  EXPECT_EQ(calls, 1);
}

TEST(CommandsArguments, ExportedReaders) {
  constexpr std::string_view command = "get_artist_metadata";
  // The exported readers parse the raw argument text on each call and name the command in their
  // errors.
  EXPECT_EQ(*commands::read_integer_arg(R"({"artistId":12,"forceRefresh":true})", "artistId", command), 12);
  EXPECT_EQ(*commands::read_boolean_arg(R"({"artistId":12,"forceRefresh":true})", "forceRefresh", command), true);
  EXPECT_EQ(*commands::read_boolean_arg(R"({"forceRefresh":false})", "forceRefresh", command), false);

  const char* const bad_booleans[] = {R"({"forceRefresh":0})", R"({"forceRefresh":"true"})",
                                      R"({"forceRefresh":null})", R"({})"};
  // Only JSON true or false counts as a boolean: zero, the string "true", null and a missing key
  // are each rejected with the standard prefix.
  for (const char* args : bad_booleans) {
    const auto read = commands::read_boolean_arg(args, "forceRefresh", command);
    ASSERT_FALSE(read.ok()) << args;
    // rfind from position 0 returning 0 means the error starts with the prefix.
    EXPECT_EQ(read.error().rfind("invalid argument `forceRefresh` for command `get_artist_metadata`: ", 0), 0u)
        << read.error();
  }

  // Arguments parses once, then each reader takes a key and a command name. The escaped quote
  // comes back decoded, and optional_integer treats null and a missing key alike as nullopt.
  const commands::Arguments args(R"({"artistIds":[3,-4],"query":"a\"b","n":null})");
  EXPECT_EQ(*args.integer_list("artistIds", "x"), (std::vector<std::int64_t>{3, -4}));
  EXPECT_EQ(*args.text("query", "x"), "a\"b");
  EXPECT_EQ(*args.optional_integer("n", "x"), std::nullopt);
  EXPECT_EQ(*args.optional_integer("missing", "x"), std::nullopt);

  commands::AppState state{"/x.db"};
  // read_state_arg hands back the same pointer it was given; the path is never opened here.
  EXPECT_EQ(*commands::read_state_arg(&state, command), &state);
}

}  // namespace
