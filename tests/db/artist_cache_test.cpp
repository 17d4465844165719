// The artist-information cache.

#include <sqlite3.h>

#include <chrono>

#include "db_fixture.hpp"

namespace {

using dbtest::run_sql;
using dbtest::scalar;
using dbtest::take;
using Images = std::unordered_map<std::int64_t, std::string>;
using std::chrono::system_clock;

// Builds a db::Clock that returns a fixed instant, so fetched_at can be checked exactly.
db::Clock fixed_clock(std::chrono::milliseconds since_epoch) {
  return [since_epoch] { return system_clock::time_point(since_epoch); };
}

class db_artist_cache : public dbtest::DbTest {};

TEST_F(db_artist_cache, ImagesOnlyForIdsWithANonEmptyPicture) {
  // Artist 3 has a URL, 5 an empty one, 7 a NULL one, and 9 no metadata row at all.
  run_sql(conn,
       "INSERT INTO artists (id, name) VALUES (3, 'c'), (5, 'e'), (7, 'g'), (9, 'i');"
       "INSERT INTO artist_metadata (artist_id, image_url) VALUES (3, 'https://img/3'), (5, ''), (7, NULL);");
  EXPECT_EQ(take(db::get_artist_images(conn, {3, 5, 9})), (Images{{3, "https://img/3"}}));
  // A duplicate, a NULL URL and an id with no artist add no entries.
  EXPECT_EQ(take(db::get_artist_images(conn, {3, 3, 7, -1})), (Images{{3, "https://img/3"}}));
}

TEST(db_artist_images, EmptyListTouchesNothing) {
  kmp::testing::TempDir dir;
  std::string not_db = (dir / "notes.txt").string();
  kmp::testing::write_file(not_db, std::string(4096, 'x'));
  // Opening succeeds, and only statements on the connection fail.
  auto conn = take(db::open_connection(not_db));
  // Any statement on this connection would fail with "file is not a database".
  EXPECT_TRUE(take(db::get_artist_images(conn, {})).empty());
  // A single id does run a statement and fails, which shows the empty call returned without one.
  EXPECT_FALSE(db::get_artist_images(conn, {1}).ok());
}

TEST_F(db_artist_cache, ListsLongerThanTheParameterLimitGiveTheSameMap) {
  // A connection that takes only 10 parameters per statement.
  sqlite3_limit(conn.get(), SQLITE_LIMIT_VARIABLE_NUMBER, 10);
  run_sql(conn,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) "
       "INSERT INTO artists (id, name) SELECT i, 'artist ' || i FROM n;"
       "INSERT INTO artist_metadata (artist_id, image_url) VALUES (1, 'u1'), (10, 'u10'), (11, 'u11'), (25, ''), "
       "(30, 'u30');");
  std::vector<std::int64_t> ids;
  // With a limit of 10, the 31 ids need several statements; the map must not depend on where the
  // batches split.
  for (std::int64_t i = 30; i >= 1; --i) ids.push_back(i);
  ids.push_back(1);  // again, in another batch
  // Artist 25's empty URL leaves it out.
  EXPECT_EQ(take(db::get_artist_images(conn, ids)), (Images{{1, "u1"}, {10, "u10"}, {11, "u11"}, {30, "u30"}}));
}

TEST_F(db_artist_cache, MoreIdsThanTheSmallestEngineLimit) {
  run_sql(conn,
       "INSERT INTO artists (id, name) VALUES (1, 'a'), (40000, 'b'), (70000, 'c');"
       "INSERT INTO artist_metadata (artist_id, image_url) VALUES (1, 'u1'), (40000, 'u2'), (70000, 'u3');");
  // 70000 ids are more than SQLite's default parameter limit, so the lookup has to batch even
  // without sqlite3_limit.
  std::vector<std::int64_t> ids;
  for (std::int64_t i = 1; i <= 70000; ++i) ids.push_back(i);
  EXPECT_EQ(take(db::get_artist_images(conn, ids)), (Images{{1, "u1"}, {40000, "u2"}, {70000, "u3"}}));
}

TEST_F(db_artist_cache, SaveReplacesTheWholeRow) {
  std::int64_t artist = take(db::get_or_create_artist(conn, "Someone"));
  EXPECT_FALSE(take(db::get_cached_artist_metadata(conn, artist)));

  dbtest::ok(db::save_artist_metadata(conn, artist, "https://img", "bio", "summary", "https://page", 10, 20,
                                      fixed_clock(std::chrono::milliseconds(1'700'000'000'900))));
  auto first = take(db::get_cached_artist_metadata(conn, artist));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->artist_id, artist);
  EXPECT_EQ(first->image_url, "https://img");
  EXPECT_EQ(first->bio, "bio");
  EXPECT_EQ(first->summary, "summary");
  EXPECT_EQ(first->url, "https://page");
  EXPECT_EQ(first->listeners, 10);
  EXPECT_EQ(first->playcount, 20);
  EXPECT_EQ(first->fetched_at, 1'700'000'000);  // the fraction is dropped

  // Saving all nulls replaces every field rather than keeping the earlier values.
  dbtest::ok(db::save_artist_metadata(conn, artist, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt,
                                      fixed_clock(std::chrono::milliseconds(1'800'000'000'000))));
  auto second = take(db::get_cached_artist_metadata(conn, artist));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->artist_id, artist);
  EXPECT_FALSE(second->image_url || second->bio || second->summary || second->url || second->listeners ||
               second->playcount);
  EXPECT_EQ(second->fetched_at, 1'800'000'000);
  // Both saves left a single row for the artist.
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM artist_metadata"), "1");
}

TEST_F(db_artist_cache, FetchedAtComesFromTheClock) {
  std::int64_t artist = take(db::get_or_create_artist(conn, "Someone"));
  struct Case {
    const char* name;
    db::Clock clock;
    std::optional<std::int64_t> expected;  // none: the current time
  };
  // -5000 ms is stored as 0 rather than as a negative time. 999 ms truncates to 0. An empty Clock
  // falls back to the current time, like system_clock::now.
  const Case cases[] = {
      {"before 1970", fixed_clock(std::chrono::milliseconds(-5'000)), 0},
      {"within the first second", fixed_clock(std::chrono::milliseconds(999)), 0},
      {"no clock given", db::Clock{}, std::nullopt},
      {"default", system_clock::now, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken just before the save, so a current-time stamp cannot be smaller.
    std::int64_t before = std::chrono::duration_cast<std::chrono::seconds>(
                              system_clock::now().time_since_epoch()).count();
    dbtest::ok(db::save_artist_metadata(conn, artist, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt, c.clock));
    // value_or(-1) makes a missing fetched_at fail both checks.
    std::int64_t stored = take(db::get_cached_artist_metadata(conn, artist))->fetched_at.value_or(-1);
    if (c.expected) {
      EXPECT_EQ(stored, *c.expected);
    } else {
      EXPECT_GE(stored, before);
    }
  }
}

TEST_F(db_artist_cache, SaveForAnUnknownArtistStoresNothing) {
  auto result = db::save_artist_metadata(conn, 42, "https://img", std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt);
  ASSERT_FALSE(result.ok());
  // The foreign key to artists rejects id 42, and the failed save leaves no row.
  EXPECT_EQ(result.error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM artist_metadata"), "0");
}

}  // namespace
