#pragma once
// Reading files on the worker pool a bounded distance ahead of the writer.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "scanner/track_info.hpp"

namespace scanner {

// Reads `paths` on the process-wide worker pool and hands the results over in
// list order as they complete. At most `window` files are being read or wait
// to be taken at any time, and no read starts while the finished ones that
// wait hold more than `held_bytes` of pictures: what the reads hold is bounded
// by the window, not by the number of files. A wide window keeps the workers
// busy when one read or the consumer stalls for a moment.
//
// Of the files of one album, only the first in list order that brings a
// picture has it copied out (its read makes the cover as stored, see
// TrackInfo::cover_text); the others' reads mark theirs left out. Reads finish
// out of order, so now and then a later file keeps its picture too.
//
// Thread: one consumer thread (not a pool thread) calls every member. `paths`
// must outlive the object; the destructor waits for the reads in flight.
class ReadAhead {
 public:
  ReadAhead(const std::vector<std::string>& paths, std::size_t window, std::size_t held_bytes);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Whether take_next() would return without waiting. False past the end.
  bool next_ready();
  // The result of the next file in list order, waiting for its read if needed;
  // starts the read of the file `window` places further. Only while files remain.
  ReadResult take_next();

  struct Shared;

 private:
  void start_reads();

  const std::vector<std::string>& paths_;
  std::shared_ptr<Shared> shared_;
  std::size_t max_held_bytes_;
  std::size_t taken_ = 0;
  std::size_t started_ = 0;
};

}  // namespace scanner
