#pragma once
// The folder scan's statements, shared by the one-at-a-time operations and the
// scan's batched writer so that both run exactly the same SQL.

namespace db::detail {

inline constexpr const char* kInsertArtist = "INSERT OR IGNORE INTO artists (name) VALUES (?1)";
inline constexpr const char* kSelectArtistId = "SELECT id FROM artists WHERE name = ?1";

inline constexpr const char* kInsertAlbum =
    "INSERT OR IGNORE INTO albums (title, artist_id, year, cover_art) VALUES (?1, ?2, ?3, ?4)";
// "IS" lets an absent artist find a stored NULL.
inline constexpr const char* kSelectAlbumId = "SELECT id FROM albums WHERE title = ?1 AND artist_id IS ?2";
inline constexpr const char* kFillAlbumCover =
    "UPDATE albums SET cover_art = ?1 WHERE id = ?2 AND cover_art IS NULL";

inline constexpr const char* kInsertTrack =
    "INSERT OR REPLACE INTO tracks\n"
    "         (title, album_id, artist_id, track_number, duration_secs, file_path, format, sample_rate, bit_depth)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

}  // namespace db::detail
