#pragma once
// The folder scan by database path (scan_folder's body).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/result/result.hpp"

namespace scanner {

// How the scan overlaps reads and writes. The defaults serve the program; tests
// shrink them to make many transactions out of a small library.
struct ScanTuning {
  // Files read ahead of the writer; 0 means sixteen per worker thread.
  std::size_t window = 0;
  // A transaction is committed after this many tracks, or once it is this old,
  // whichever comes first, and whenever the writer would wait for a read. The
  // age bound keeps other connections' writes (an artist-information save)
  // waiting no longer than about that.
  std::size_t batch_tracks = 500;
  std::chrono::milliseconds batch_age{20};
  // Reads stop starting while those waiting for the writer hold this much of
  // pictures; with the window, this bounds the scan's memory.
  std::size_t held_picture_bytes = 24u << 20;
};

// scan_folder with the database path given directly: the walk, then reads on
// the worker pool running at most a window ahead of the writes, which the
// calling thread makes in walk order, in short transactions. Calling thread only.
kmp::Result<std::uint64_t> scan_folder_at(const std::string& db_path, const std::string& folder,
                                          const ScanTuning& tuning = {});

}  // namespace scanner
