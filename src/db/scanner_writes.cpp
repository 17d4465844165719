// Writes of the folder scan and the rescan's clean-up.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "db/db.hpp"
#include "db/internal.hpp"
#include "db/rows.hpp"
#include "db/scanner_sql.hpp"

namespace db {
namespace {

using kmp::sqlite::Statement;
using namespace detail;

constexpr const char* kSelectTrackPaths = "SELECT file_path FROM tracks";
constexpr const char* kDeleteTrack = "DELETE FROM tracks WHERE file_path = ?1";

// Albums first, so that an artist whose last album goes here goes too. The
// IS NOT NULL filters keep NULL out of the NOT IN lists, which would match nothing.
constexpr const char* kDeleteOrphans =
    "DELETE FROM albums WHERE id NOT IN "
    "(SELECT DISTINCT album_id FROM tracks WHERE album_id IS NOT NULL);\n"
    "DELETE FROM artists WHERE id NOT IN ("
    "SELECT DISTINCT artist_id FROM tracks WHERE artist_id IS NOT NULL "
    "UNION "
    "SELECT DISTINCT artist_id FROM albums WHERE artist_id IS NOT NULL)";

// Whether the file's status can be queried, following links. A NUL would cut
// the path short for the system call and ask about another file.
bool file_status_available(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

kmp::Result<void> detail::bind_track(Statement& insert, const NewTrack& track) {
  DB_TRY(insert.bind(1, std::string_view(track.title)));
  DB_TRY(insert.bind(2, track.album_id));
  DB_TRY(insert.bind(3, track.artist_id));
  DB_TRY(insert.bind(4, track.track_number));
  DB_TRY(insert.bind(5, track.duration_secs));
  DB_TRY(insert.bind(6, std::string_view(track.file_path)));
  DB_TRY(insert.bind(7, track.format));
  DB_TRY(insert.bind(8, track.sample_rate));
  DB_TRY(insert.bind(9, track.bit_depth));
  return {};
}

kmp::Result<std::int64_t> get_or_create_artist(Connection& conn, const std::string& name) {
  {
    DB_TRY_ASSIGN(Statement insert, kmp::sqlite::prepare(conn, kInsertArtist));
    DB_TRY(insert.bind(1, std::string_view(name)));
    DB_TRY(insert.run());
  }
  DB_TRY_ASSIGN(Statement select, kmp::sqlite::prepare(conn, kSelectArtistId));
  DB_TRY(select.bind(1, std::string_view(name)));
  return first_id(select);
}

kmp::Result<std::int64_t> get_or_create_album(Connection& conn, const std::string& title,
                                              std::optional<std::int64_t> artist_id,
                                              std::optional<std::int64_t> year,
                                              const std::optional<std::string>& cover_art) {
  {
    DB_TRY_ASSIGN(Statement insert, kmp::sqlite::prepare(conn, kInsertAlbum));
    DB_TRY(insert.bind(1, std::string_view(title)));
    DB_TRY(insert.bind(2, artist_id));
    DB_TRY(insert.bind(3, year));
    DB_TRY(insert.bind(4, cover_art));
    DB_TRY(insert.run());
  }
  std::int64_t id;
  {
    DB_TRY_ASSIGN(Statement select, kmp::sqlite::prepare(conn, kSelectAlbumId));
    DB_TRY(select.bind(1, std::string_view(title)));
    DB_TRY(select.bind(2, artist_id));
    DB_TRY_ASSIGN(id, first_id(select));
  }
  if (cover_art) {
    // A cover fills an album without one and never replaces a stored one.
    DB_TRY_ASSIGN(Statement update, kmp::sqlite::prepare(conn, kFillAlbumCover));
    DB_TRY(update.bind(1, std::string_view(*cover_art)));
    DB_TRY(update.bind(2, id));
    DB_TRY(update.run());
  }
  return id;
}

kmp::Result<void> insert_track(Connection& conn, const NewTrack& track) {
  DB_TRY_ASSIGN(Statement insert, kmp::sqlite::prepare(conn, kInsertTrack));
  DB_TRY(bind_track(insert, track));
  return insert.run();
}

kmp::Result<void> remove_missing_tracks(Connection& conn) {
  std::vector<std::string> paths;
  {
    // Read every path before deleting anything; the statement is released here.
    DB_TRY_ASSIGN(Statement select, kmp::sqlite::prepare(conn, kSelectTrackPaths));
    DB_TRY_ASSIGN(paths, detail::read_all<std::string>(select, detail::path_from_row));
  }
  for (const std::string& path : paths) {
    if (file_status_available(path)) continue;
    DB_TRY_ASSIGN(Statement del, kmp::sqlite::prepare(conn, kDeleteTrack));
    DB_TRY(del.bind(1, std::string_view(path)));
    DB_TRY(del.run());
  }
  return kmp::sqlite::exec(conn, kDeleteOrphans);
}

}  // namespace db
