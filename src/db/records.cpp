// Conversions between a Track and its borrowed form: one field list for both
// directions.

#include "db/db.hpp"

namespace db {
namespace {

// An absent text stays absent; a present one is rebuilt as To, so a std::string becomes a view
// over its own characters and a view becomes an owned copy.
template <typename To, typename From>
std::optional<To> convert_text(const std::optional<From>& text) {
  if (!text) return std::nullopt;
  return To(*text);
}

// Ids, numbers and the cover flag pass through unchanged; only the text fields change form, each
// through To or convert_text.
template <typename To, typename From>
BasicTrack<To> convert(const BasicTrack<From>& t) {
  return BasicTrack<To>{.id = t.id,
                        .title = To(t.title),
                        .album_id = t.album_id,
                        .album_title = convert_text<To>(t.album_title),
                        .artist_id = t.artist_id,
                        .artist_name = convert_text<To>(t.artist_name),
                        .track_number = t.track_number,
                        .duration_secs = t.duration_secs,
                        .file_path = To(t.file_path),
                        .format = convert_text<To>(t.format),
                        .sample_rate = t.sample_rate,
                        .bit_depth = t.bit_depth,
                        .has_cover = t.has_cover};
}

}  // namespace

// The view borrows the Track's strings, so it must not outlive that Track or be used after its
// texts change.
TrackView view_of(const Track& track) { return convert<std::string_view>(track); }

Track to_track(const TrackView& track) { return convert<std::string>(track); }

}  // namespace db
