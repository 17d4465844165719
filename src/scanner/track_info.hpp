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
  // written into an album that may still lack one.
  std::optional<std::string> cover;
  // The chosen picture as the library stores it (a data URL), when the read
  // prepared it already; `cover` is then absent.
  std::optional<std::string> cover_text;
  // The file has a picture that the read left in place (the reader was told an
  // earlier file brings its album's cover); `cover` is then absent.
  bool cover_left_out = false;
  std::optional<std::uint32_t> track_number;
  std::optional<std::uint32_t> year;
  std::optional<std::uint32_t> sample_rate;
  double duration_secs = 0.0;
  std::optional<std::uint8_t> bit_depth;
};

// The result of one read: the record, or the reader's description of the failure.
using ReadResult = std::variant<TrackInfo, std::string>;

// Asked, with every field but the cover filled in, whether the file's picture
// should be copied out; when not, the cover is marked left out.
using KeepCover = std::function<bool(const TrackInfo&)>;

// Turns what the reader found into a TrackInfo: items that are not text give
// absent fields, a year item that holds text is final, the first front cover
// wins, else the first picture. Pure, apart from what `keep` does.
TrackInfo track_info_from(const std::string& path, kmp::taglib::AudioFile file, const KeepCover& keep = {});

// Index of the cover to use among `pictures`, nullopt when there is none.
std::optional<std::size_t> choose_picture(const std::vector<kmp::taglib::Picture>& pictures);

// Opens and reads one file. Any thread.
ReadResult read_track_info(const std::string& path, const KeepCover& keep = {});

// Reads every path on the process-wide worker pool; the results keep the order
// of `paths`. Blocks the caller. Holds every result at once: the scan itself
// reads through a bounded window instead (read_ahead.hpp).
std::vector<std::pair<std::string, ReadResult>> read_tracks_in_parallel(std::vector<std::string> paths);

}  // namespace scanner
