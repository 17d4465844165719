#include "scanner/write_track.hpp"

#include "scanner/resolve.hpp"
#include "support/base64/base64.hpp"

namespace scanner {
namespace {

constexpr std::string_view kCoverPrefix = "data:image/jpeg;base64,";

template <typename T>
std::optional<std::int64_t> to_i64(const std::optional<T>& v) {
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

// A step's value, none when it failed; a failure of the device is kept.
template <typename T>
kmp::Result<std::optional<T>> value_or_none(kmp::Result<T> r) {
  if (r) return std::optional<T>(std::move(r).value());
  if (r.failure().device_failed) return r.failure();
  return std::optional<T>();
}

// The one-at-a-time operations, in the shape of db::ScanWriter.
struct EachOnItsOwn {
  db::Connection& conn;
  kmp::Result<std::int64_t> get_or_create_artist(const std::string& name) {
    return db::get_or_create_artist(conn, name);
  }
  bool album_has_cover(const std::string&, std::optional<std::int64_t>) const { return false; }
  kmp::Result<std::int64_t> get_or_create_album(const std::string& title, std::optional<std::int64_t> artist_id,
                                                std::optional<std::int64_t> year,
                                                std::optional<std::string_view> cover) {
    return db::get_or_create_album(conn, title, artist_id, year,
                                   cover ? std::optional<std::string>(*cover) : std::nullopt);
  }
  kmp::Result<void> insert_track(const db::NewTrack& row) { return db::insert_track(conn, row); }
};

// The picture of a file whose read left it in place.
std::optional<std::string> picture_again(const std::string& path) {
  ReadResult again = read_track_info(path);
  auto* info = std::get_if<TrackInfo>(&again);
  return info != nullptr ? std::move(info->cover) : std::nullopt;
}

// Every other database error here is dropped: the track is still counted.
template <typename Writer>
kmp::Result<void> write_with(Writer& writer, std::string path, TrackInfo info) {
  ResolvedNames names = resolve_names(path, info);
  auto album_artist = value_or_none(writer.get_or_create_artist(names.album_artist));
  if (!album_artist) return album_artist.failure();
  auto track_artist = value_or_none(writer.get_or_create_artist(names.track_artist));
  if (!track_artist) return track_artist.failure();
  const std::optional<std::int64_t> album_artist_id = *album_artist;
  // The read left the picture in place for an earlier file's cover; when that
  // one did not get stored (its write failed), this one may still fill in.
  if (info.cover_left_out && !writer.album_has_cover(names.album, album_artist_id)) {
    info.cover = picture_again(path);
  }
  std::optional<std::string_view> cover;
  // An album holding a cover keeps it, so encoding another would be wasted.
  if ((info.cover || info.cover_text) && !writer.album_has_cover(names.album, album_artist_id)) {
    if (!info.cover_text) info.cover_text = stored_cover(*info.cover);
    cover = *info.cover_text;
  }
  auto album = value_or_none(writer.get_or_create_album(names.album, album_artist_id, to_i64(info.year), cover));
  if (!album) return album.failure();
  db::NewTrack row;
  row.title = std::move(names.title);
  row.album_id = *album;
  row.artist_id = *track_artist;
  row.track_number = to_i64(info.track_number);
  row.duration_secs = info.duration_secs;
  row.file_path = std::move(path);
  row.format = std::move(info.format);
  row.sample_rate = to_i64(info.sample_rate);
  row.bit_depth = to_i64(info.bit_depth);
  auto inserted = writer.insert_track(row);
  if (!inserted && inserted.failure().device_failed) return inserted;
  return {};
}

}  // namespace

std::string stored_cover(std::string_view picture) {
  std::string out;
  out.reserve(kCoverPrefix.size() + (picture.size() + 2) / 3 * 4);
  out.append(kCoverPrefix);
  kmp::base64::encode_append(out, picture);
  return out;
}

kmp::Result<void> write_track(db::Connection& conn, std::string path, TrackInfo info) {
  EachOnItsOwn writer{conn};
  return write_with(writer, std::move(path), std::move(info));
}

kmp::Result<void> write_track(db::ScanWriter& writer, std::string path, TrackInfo info) {
  return write_with(writer, std::move(path), std::move(info));
}

}  // namespace scanner
