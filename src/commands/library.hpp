#pragma once
// The bodies of the synchronous library commands. Each opens the connections it
// needs on `state.db_path` and closes them before it returns; a failure is the
// text the page is rejected with (the open error, or the database's own
// description), unchanged. Arguments are used as received: nothing is checked,
// trimmed or defaulted. Thread: the command thread.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/commands.hpp"
#include "db/db.hpp"

namespace commands::library {

kmp::Result<std::vector<db::Album>> get_albums(const AppState& state, std::optional<std::int64_t> artist_id);
// The track lists hand their rows to `each` as they are read (db::for_each_track),
// so a reply can be written without a list of records; on failure `each` may
// have seen some rows, which the caller drops.
kmp::Result<void> get_tracks(const AppState& state, std::optional<std::int64_t> album_id,
                             std::optional<std::int64_t> artist_id, const db::TrackSink& each);
kmp::Result<std::vector<db::Artist>> get_artists(const AppState& state);
kmp::Result<std::optional<db::Album>> get_album_by_id(const AppState& state, std::int64_t id);
kmp::Result<std::optional<db::Artist>> get_artist_by_id(const AppState& state, std::int64_t id);
kmp::Result<void> get_album_tracks(const AppState& state, std::int64_t album_id, const db::TrackSink& each);
kmp::Result<std::vector<db::Album>> get_albums_for_artist(const AppState& state, std::int64_t artist_id);
kmp::Result<std::unordered_map<std::int64_t, std::string>> get_artist_images(
    const AppState& state, const std::vector<std::int64_t>& artist_ids);
kmp::Result<std::vector<std::string>> get_watched_folders(const AppState& state);

// A query that is blank (only Unicode White_Space) gives no rows without
// opening the database; any other is searched exactly as received.
kmp::Result<void> search_tracks(const AppState& state, const std::string& query, const db::TrackSink& each);

// True when every character of the UTF-8 text is Unicode White_Space (so the
// empty text too).
bool is_blank(std::string_view text);

// Forgets the folder; its tracks stay until a clean-up finds their files gone.
kmp::Result<void> remove_watched_folder(const AppState& state, const std::string& path);

// Stores the folder (one already watched keeps its one row), closes the
// connection, then scans the folder; the scan's count or its error text.
kmp::Result<std::uint64_t> add_watched_folder(const AppState& state, const ScanFolderFn& scan_folder,
                                              const std::string& path);

// Scans every watched folder in path order, writing "Error scanning <folder>:
// <error>" lines to standard error for the ones that fail, then removes the
// tracks whose files are gone and the albums and artists left without any. The
// total count of the successful scans, or the error of the folder list, the
// second connection or the clean-up. A scan that failed because the device did
// (full, I/O error) ends the command with its error, without the line, the
// remaining folders or the clean-up.
kmp::Result<std::uint64_t> scan_library(const AppState& state, const ScanFolderFn& scan_folder);

}  // namespace commands::library
