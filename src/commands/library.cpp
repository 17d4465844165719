#include "commands/library.hpp"

#include <cstdio>
#include <utility>

namespace commands::library {
namespace {

// Opens a connection for one query, runs it, and closes the connection on every
// path before the result goes back.
template <typename Query>
auto with_connection(const AppState& state, Query query) -> decltype(query(std::declval<db::Connection&>())) {
  auto conn = db::open_connection(state.db_path);
  if (!conn) return kmp::Error{conn.error()};
  return query(*conn);
}

// Decodes one code point at `i` and advances past it; nullopt for a byte that
// does not start a valid sequence (it is then skipped alone).
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  char32_t code = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07;
  } else {
    ++i;
    return std::nullopt;
  }
  if (i + length > text.size()) {
    ++i;
    return std::nullopt;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[i + k]);
    if ((byte & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    code = (code << 6) | (byte & 0x3F);
  }
  i += length;
  return code;
}

// The Unicode White_Space property, exactly.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto code = next_code_point(text, i);
    if (!code || !is_white_space(*code)) return false;
  }
  return true;
}

kmp::Result<std::vector<db::Album>> get_albums(const AppState& state, std::optional<std::int64_t> artist_id) {
  return with_connection(state, [&](db::Connection& conn) { return db::get_albums(conn, artist_id); });
}

kmp::Result<void> get_tracks(const AppState& state, std::optional<std::int64_t> album_id,
                             std::optional<std::int64_t> artist_id, const db::TrackSink& each) {
  return with_connection(state,
                         [&](db::Connection& conn) { return db::for_each_track(conn, album_id, artist_id, each); });
}

kmp::Result<std::vector<db::Artist>> get_artists(const AppState& state) {
  return with_connection(state, [](db::Connection& conn) { return db::get_artists(conn); });
}

kmp::Result<std::optional<db::Album>> get_album_by_id(const AppState& state, std::int64_t id) {
  return with_connection(state, [&](db::Connection& conn) { return db::get_album_by_id(conn, id); });
}

kmp::Result<std::optional<db::Artist>> get_artist_by_id(const AppState& state, std::int64_t id) {
  return with_connection(state, [&](db::Connection& conn) { return db::get_artist_by_id(conn, id); });
}

kmp::Result<void> get_album_tracks(const AppState& state, std::int64_t album_id, const db::TrackSink& each) {
  return with_connection(
      state, [&](db::Connection& conn) { return db::for_each_track(conn, album_id, std::nullopt, each); });
}

kmp::Result<std::vector<db::Album>> get_albums_for_artist(const AppState& state, std::int64_t artist_id) {
  return with_connection(state,
                         [&](db::Connection& conn) { return db::get_albums_for_artist(conn, artist_id); });
}

kmp::Result<std::unordered_map<std::int64_t, std::string>> get_artist_images(
    const AppState& state, const std::vector<std::int64_t>& artist_ids) {
  return with_connection(state,
                         [&](db::Connection& conn) { return db::get_artist_images(conn, artist_ids); });
}

kmp::Result<std::vector<std::string>> get_watched_folders(const AppState& state) {
  return with_connection(state, [](db::Connection& conn) { return db::get_watched_folders(conn); });
}

kmp::Result<void> search_tracks(const AppState& state, const std::string& query, const db::TrackSink& each) {
  // Blank is judged on the trimmed text, but the search uses the query as
  // received, surrounding spaces included.
  if (is_blank(query)) return {};
  return with_connection(state,
                         [&](db::Connection& conn) { return db::for_each_search_track(conn, query, each); });
}

kmp::Result<void> remove_watched_folder(const AppState& state, const std::string& path) {
  return with_connection(state, [&](db::Connection& conn) { return db::remove_watched_folder(conn, path); });
}

kmp::Result<std::uint64_t> add_watched_folder(const AppState& state, const ScanFolderFn& scan_folder,
                                              const std::string& path) {
  // The scan opens a connection of its own; ours is closed before it starts.
  auto added = with_connection(state, [&](db::Connection& conn) { return db::add_watched_folder(conn, path); });
  if (!added) return kmp::Error{added.error()};
  return scan_folder(state, path);
}

kmp::Result<std::uint64_t> scan_library(const AppState& state, const ScanFolderFn& scan_folder) {
  // The list is read once, and its connection closed before the first scan.
  auto folders = get_watched_folders(state);
  if (!folders) return kmp::Error{folders.error()};

  std::uint64_t total = 0;
  for (const std::string& folder : *folders) {
    auto count = scan_folder(state, folder);
    if (count) {
      total += *count;
      continue;
    }
    // A full disk or a failing device: the other folders, and the clean-up,
    // would fail alike; the page is told rather than shown a count.
    if (count.failure().device_failed) return count.failure();
    const std::string line = "Error scanning " + folder + ": " + count.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }

  auto cleaned = with_connection(state, [](db::Connection& conn) { return db::remove_missing_tracks(conn); });
  if (!cleaned) return kmp::Error{cleaned.error()};
  return total;
}

}  // namespace commands::library
