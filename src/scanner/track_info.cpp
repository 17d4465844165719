/*
 * Turns one audio file's tags and properties into a TrackInfo. read_track_info opens the file
 * through kmp::taglib and passes it to track_info_from, which copies the audio properties, cleans
 * each text item through text_of, parses the number and year, and picks a picture with
 * choose_picture. A reader error or an exception becomes the ReadResult's string.
 * read_tracks_in_parallel runs that read for many paths on the worker pool.
 */
#include "scanner/track_info.hpp"

#include <exception>

#include "scanner/text_rules.hpp"
#include "scanner/worker_pool.hpp"

namespace scanner {
namespace {

// The library stores only valid UTF-8; tag readers are not trusted to give it.
std::optional<std::string> text_of(std::optional<kmp::taglib::Item>& item) {
  // A missing item, or one not holding text, gives no value. Otherwise the text is moved out of
  // the item, which is why the item is taken by non-const reference.
  if (!item || !item->is_text) return std::nullopt;
  return to_valid_utf8(std::move(item->text));
}

constexpr int kFrontCover = 3;

}  // namespace

std::optional<std::size_t> choose_picture(const std::vector<kmp::taglib::Picture>& pictures) {
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    // A front cover anywhere in the list wins over position; without one, index 0 is used.
    if (pictures[i].type == kFrontCover) return i;
  }
  if (pictures.empty()) return std::nullopt;
  return 0;
}

TrackInfo track_info_from(const std::string& path, kmp::taglib::AudioFile file, const KeepCover& keep) {
  TrackInfo info;
  info.format = format_of(path);
  info.sample_rate = file.sample_rate;
  info.bit_depth = file.bit_depth;
  // Seconds and nanoseconds are summed: 3 s and 500000000 ns give 3.5.
  info.duration_secs = static_cast<double>(file.duration_seconds) + static_cast<double>(file.duration_nanos) / 1e9;
  if (!file.tag) return info;
  auto& tag = *file.tag;
  info.title = text_of(tag.title);
  info.artist = text_of(tag.artist);
  info.album_artist = text_of(tag.album_artist);
  info.album = text_of(tag.album);
  if (auto number = text_of(tag.track_number)) info.track_number = parse_track_number(*number);
  // A year item that holds text decides, even when it does not parse.
  if (auto year = text_of(tag.year)) {
    info.year = parse_year(*year);
  } else if (auto date = text_of(tag.recording_date)) {
    info.year = parse_year(*date);
  }
  if (const auto chosen = choose_picture(tag.pictures)) {
    // With no callback the picture is always copied. The callback sees every field already set,
    // with the cover still absent.
    if (!keep || keep(info)) {
      info.cover = tag.pictures[*chosen].bytes.str();
    } else {
      info.cover_left_out = true;
    }
  }
  return info;
}

ReadResult read_track_info(const std::string& path, const KeepCover& keep) {
  try {
    auto file = kmp::taglib::read_audio_file(path);
    if (!file) return file.error();
    return track_info_from(path, std::move(file).value(), keep);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

std::vector<std::pair<std::string, ReadResult>> read_tracks_in_parallel(std::vector<std::string> paths) {
  // Sized up front so each index writes only its own slot, and no lock is needed.
  std::vector<std::pair<std::string, ReadResult>> results(paths.size());
  parallel_for(paths.size(), [&](std::size_t i) {
    results[i].first = std::move(paths[i]);
    try {
      results[i].second = read_track_info(results[i].first);
    } catch (const std::exception& e) {
      results[i].second = std::string(e.what());
    } catch (...) {
      results[i].second = std::string("Unknown error");
    }
  });
  return results;
}

}  // namespace scanner
