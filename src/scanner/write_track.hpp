#pragma once
// Writing one read file into the library: its artists, its album (with the
// cover) and its track row.

#include <optional>
#include <string>

#include "db/db.hpp"
#include "scanner/track_info.hpp"

namespace scanner {

// Resolves the names (resolve.hpp), then: the album artist's id, the track
// artist's id (asked for even when it is the same name), the album's id (with
// the year and the cover as a data URL), and the track row. A step that fails
// leaves its id NULL in what follows; a failed track insert leaves the track
// out; the scan counts the file whatever happened. Only a failure of the
// device (a full disk, an I/O error) is returned, at once: every later write
// would fail alike, and the scan stops there.

// One statement at a time, each committing on its own.
kmp::Result<void> write_track(db::Connection& conn, std::string path, TrackInfo info);

// The same statements through the scan's batched writer, inside its open
// transaction. A cover not prepared by the read is encoded only when the album
// may still lack one.
kmp::Result<void> write_track(db::ScanWriter& writer, std::string path, TrackInfo info);

// A picture as the library stores it: a data URL of its Base64 text.
std::string stored_cover(std::string_view picture);

}  // namespace scanner
