// How stored values are read: every reading kind against every storage class,
// and the operations failing as a whole on a mistyped stored value.

#include <functional>

#include "db_fixture.hpp"
#include "support/sqlite/sqlite.hpp"

namespace {

using dbtest::run_sql;
using dbtest::take;
using kmp::sqlite::Statement;

// One value per Statement read method that read_as exercises.
enum class Kind { Int, OptionalInt, Double, Text, OptionalText, TextView, OptionalTextView };

// Reads the single value of "SELECT <expr>" and describes the outcome.
std::string read_as(db::Connection& conn, const std::string& expr, Kind kind) {
  // A SELECT of one expression yields one row, so step must report that row.
  auto stmt = take(kmp::sqlite::prepare(conn, "SELECT " + expr));
  EXPECT_TRUE(take(stmt.step()));
  // Turns a Result into text, either its value through show or "error: " plus the message, so the
  // cases compare as plain strings.
  auto describe = [](const auto& result, auto show) -> std::string {
    return result.ok() ? show(result.value()) : "error: " + result.error();
  };
  // "absent" marks a NULL that was read as an empty optional.
  auto opt_int = [](const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "absent"; };
  auto opt_text = [](const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "absent"; };
  switch (kind) {
    case Kind::Int: return describe(stmt.read_int(0), [](std::int64_t v) { return std::to_string(v); });
    case Kind::OptionalInt: return describe(stmt.read_optional_int(0), opt_int);
    case Kind::Double: return describe(stmt.read_double(0), [](double v) { return "double " + std::to_string(v); });
    case Kind::Text: return describe(stmt.read_text(0), [](const std::string& v) { return "'" + v + "'"; });
    case Kind::OptionalText: return describe(stmt.read_optional_text(0), opt_text);
    case Kind::TextView:
      return describe(stmt.read_text_view(0), [](std::string_view v) { return "'" + std::string(v) + "'"; });
    case Kind::OptionalTextView:
      return describe(stmt.read_optional_text_view(0), [](const std::optional<std::string_view>& v) {
        return v ? "'" + std::string(*v) + "'" : std::string("absent");
      });
  }
  return {};
}

class db_columns : public dbtest::DbTest {};

TEST_F(db_columns, ReadingKindsAcceptOnlyTheirStorageClasses) {
  // The message given by every read of the wrong storage class.
  const std::string bad = "error: Invalid column type";
  struct Case {
    const char* expr;
    Kind kind;
    std::string expected;
  };
  // No read converts between storage classes. Integer reads reject text and reals, such as 1.0.
  // Double reads reject text and NULL but accept the integer 0. Text reads reject numbers, blobs
  // and bytes that are not valid UTF-8.
  const Case cases[] = {
      {"42", Kind::Int, "42"},
      {"-9223372036854775808", Kind::Int, "-9223372036854775808"},
      {"NULL", Kind::Int, bad},
      {"'7'", Kind::Int, bad},
      {"1.0", Kind::Int, bad},
      {"NULL", Kind::OptionalInt, "absent"},
      {"3", Kind::OptionalInt, "3"},
      {"'x'", Kind::OptionalInt, bad},
      {"2.5", Kind::OptionalInt, bad},
      {"1.5", Kind::Double, "double 1.500000"},
      {"0", Kind::Double, "double 0.000000"},  // COALESCE(SUM(..), 0) of an empty album
      {"NULL", Kind::Double, bad},
      {"'1.5'", Kind::Double, bad},
      {"'abc'", Kind::Text, "'abc'"},
      {"''", Kind::Text, "''"},
      {"NULL", Kind::Text, bad},
      {"5", Kind::Text, bad},
      {"X'616263'", Kind::Text, bad},                // a blob is not text
      {"CAST(X'FF' AS TEXT)", Kind::Text, bad},       // not UTF-8
      {"CAST(X'C0AF' AS TEXT)", Kind::Text, bad},     // overlong form
      {"CAST(X'EDA080' AS TEXT)", Kind::Text, bad},   // surrogate
      {"CAST(X'F4908080' AS TEXT)", Kind::Text, bad}, // above U+10FFFF
      {"CAST(X'E282' AS TEXT)", Kind::Text, bad},     // cut short
      {"'é ☃ 𝄞'", Kind::Text, "'é ☃ 𝄞'"},
      {"NULL", Kind::OptionalText, "absent"},
      {"'x'", Kind::OptionalText, "'x'"},
      {"7", Kind::OptionalText, bad},
      {"X'00'", Kind::OptionalText, bad},
      // The borrowed reads follow the same rules, long ASCII runs included.
      {"'abc'", Kind::TextView, "'abc'"},
      {"''", Kind::TextView, "''"},
      {"NULL", Kind::TextView, bad},
      {"5", Kind::TextView, bad},
      {"X'616263'", Kind::TextView, bad},
      {"CAST(X'4142434445464748FF' AS TEXT)", Kind::TextView, bad},          // after eight ASCII bytes
      {"CAST(X'41424344454647C3' AS TEXT)", Kind::TextView, bad},            // cut short at the eighth
      {"CAST(X'414243444546474849C0AF' AS TEXT)", Kind::TextView, bad},      // overlong, past the first eight
      {"'abcdefghijklmnopÃ©qrstuvw'", Kind::TextView, "'abcdefghijklmnopÃ©qrstuvw'"},
      {"NULL", Kind::OptionalTextView, "absent"},
      {"'x'", Kind::OptionalTextView, "'x'"},
      {"7", Kind::OptionalTextView, bad},
      {"CAST(X'41414141414141414141414141414141ED' AS TEXT)", Kind::OptionalTextView, bad},
      {"CAST(X'4142434445464748FF' AS TEXT)", Kind::Text, bad},
  };
  for (const auto& c : cases) {
    // The streamed expression names the case that failed.
    EXPECT_EQ(read_as(conn, c.expr, c.kind), c.expected) << c.expr;
  }
}

TEST_F(db_columns, TextKeepsAnEmbeddedNulBothWays) {
  // ?1 is used twice; length of its blob form counts bytes, so 3 shows the NUL was bound and not
  // cut off.
  auto stmt = take(kmp::sqlite::prepare(conn, "SELECT ?1, length(CAST(?1 AS BLOB))"));
  // The length argument keeps the embedded NUL that a C-string constructor would stop at.
  const std::string text("a\0b", 3);
  dbtest::ok(stmt.bind(1, std::string_view(text)));
  ASSERT_TRUE(take(stmt.step()));
  EXPECT_EQ(take(stmt.read_text(0)), text);
  EXPECT_EQ(take(stmt.read_int(1)), 3);
}

TEST_F(db_columns, MistypedStoredValueFailsTheWholeOperation) {
  // One album, one track and one metadata row, so each corruption below hits the row its query
  // reads.
  run_sql(conn,
       "INSERT INTO artists (id, name) VALUES (1, 'Fine'), (2, 'Also fine');"
       "INSERT INTO albums (id, title, artist_id, year) VALUES (1, 'Fine album', 1, 2000);"
       "INSERT INTO tracks (title, album_id, artist_id, track_number, duration_secs, file_path) "
       "VALUES ('Fine track', 1, 1, 1, 10.0, '/m/1.mp3');"
       "INSERT INTO artist_metadata (artist_id) VALUES (1);");
  struct Case {
    const char* corrupt;
    std::function<std::string(db::Connection&)> run;
  };
  auto error_of = [](const auto& result) { return result.ok() ? std::string("ok") : result.error(); };
  // Each case stores one value of the wrong type, then runs an operation that reads it.
  const Case cases[] = {
      {"UPDATE tracks SET track_number = 'one'", [&](auto& c) { return error_of(db::get_tracks(c, {}, {})); }},
      {"UPDATE tracks SET duration_secs = 'long'", [&](auto& c) { return error_of(db::get_tracks(c, 1, {})); }},
      {"UPDATE tracks SET format = X'4D5033'", [&](auto& c) { return error_of(db::search_tracks(c, "Fine")); }},
      {"UPDATE albums SET year = X'07'", [&](auto& c) { return error_of(db::get_album_by_id(c, 1)); }},
      {"UPDATE albums SET title = CAST(X'FF' AS TEXT)", [&](auto& c) { return error_of(db::get_albums(c, 1)); }},
      {"UPDATE artists SET name = CAST(X'FE' AS TEXT) WHERE id = 2",
       [&](auto& c) { return error_of(db::get_artists(c)); }},
      {"UPDATE artist_metadata SET listeners = 'many'",
       [&](auto& c) { return error_of(db::get_cached_artist_metadata(c, 1)); }},
      {"UPDATE artist_metadata SET image_url = X'01'",
       [&](auto& c) { return error_of(db::get_artist_images(c, {1})); }},
      {"INSERT INTO watched_folders (path) VALUES (X'2F61')",
       [&](auto& c) { return error_of(db::get_watched_folders(c)); }},
      {"UPDATE albums SET cover_art = X'FFD8'", [&](auto& c) { return error_of(db::get_album_cover(c, 1)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.corrupt);
    // The savepoint lets each corruption be undone before the next case, so every case sees only
    // its own bad value.
    run_sql(conn, "SAVEPOINT corrupt; " + std::string(c.corrupt));
    // The operation returns the read error itself, not a partial result.
    EXPECT_EQ(c.run(conn), "Invalid column type");
    run_sql(conn, "ROLLBACK TO corrupt; RELEASE corrupt");
  }
}

}  // namespace
