// Conversions between a Track and its borrowed form.

#include "db/db.hpp"

namespace db {
namespace {

std::optional<std::string_view> borrow(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

std::optional<std::string> own(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace

TrackView view_of(const Track& t) {
  return TrackView{.id = t.id,
                   .title = t.title,
                   .album_id = t.album_id,
                   .album_title = borrow(t.album_title),
                   .artist_id = t.artist_id,
                   .artist_name = borrow(t.artist_name),
                   .track_number = t.track_number,
                   .duration_secs = t.duration_secs,
                   .file_path = t.file_path,
                   .format = borrow(t.format),
                   .sample_rate = t.sample_rate,
                   .bit_depth = t.bit_depth,
                   .has_cover = t.has_cover};
}

Track to_track(const TrackView& t) {
  return Track{.id = t.id,
               .title = std::string(t.title),
               .album_id = t.album_id,
               .album_title = own(t.album_title),
               .artist_id = t.artist_id,
               .artist_name = own(t.artist_name),
               .track_number = t.track_number,
               .duration_secs = t.duration_secs,
               .file_path = std::string(t.file_path),
               .format = own(t.format),
               .sample_rate = t.sample_rate,
               .bit_depth = t.bit_depth,
               .has_cover = t.has_cover};
}

}  // namespace db
