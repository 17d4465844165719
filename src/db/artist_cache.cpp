// The artist-information cache: picture addresses for the grid, and the cached
// encyclopedia row of one artist.

#include <algorithm>
#include <string>

#include "db/db.hpp"
#include "db/internal.hpp"
#include "db/rows.hpp"

namespace db {
namespace detail {

// Gives the texts "?1" to "?count" in order, for example "?1", "?2", "?3" for a count of 3; a
// count of 0 gives an empty list.
std::vector<std::string> numbered_placeholders(std::size_t count) {
  std::vector<std::string> texts;
  texts.reserve(count);
  for (std::size_t i = 1; i <= count; ++i) texts.push_back("?" + std::to_string(i));
  return texts;
}

}  // namespace detail

namespace {

using kmp::sqlite::Statement;

// The tail's filter drops NULL and empty picture addresses, so an id with such a row gets no map
// entry, just like an id with no row at all.
constexpr const char* kImagesHead = "SELECT artist_id, image_url FROM artist_metadata\nWHERE artist_id IN (";
constexpr const char* kImagesTail = ") AND image_url IS NOT NULL AND image_url != ''";

constexpr const char* kSelectMetadata =
    "SELECT artist_id, image_url, bio, summary, url, listeners, playcount, fetched_at "
    "FROM artist_metadata WHERE artist_id = ?1";

// INSERT OR REPLACE swaps out the whole row of an existing artist_id, so an absent optional
// overwrites the value stored before with NULL.
constexpr const char* kSaveMetadata =
    "INSERT OR REPLACE INTO artist_metadata "
    "(artist_id, image_url, bio, summary, url, listeners, playcount, fetched_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

// The engine resolves each numbered parameter by a linear search, so one
// statement with n of them costs n squared (32,766 ids take about 1.5 s); small
// batches keep a long list linear and stay far below any engine's limit.
constexpr std::size_t kMaxIdsPerBatch = 1000;

// Puts the placeholders between head and tail, separated by ", "; a count of 3 gives "... WHERE
// artist_id IN (?1, ?2, ?3) AND image_url IS NOT NULL ...". get_artist_images only calls it with a
// count of 1 or more.
std::string images_sql(std::size_t count) {
  std::string sql = kImagesHead;
  auto placeholders = detail::numbered_placeholders(count);
  for (std::size_t i = 0; i < placeholders.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += placeholders[i];
  }
  sql += kImagesTail;
  return sql;
}

// Prepares a statement for one batch, binds ids[i] to parameter i + 1 and adds each returned row
// to `images`. A shorter last batch has fewer placeholders, so the SQL is built again for every
// batch.
kmp::Result<void> add_images(Connection& conn, const std::int64_t* ids, std::size_t count,
                             std::unordered_map<std::int64_t, std::string>& images) {
  DB_TRY_ASSIGN(Statement stmt, kmp::sqlite::prepare(conn, images_sql(count)));
  for (std::size_t i = 0; i < count; ++i) DB_TRY(stmt.bind(static_cast<int>(i + 1), ids[i]));
  for (;;) {
    // The loop ends only when no row is left; a failed step or read returns the error, and the
    // caller then drops the partly filled map.
    DB_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return {};
    DB_TRY_ASSIGN(std::int64_t id, stmt.read_int(0));
    DB_TRY_ASSIGN(std::string url, stmt.read_text(1));
    images.insert_or_assign(id, std::move(url));
  }
}

// Times before 1970 give 0. duration_cast truncates, so 1.9 s after the epoch gives 1.
std::int64_t seconds_since_epoch(std::chrono::system_clock::time_point now) {
  auto since = now.time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

}  // namespace

kmp::Result<std::unordered_map<std::int64_t, std::string>> get_artist_images(
    Connection& conn, const std::vector<std::int64_t>& artist_ids) {
  std::unordered_map<std::int64_t, std::string> images;
  // An empty list returns the empty map without preparing any statement.
  if (artist_ids.empty()) return images;
  // A list longer than one statement may bind is looked up batch by batch; the
  // merged map is what a single statement would have given.
  auto limit = std::max(1, kmp::sqlite::max_parameters(conn));
  // The batch is at least 1 and at most 1000. For example, 2,500 ids with a limit of 32,766 run as
  // batches of 1000, 1000 and 500.
  std::size_t batch = std::min(kMaxIdsPerBatch, static_cast<std::size_t>(limit));
  for (std::size_t start = 0; start < artist_ids.size(); start += batch) {
    std::size_t count = std::min(batch, artist_ids.size() - start);
    DB_TRY(add_images(conn, artist_ids.data() + start, count, images));
  }
  return images;
}

kmp::Result<std::optional<ArtistMetadata>> get_cached_artist_metadata(Connection& conn,
                                                                      std::int64_t artist_id) {
  // artist_id is the table's primary key, so the statement gives at most one row, and a single
  // step is enough.
  DB_TRY_ASSIGN(Statement stmt, kmp::sqlite::prepare(conn, kSelectMetadata));
  DB_TRY(stmt.bind(1, artist_id));
  DB_TRY_ASSIGN(bool has_row, stmt.step());
  if (!has_row) return std::optional<ArtistMetadata>();
  DB_TRY_ASSIGN(ArtistMetadata metadata, detail::artist_metadata_from_row(stmt));
  return std::optional<ArtistMetadata>(std::move(metadata));
}

kmp::Result<void> save_artist_metadata(Connection& conn, std::int64_t artist_id,
                                       const std::optional<std::string>& image_url,
                                       const std::optional<std::string>& bio,
                                       const std::optional<std::string>& summary,
                                       const std::optional<std::string>& url,
                                       std::optional<std::int64_t> listeners,
                                       std::optional<std::int64_t> playcount, const Clock& clock) {
  // An empty clock falls back to the system clock. The time is read before the write starts.
  std::int64_t fetched_at = seconds_since_epoch(clock ? clock() : std::chrono::system_clock::now());
  const detail::AnnouncedWrite announced;
  DB_TRY_ASSIGN(Statement stmt, kmp::sqlite::prepare(conn, kSaveMetadata));
  DB_TRY(stmt.bind(1, artist_id));
  DB_TRY(stmt.bind(2, image_url));
  DB_TRY(stmt.bind(3, bio));
  DB_TRY(stmt.bind(4, summary));
  DB_TRY(stmt.bind(5, url));
  DB_TRY(stmt.bind(6, listeners));
  DB_TRY(stmt.bind(7, playcount));
  DB_TRY(stmt.bind(8, fetched_at));
  return stmt.run();
}

}  // namespace db
