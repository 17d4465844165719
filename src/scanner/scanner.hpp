#pragma once
// The library scanner: fills the library from one watched folder.

#include <cstdint>
#include <string>

#include "support/result/result.hpp"

namespace commands {
struct AppState;
}

namespace scanner {

// Walks `folder` (symbolic links followed, ancestor loops skipped), reads the tags
// and audio properties of every audio file under it on the process-wide worker
// pool, and writes artists, albums (with covers) and tracks on a database
// connection of its own to `state.db_path`. The writes follow the reads in walk
// order, a bounded window behind them, in short transactions; the database ends
// as one statement at a time, each committing on its own, would leave it (the
// same rows, ids and covers). A scan killed part-way leaves a sound database that
// lacks at most its last open transaction. The freed memory of the scan goes
// back to the system when it ends.
//
// Returns the number of files whose tags were read. Write errors of single
// tracks, albums or artists are dropped and do not lower the count. Fails when
// the connection cannot be opened or its set-up pragmas fail, and when a write
// fails because the device did (a full disk, an I/O error: the error is marked
// device_failed): the scan then stops reading and writing at once, keeping
// what it committed before (the database's own description). A folder that is missing or holds no audio file gives 0
// without opening the database.
//
// Thread: the calling thread (the command thread); it is held until the scan
// ends. Only one thread uses the scan's connection.
kmp::Result<std::uint64_t> scan_folder(const commands::AppState& state, const std::string& folder);

}  // namespace scanner
