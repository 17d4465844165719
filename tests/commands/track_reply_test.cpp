// The exact text of the track-list replies, written row by row from the
// statement, for rows that stress every field: nulls wherever the schema allows
// them, extreme and negative integers, escapes, non-ASCII text and durations
// at the edges of the float form.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "fixture.hpp"
#include "json/json.hpp"

namespace {

using kmp::testing::dispatch;
using kmp::testing::Library;
using kmp::testing::ok;
using kmp::testing::rejected;

// Rows in the order of the all-tracks list (artist name, album title, number,
// title; nulls first), each with the object its reply must hold.
struct Row {
  // An SQL values list spliced into the INSERT in SetUp, so it can use expressions such as char()
  // and ||.
  const char* values;  // id, title, album_id, artist_id, track_number, duration_secs,
                       // file_path, format, sample_rate, bit_depth
  std::string object;
};

// Built once and shared, so a row's index here is also its position in the all-tracks reply.
const std::vector<Row>& awkward_rows() {
  static const std::vector<Row> rows = {
      {"1, '', NULL, NULL, NULL, 0.0, '/m/new' || char(10) || 'line.wav', NULL, NULL, NULL",
       R"({"id":1,"title":"","album_id":null,"album_title":null,"artist_id":null,"artist_name":null,)"
       R"("track_number":null,"duration_secs":0.0,"file_path":"/m/new\nline.wav","format":null,)"
       R"("sample_rate":null,"bit_depth":null,"cover_art":null})"},
      {"-7, 'ctrl ' || char(1) || char(31) || char(127), NULL, NULL, -3, 1e-7, '/m/2', 'WAV', "
       "-9223372036854775808, 0",
       R"({"id":-7,"title":"ctrl \u0001\u001f)"
       "\x7f"
       R"(","album_id":null,"album_title":null,"artist_id":null,"artist_name":null,)"
       R"("track_number":-3,"duration_secs":1e-7,"file_path":"/m/2","format":"WAV",)"
       R"("sample_rate":-9223372036854775808,"bit_depth":0,"cover_art":null})"},
      {"9223372036854775807, 'Tab' || char(9) || 'here', 2, NULL, 1, 215.5, 'C:\\Music\\3.flac', 'FLAC', 44100, 16",
       R"({"id":9223372036854775807,"title":"Tab\there","album_id":2,"album_title":"Plain","artist_id":null,)"
       R"("artist_name":null,"track_number":1,"duration_secs":215.5,"file_path":"C:\\Music\\3.flac",)"
       R"("format":"FLAC","sample_rate":44100,"bit_depth":16,"cover_art":null})"},
      {"4, 'no number', -5, 1, NULL, 180, '/m/4.mp3', 'MP3', 48000, NULL",
       "{\"id\":4,\"title\":\"no number\",\"album_id\":-5,\"album_title\":\"Caf\xc3\xa9 \\\"Live\\\"\","
       "\"artist_id\":1,\"artist_name\":\"Das \xc3\x9cml\xc3\xa4ut \xf0\x9d\x84\x9e\",\"track_number\":null,"
       "\"duration_secs\":180.0,\"file_path\":\"/m/4.mp3\",\"format\":\"MP3\",\"sample_rate\":48000,"
       "\"bit_depth\":null,\"cover_art\":\"app://localhost/cover/-5\"}"},
      {"5, '1234567\"' || '12345678\\\\2345678' || char(13) || 'x', -5, 1, 9223372036854775807, 1e17, "
       "'/m/5.flac', 'FLAC', 96000, 24",
       "{\"id\":5,\"title\":\"1234567\\\"12345678\\\\\\\\2345678\\rx\",\"album_id\":-5,"
       "\"album_title\":\"Caf\xc3\xa9 \\\"Live\\\"\",\"artist_id\":1,"
       "\"artist_name\":\"Das \xc3\x9cml\xc3\xa4ut \xf0\x9d\x84\x9e\",\"track_number\":9223372036854775807,"
       "\"duration_secs\":1e+17,\"file_path\":\"/m/5.flac\",\"format\":\"FLAC\",\"sample_rate\":96000,"
       "\"bit_depth\":24,\"cover_art\":\"app://localhost/cover/-5\"}"},
      {"6, 'AC/DC \xc3\xa9 \xf0\x9f\x8e\xb5', 9223372036854775807, 9223372036854775807, 2, 0.1 + 0.2, "
       "'/m/\xc3\xa9/6.opus', 'OPUS', 48000, NULL",
       "{\"id\":6,\"title\":\"AC/DC \xc3\xa9 \xf0\x9f\x8e\xb5\",\"album_id\":9223372036854775807,"
       "\"album_title\":\"Zz\",\"artist_id\":9223372036854775807,\"artist_name\":\"zeta\","
       "\"track_number\":2,\"duration_secs\":0.30000000000000004,\"file_path\":\"/m/\xc3\xa9/6.opus\","
       "\"format\":\"OPUS\",\"sample_rate\":48000,\"bit_depth\":null,"
       "\"cover_art\":\"app://localhost/cover/9223372036854775807\"}"},
  };
  return rows;
}

// Joins the objects with commas inside brackets; a size above 1 means something already follows
// the '['.
std::string array_of(const std::vector<std::string>& objects) {
  std::string text = "[";
  for (const std::string& object : objects) {
    if (text.size() > 1) text += ',';
    text += object;
  }
  return text + "]";
}

class CommandsTrackReplies : public ::testing::Test {
 protected:
  // The albums get ids -5, 2 and the largest int64, so the cover link must print negative and
  // extreme ids. Album 2 has no cover and gives null.
  void SetUp() override {
    library_.exec(
        "INSERT INTO artists (id, name) VALUES (1, 'Das \xc3\x9cml\xc3\xa4ut \xf0\x9d\x84\x9e'), "
        "(9223372036854775807, 'zeta');"
        "INSERT INTO albums (id, title, artist_id, year, cover_art) VALUES "
        "(-5, 'Caf\xc3\xa9 \"Live\"', 1, 2001, 'data:image/jpeg;base64,/9j/'), "
        "(2, 'Plain', NULL, NULL, NULL), "
        "(9223372036854775807, 'Zz', 9223372036854775807, -1, 'data:image/jpeg;base64,AA==');");
    // Each row carries its own id, so the reply ids are exactly those written in awkward_rows.
    for (const Row& row : awkward_rows()) {
      library_.exec(std::string("INSERT INTO tracks (id, title, album_id, artist_id, track_number, duration_secs, "
                                "file_path, format, sample_rate, bit_depth) VALUES (") +
                    row.values + ")");
    }
  }

  // Uses empty Services, since these commands only read the database.
  commands::Reply call(std::string_view name, std::string_view args = "{}") {
    return dispatch(&library_.state(), {}, name, args);
  }

  // The expected reply object for the row at index in awkward_rows.
  std::string object(std::size_t index) const { return awkward_rows()[index].object; }

  Library library_;
};

TEST_F(CommandsTrackReplies, AwkwardRowsAreWrittenExactly) {
  std::vector<std::string> all;
  for (const Row& row : awkward_rows()) all.push_back(row.object);
  // Durations test the number form: 180 is written 180.0, 1e17 becomes 1e+17, and 0.1 + 0.2 is
  // written with 17 significant digits.
  EXPECT_EQ(call("get_tracks"), ok(array_of(all)));
  // Artist 1 owns only the rows at indices 3 and 4.
  EXPECT_EQ(call("get_tracks", R"({"artistId":1})"), ok(array_of({object(3), object(4)})));
  // The largest int64 survives parsing as an exact albumId.
  EXPECT_EQ(call("get_tracks", R"({"albumId":9223372036854775807})"), ok(array_of({object(5)})));
  EXPECT_EQ(call("get_album_tracks", R"({"albumId":-5})"), ok(array_of({object(3), object(4)})));
  EXPECT_EQ(call("search_tracks", R"({"query":"ctrl"})"), ok(array_of({object(1)})));
  // "Caf" matches through the album title of rows 3 and 4.
  EXPECT_EQ(call("search_tracks", R"({"query":"Caf"})"), ok(array_of({object(3), object(4)})));
}

TEST_F(CommandsTrackReplies, StreamedReplyMatchesTheRecordsWrittenAsAList) {
  auto conn = library_.connect();
  // The list-building path gives the reference that the streamed reply must equal byte for byte.
  const auto tracks = db::get_tracks(conn, std::nullopt, std::nullopt);
  ASSERT_TRUE(tracks.ok()) << tracks.error();
  EXPECT_EQ(call("get_tracks"), ok(kmp::json::track_list_to_json(*tracks)));
  // As the query, '%' matches every row here, so both paths cover the full set.
  const auto found = db::search_tracks(conn, "%");
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(call("search_tracks", R"({"query":"%"})"), ok(kmp::json::track_list_to_json(*found)));
}

TEST_F(CommandsTrackReplies, ABadRowLateInTheListRejectsTheWholeReply) {
  // The last row of the list fails to read after the others were written out.
  library_.exec("UPDATE tracks SET bit_depth = 'deep' WHERE id = 6");
  // The whole reply becomes the error: no partial array is returned, although five rows were
  // written before the bad one.
  EXPECT_EQ(call("get_tracks"), rejected("Invalid column type"));
  EXPECT_EQ(call("search_tracks", R"({"query":"%"})"), rejected("Invalid column type"));
  // Album -5 does not hold track 6, so its list still succeeds.
  EXPECT_EQ(call("get_album_tracks", R"({"albumId":-5})"), ok(array_of({object(3), object(4)})));
}

}  // namespace
