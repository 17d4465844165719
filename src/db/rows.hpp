#pragma once
// Row readers: the one place that knows which column of a result holds which
// field. Every statement that builds a record selects its columns in this order.

#include "db/db.hpp"
#include "support/sqlite/sqlite.hpp"

namespace db::detail {

namespace album_col {
enum : int { id, title, artist_id, artist_name, year, has_cover, track_count, duration_secs };
}
namespace track_col {
enum : int {
  id, title, album_id, album_title, artist_id, artist_name, track_number,
  duration_secs, file_path, format, sample_rate, bit_depth, has_cover
};
}
namespace artist_col {
enum : int { id, name, album_count, track_count };
}
namespace metadata_col {
enum : int { artist_id, image_url, bio, summary, url, listeners, playcount, fetched_at };
}

kmp::Result<Album> album_from_row(const kmp::sqlite::Statement& row);
// Tracks are read without copying their texts (db::to_track makes a record):
// the view is valid until the next step.
kmp::Result<TrackView> track_view_from_row(const kmp::sqlite::Statement& row);
kmp::Result<Artist> artist_from_row(const kmp::sqlite::Statement& row);
kmp::Result<std::string> path_from_row(const kmp::sqlite::Statement& row);
kmp::Result<ArtistMetadata> artist_metadata_from_row(const kmp::sqlite::Statement& row);

}  // namespace db::detail
