#pragma once
// The library's fallbacks and the various-artists rule: what one file becomes.

#include <string>

#include "scanner/track_info.hpp"

namespace scanner {

struct ResolvedNames {
  std::string title;
  std::string album_artist;
  std::string track_artist;
  std::string album;
};

// Title: the tag's, even when empty; else the file's stem; else "Unknown Track".
// Album artist: the album-artist item, else the artist item, else
// "Unknown Artist". Album: the album item, else "Unknown Album". Track artist:
// the album artist unless that names a compilation; then a real artist item
// (untrimmed), else the artist named at the start of the title, else the album
// artist. Pure.
ResolvedNames resolve_names(const std::string& path, const TrackInfo& info);

// The album artist and album title alone (what decides which album a track joins).
std::string resolve_album_artist(const TrackInfo& info);
std::string resolve_album(const TrackInfo& info);

}  // namespace scanner
