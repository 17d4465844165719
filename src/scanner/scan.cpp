#include "scanner/scan.hpp"

#include <exception>

#include "commands/commands.hpp"
#include "db/db.hpp"
#include "scanner/cover_keeper.hpp"
#include "scanner/resolve.hpp"
#include "scanner/scanner.hpp"
#include "scanner/track_info.hpp"
#include "scanner/walk.hpp"
#include "support/base64/base64.hpp"

namespace scanner {
namespace {

constexpr std::string_view kCoverPrefix = "data:image/jpeg;base64,";

template <typename T>
std::optional<std::int64_t> to_i64(const std::optional<T>& v) {
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

template <typename T>
std::optional<T> value_or_none(kmp::Result<T> r) {
  if (!r) return std::nullopt;
  return std::move(r).value();
}

// Every database error here is dropped: the track is still counted.
void write_track(db::Connection& conn, std::string& path, TrackInfo& info) {
  ResolvedNames names = resolve_names(path, info);
  const auto album_artist_id = value_or_none(db::get_or_create_artist(conn, names.album_artist));
  const auto track_artist_id = value_or_none(db::get_or_create_artist(conn, names.track_artist));
  std::optional<std::string> cover;
  if (info.cover) {
    cover = std::string(kCoverPrefix) + kmp::base64::encode(*info.cover);
    info.cover.reset();
  }
  const auto album_id =
      value_or_none(db::get_or_create_album(conn, names.album, album_artist_id, to_i64(info.year), cover));
  db::NewTrack row;
  row.title = std::move(names.title);
  row.album_id = album_id;
  row.artist_id = track_artist_id;
  row.track_number = to_i64(info.track_number);
  row.duration_secs = info.duration_secs;
  row.file_path = std::move(path);
  row.format = std::move(info.format);
  row.sample_rate = to_i64(info.sample_rate);
  row.bit_depth = to_i64(info.bit_depth);
  (void)db::insert_track(conn, row);
}

}  // namespace

kmp::Result<std::uint64_t> scan_folder_at(const std::string& db_path, const std::string& folder) {
  std::vector<std::string> files = collect_audio_files(folder);
  if (files.empty()) return std::uint64_t{0};

  CoverKeeper keeper;
  auto results = read_tracks_in_parallel(std::move(files), [&keeper](std::size_t i, TrackInfo& info) {
    keeper.offer(i, info);
  });

  auto conn = db::open_scanner_connection(db_path);
  if (!conn) return kmp::make_error(conn.error());
  std::uint64_t count = 0;
  for (auto& [path, result] : results) {
    auto* info = std::get_if<TrackInfo>(&result);
    if (info == nullptr) continue;
    write_track(*conn, path, *info);
    ++count;
  }
  return count;
}

kmp::Result<std::uint64_t> scan_folder(const commands::AppState& state, const std::string& folder) {
  try {
    return scan_folder_at(state.db_path, folder);
  } catch (const std::exception& e) {
    return kmp::make_error(e.what());
  }
}

}  // namespace scanner
