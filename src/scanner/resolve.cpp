/*
 * Turns one file's tags into the names the library stores, putting a fixed fallback wherever a tag
 * is absent. The album artist and album pair is computed apart because it alone decides which
 * album a track joins; resolve_names builds on the same pair and adds the title and the track
 * artist.
 */
#include "scanner/resolve.hpp"

#include "scanner/text_rules.hpp"

namespace scanner {

std::string resolve_album_artist(const TrackInfo& info) {
  if (info.album_artist) return *info.album_artist;
  if (info.artist) return *info.artist;
  return "Unknown Artist";
}

std::string resolve_album(const TrackInfo& info) { return info.album ? *info.album : "Unknown Album"; }

ResolvedNames resolve_names(const std::string& path, const TrackInfo& info) {
  ResolvedNames out;
  if (info.title) {
    out.title = *info.title;
  } else if (const auto stem = stem_of(path); is_valid_utf8(stem)) {
    out.title = std::string(stem);
  } else {
    out.title = "Unknown Track";
  }
  out.album_artist = resolve_album_artist(info);
  out.album = resolve_album(info);

  if (!is_various_artists(out.album_artist)) {
    out.track_artist = out.album_artist;
  } else if (info.artist && !trim_whitespace(*info.artist).empty() && !is_various_artists(*info.artist)) {
    out.track_artist = *info.artist;
  } else if (auto from_title = artist_from_title(out.title)) {
    out.track_artist = std::move(*from_title);
  } else {
    out.track_artist = out.album_artist;
  }
  return out;
}

}  // namespace scanner
