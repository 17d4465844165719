#pragma once
// The statement behind the track lists, for the db sources and the get_tracks
// benchmark, which steps exactly this statement bare to compare with the reply.
// Not part of the module's interface.

#include <cstdint>
#include <optional>
#include <string>

namespace db::detail {

struct TrackStatement {
  const std::string& sql;         // the SQL text, a constant of the module
  std::optional<std::int64_t> id;  // bound as ?1 when present
};

// The statement get_tracks runs: the album's tracks when an album id is given
// (the artist id is then ignored), else the artist's, else every track.
TrackStatement tracks_statement(std::optional<std::int64_t> album_id, std::optional<std::int64_t> artist_id);

}  // namespace db::detail
