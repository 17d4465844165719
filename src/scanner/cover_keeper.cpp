#include "scanner/cover_keeper.hpp"

#include "scanner/resolve.hpp"

namespace scanner {

void CoverKeeper::offer(std::size_t index, TrackInfo& info) {
  if (!info.cover) return;
  // Length-prefixed, so that no title and artist pair runs into another even
  // when a tag text holds a NUL.
  const std::string album = resolve_album(info);
  std::string key = std::to_string(album.size());
  key.push_back(':');
  key += album;
  key += resolve_album_artist(info);
  std::lock_guard lock(mutex_);
  auto [it, inserted] = kept_.try_emplace(std::move(key), Kept{index, &info});
  if (inserted) return;
  if (it->second.index < index) {
    info.cover.reset();
  } else {
    it->second.info->cover.reset();
    it->second = Kept{index, &info};
  }
}

}  // namespace scanner
