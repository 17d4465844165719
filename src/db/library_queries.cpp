// Read operations of the library: albums, tracks, artists, search, covers.

#include <string>

#include "db/db.hpp"
#include "db/internal.hpp"
#include "db/library_sql.hpp"
#include "db/rows.hpp"

namespace db {
namespace {

using detail::album_from_row;
using detail::artist_from_row;
using detail::read_all;
using detail::track_view_from_row;
using kmp::sqlite::Statement;

// Replies carry whether an album has a cover, not the cover itself: the data
// URLs are large and are served one album at a time (get_album_cover).
// typeof() is answered from the row's header, whereas "cover_art IS NOT NULL"
// loads every cover's text on this engine: seconds for a large library. The
// grouped album statements ask through a lookup by id, because a column of
// the grouped rows may be copied whole into a temporary table for grouping.
const std::string kAlbumSelect =
    "SELECT al.id, al.title, al.artist_id, a.name, al.year, "
    "(SELECT typeof(c.cover_art) != 'null' FROM albums c WHERE c.id = al.id) as has_cover, "
    "COUNT(t.id) as track_count, COALESCE(SUM(t.duration_secs), 0) as duration_secs "
    "FROM albums al "
    "LEFT JOIN artists a ON a.id = al.artist_id "
    "LEFT JOIN tracks t ON t.album_id = al.id ";

const std::string kAlbumsAll = kAlbumSelect + "GROUP BY al.id ORDER BY al.title COLLATE NOCASE";
const std::string kAlbumsOfArtist = kAlbumSelect +
    "WHERE al.artist_id = ?1 GROUP BY al.id ORDER BY al.year DESC, al.title COLLATE NOCASE";
const std::string kAlbumById = kAlbumSelect + "WHERE al.id = ?1 GROUP BY al.id";
const std::string kAlbumsForArtist = kAlbumSelect +
    "WHERE al.artist_id = ?1 "
    "OR al.id IN (SELECT album_id FROM tracks WHERE artist_id = ?1 AND album_id IS NOT NULL) "
    "GROUP BY al.id ORDER BY al.year DESC, al.title COLLATE NOCASE";

const std::string kTrackSelect =
    "SELECT t.id, t.title, t.album_id, al.title, t.artist_id, a.name, t.track_number, "
    "t.duration_secs, t.file_path, t.format, t.sample_rate, t.bit_depth, "
    "typeof(al.cover_art) != 'null' as has_cover "
    "FROM tracks t "
    "LEFT JOIN albums al ON al.id = t.album_id "
    "LEFT JOIN artists a ON a.id = t.artist_id ";

const std::string kTracksOfAlbum = kTrackSelect +
    "WHERE t.album_id = ?1 ORDER BY t.track_number, t.title COLLATE NOCASE";
const std::string kTracksOfArtist = kTrackSelect +
    "WHERE t.artist_id = ?1 "
    "ORDER BY al.title COLLATE NOCASE, t.track_number, t.title COLLATE NOCASE";
const std::string kTracksAll = kTrackSelect +
    "ORDER BY a.name COLLATE NOCASE, al.title COLLATE NOCASE, t.track_number, t.title COLLATE NOCASE";
const std::string kSearchTracks = kTrackSelect +
    "WHERE t.title LIKE ?1 OR a.name LIKE ?1 OR al.title LIKE ?1 "
    "ORDER BY a.name COLLATE NOCASE, al.title COLLATE NOCASE, t.track_number "
    "LIMIT 200";

// Each count is read from its own index. Joining an artist's albums with their
// tracks and counting distinct ids gives the same numbers, but walks albums
// times tracks rows per artist: ten times slower on a large library.
const std::string kArtistSelect =
    "SELECT a.id, a.name, "
    "(SELECT COUNT(*) FROM albums al WHERE al.artist_id = a.id) as album_count, "
    "(SELECT COUNT(*) FROM tracks t WHERE t.artist_id = a.id) as track_count "
    "FROM artists a ";

const std::string kArtistsAll = kArtistSelect + "ORDER BY a.name COLLATE NOCASE";
const std::string kArtistById = kArtistSelect + "WHERE a.id = ?1";

constexpr const char* kAlbumCover = "SELECT cover_art FROM albums WHERE id = ?1";

// Prepares `sql`, binds the one id as ?1 when given, and reads every row.
template <typename T, typename ReadRow>
kmp::Result<std::vector<T>> query_list(Connection& conn, const std::string& sql,
                                       std::optional<std::int64_t> id, ReadRow read_row) {
  DB_TRY_ASSIGN(Statement stmt, kmp::sqlite::prepare(conn, sql));
  if (id) DB_TRY(stmt.bind(1, *id));
  return read_all<T>(stmt, read_row);
}

// Reads the first row only; no row is an absent result.
template <typename T, typename ReadRow>
kmp::Result<std::optional<T>> query_first(Connection& conn, const std::string& sql, std::int64_t id,
                                          ReadRow read_row) {
  DB_TRY_ASSIGN(Statement stmt, kmp::sqlite::prepare(conn, sql));
  DB_TRY(stmt.bind(1, id));
  DB_TRY_ASSIGN(bool has_row, stmt.step());
  if (!has_row) return std::optional<T>();
  DB_TRY_ASSIGN(T value, read_row(stmt));
  return std::optional<T>(std::move(value));
}

// Steps through every row, handing each to `each` as a borrowed view.
kmp::Result<void> stream_tracks(Statement& stmt, const TrackSink& each) {
  for (;;) {
    DB_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return {};
    DB_TRY_ASSIGN(TrackView track, track_view_from_row(stmt));
    each(track);
  }
}

// Collects a streamed track list into owned records.
template <typename Stream>
kmp::Result<std::vector<Track>> collect_tracks(Stream stream) {
  std::vector<Track> tracks;
  DB_TRY(stream([&](const TrackView& track) { tracks.push_back(to_track(track)); }));
  return tracks;
}

}  // namespace

kmp::Result<std::vector<Album>> get_albums(Connection& conn, std::optional<std::int64_t> artist_id) {
  return query_list<Album>(conn, artist_id ? kAlbumsOfArtist : kAlbumsAll, artist_id, album_from_row);
}

namespace detail {

TrackStatement tracks_statement(std::optional<std::int64_t> album_id, std::optional<std::int64_t> artist_id) {
  // The album filter wins when both are given.
  if (album_id) return {kTracksOfAlbum, album_id};
  if (artist_id) return {kTracksOfArtist, artist_id};
  return {kTracksAll, std::nullopt};
}

}  // namespace detail

kmp::Result<void> for_each_track(Connection& conn, std::optional<std::int64_t> album_id,
                                 std::optional<std::int64_t> artist_id, const TrackSink& each) {
  const auto statement = detail::tracks_statement(album_id, artist_id);
  DB_TRY_ASSIGN(Statement stmt, kmp::sqlite::prepare(conn, statement.sql));
  if (statement.id) DB_TRY(stmt.bind(1, *statement.id));
  return stream_tracks(stmt, each);
}

kmp::Result<std::vector<Track>> get_tracks(Connection& conn, std::optional<std::int64_t> album_id,
                                           std::optional<std::int64_t> artist_id) {
  return collect_tracks([&](const TrackSink& each) { return for_each_track(conn, album_id, artist_id, each); });
}

kmp::Result<std::vector<Track>> get_album_tracks(Connection& conn, std::int64_t album_id) {
  return get_tracks(conn, album_id, std::nullopt);
}

kmp::Result<std::vector<Artist>> get_artists(Connection& conn) {
  return query_list<Artist>(conn, kArtistsAll, std::nullopt, artist_from_row);
}

kmp::Result<void> for_each_search_track(Connection& conn, const std::string& query, const TrackSink& each) {
  DB_TRY_ASSIGN(Statement stmt, kmp::sqlite::prepare(conn, kSearchTracks));
  DB_TRY(stmt.bind(1, std::string_view("%" + query + "%")));
  return stream_tracks(stmt, each);
}

kmp::Result<std::vector<Track>> search_tracks(Connection& conn, const std::string& query) {
  return collect_tracks([&](const TrackSink& each) { return for_each_search_track(conn, query, each); });
}

kmp::Result<std::optional<Album>> get_album_by_id(Connection& conn, std::int64_t album_id) {
  return query_first<Album>(conn, kAlbumById, album_id, album_from_row);
}

kmp::Result<std::optional<Artist>> get_artist_by_id(Connection& conn, std::int64_t artist_id) {
  return query_first<Artist>(conn, kArtistById, artist_id, artist_from_row);
}

kmp::Result<std::vector<Album>> get_albums_for_artist(Connection& conn, std::int64_t artist_id) {
  return query_list<Album>(conn, kAlbumsForArtist, artist_id, album_from_row);
}

kmp::Result<std::optional<std::string>> get_album_cover(Connection& conn, std::int64_t album_id) {
  DB_TRY_ASSIGN(Statement stmt, kmp::sqlite::prepare(conn, kAlbumCover));
  DB_TRY(stmt.bind(1, album_id));
  DB_TRY_ASSIGN(bool has_row, stmt.step());
  if (!has_row) return std::optional<std::string>();
  return stmt.read_optional_text(0);
}

}  // namespace db
