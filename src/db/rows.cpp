/*
 * Turns the current row of a stepped statement into a record, reading each field at the column the
 * rows.hpp enums assign it. Every read goes through DB_TRY_ASSIGN, so the first column that fails
 * to read ends the record with that error and nothing partial is returned. Album, artist and
 * metadata records own their texts. The track reader instead takes views into the row, valid only
 * until the statement steps again; to_track turns such a view into an owned Track.
 */
#include "db/rows.hpp"

#include "db/internal.hpp"

namespace db::detail {
namespace {

// The cover flag is selected as an integer, 0 or 1.
kmp::Result<bool> read_flag(const kmp::sqlite::Statement& row, int column) {
  DB_TRY_ASSIGN(std::int64_t value, row.read_int(column));
  return value != 0;
}

}  // namespace

kmp::Result<Album> album_from_row(const kmp::sqlite::Statement& row) {
  Album a;
  DB_TRY_ASSIGN(a.id, row.read_int(album_col::id));
  DB_TRY_ASSIGN(a.title, row.read_text(album_col::title));
  DB_TRY_ASSIGN(a.artist_id, row.read_optional_int(album_col::artist_id));
  DB_TRY_ASSIGN(a.artist_name, row.read_optional_text(album_col::artist_name));
  DB_TRY_ASSIGN(a.year, row.read_optional_int(album_col::year));
  // The album statements compute this column from a typeof comparison, so an album without a
  // stored cover reads as false here.
  DB_TRY_ASSIGN(a.has_cover, read_flag(row, album_col::has_cover));
  DB_TRY_ASSIGN(a.track_count, row.read_int(album_col::track_count));
  // The album statements total their tracks with COALESCE(SUM(...), 0), so an album with no tracks
  // reads 0 here rather than NULL.
  DB_TRY_ASSIGN(a.duration_secs, row.read_double(album_col::duration_secs));
  return a;
}

kmp::Result<TrackView> track_view_from_row(const kmp::sqlite::Statement& row) {
  TrackView t;
  DB_TRY_ASSIGN(t.id, row.read_int(track_col::id));
  // These views point into the statement's current row; no text is copied until to_track is
  // called.
  DB_TRY_ASSIGN(t.title, row.read_text_view(track_col::title));
  DB_TRY_ASSIGN(t.album_id, row.read_optional_int(track_col::album_id));
  DB_TRY_ASSIGN(t.album_title, row.read_optional_text_view(track_col::album_title));
  DB_TRY_ASSIGN(t.artist_id, row.read_optional_int(track_col::artist_id));
  DB_TRY_ASSIGN(t.artist_name, row.read_optional_text_view(track_col::artist_name));
  DB_TRY_ASSIGN(t.track_number, row.read_optional_int(track_col::track_number));
  DB_TRY_ASSIGN(t.duration_secs, row.read_double(track_col::duration_secs));
  DB_TRY_ASSIGN(t.file_path, row.read_text_view(track_col::file_path));
  DB_TRY_ASSIGN(t.format, row.read_optional_text_view(track_col::format));
  DB_TRY_ASSIGN(t.sample_rate, row.read_optional_int(track_col::sample_rate));
  DB_TRY_ASSIGN(t.bit_depth, row.read_optional_int(track_col::bit_depth));
  DB_TRY_ASSIGN(t.has_cover, read_flag(row, track_col::has_cover));
  return t;
}

kmp::Result<Artist> artist_from_row(const kmp::sqlite::Statement& row) {
  Artist a;
  DB_TRY_ASSIGN(a.id, row.read_int(artist_col::id));
  DB_TRY_ASSIGN(a.name, row.read_text(artist_col::name));
  DB_TRY_ASSIGN(a.album_count, row.read_int(artist_col::album_count));
  DB_TRY_ASSIGN(a.track_count, row.read_int(artist_col::track_count));
  return a;
}

// Reads column 0 alone, so it suits any statement whose first selected column is the wanted text.
kmp::Result<std::string> path_from_row(const kmp::sqlite::Statement& row) { return row.read_text(0); }

kmp::Result<ArtistMetadata> artist_metadata_from_row(const kmp::sqlite::Statement& row) {
  ArtistMetadata m;
  DB_TRY_ASSIGN(m.artist_id, row.read_int(metadata_col::artist_id));
  DB_TRY_ASSIGN(m.image_url, row.read_optional_text(metadata_col::image_url));
  DB_TRY_ASSIGN(m.bio, row.read_optional_text(metadata_col::bio));
  DB_TRY_ASSIGN(m.summary, row.read_optional_text(metadata_col::summary));
  DB_TRY_ASSIGN(m.url, row.read_optional_text(metadata_col::url));
  DB_TRY_ASSIGN(m.listeners, row.read_optional_int(metadata_col::listeners));
  DB_TRY_ASSIGN(m.playcount, row.read_optional_int(metadata_col::playcount));
  DB_TRY_ASSIGN(m.fetched_at, row.read_optional_int(metadata_col::fetched_at));
  return m;
}

}  // namespace db::detail
