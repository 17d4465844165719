#pragma once
// Keeps, per album, only the cover that the write phase can store.

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include "scanner/track_info.hpp"

namespace scanner {

// An album keeps the cover of the first track written that brings one, and the
// tracks are written in list order. So of all covers read for one album only
// the one of the lowest-indexed track can ever be stored; the others are dropped
// as soon as they are read. Reads finish out of order, so a kept cover gives
// way to one of a lower index.
class CoverKeeper {
 public:
  // Called once per successful read, from any worker thread. `info` must stay
  // where it is until the scan has written it.
  void offer(std::size_t index, TrackInfo& info);

 private:
  struct Kept {
    std::size_t index;
    TrackInfo* info;  // points into the result list, which outlives the keeper
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Kept> kept_;
};

}  // namespace scanner
