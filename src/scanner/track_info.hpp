#pragma once
// Reading one file's tags and audio properties into a TrackInfo.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/taglib/taglib.hpp"

namespace scanner {

struct TrackInfo {
  std::string format;  // the extension upper-cased, or "UNKNOWN"
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album_artist;
  std::optional<std::string> album;
  // The chosen picture's raw bytes. Base64 is applied only when the cover is
  // written, and the scan drops the covers it will not write as soon as they
  // are read, so memory grows with albums rather than tracks.
  std::optional<std::string> cover;
  std::optional<std::uint32_t> track_number;
  std::optional<std::uint32_t> year;
  std::optional<std::uint32_t> sample_rate;
  double duration_secs = 0.0;
  std::optional<std::uint8_t> bit_depth;
};

// The result of one read: the record, or the reader's description of the failure.
using ReadResult = std::variant<TrackInfo, std::string>;

// Turns what the reader found into a TrackInfo: items that are not text give
// absent fields, a year item that holds text is final, the first front cover
// wins, else the first picture. Pure.
TrackInfo track_info_from(const std::string& path, kmp::taglib::AudioFile file);

// Index of the cover to use among `pictures`, nullopt when there is none.
std::optional<std::size_t> choose_picture(const std::vector<kmp::taglib::Picture>& pictures);

// Opens and reads one file. Any thread.
ReadResult read_track_info(const std::string& path);

// Reads every path on the process-wide worker pool; the results keep the order
// of `paths`. `on_read` runs on the worker thread right after each successful
// read (the scan uses it to drop covers it will not need). Blocks the caller.
std::vector<std::pair<std::string, ReadResult>> read_tracks_in_parallel(
    std::vector<std::string> paths, const std::function<void(std::size_t, TrackInfo&)>& on_read = {});

}  // namespace scanner
