#include "scanner/cover_keeper.hpp"

#include "scanner/resolve.hpp"

namespace scanner {

void CoverKeeper::offer(std::size_t index, TrackInfo& info) {
  if (!info.cover) return;
  std::string key = resolve_album(info);
  key.push_back('\0');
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
