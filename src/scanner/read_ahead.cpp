#include "scanner/read_ahead.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "scanner/resolve.hpp"
#include "scanner/worker_pool.hpp"
#include "scanner/write_track.hpp"

namespace scanner {
namespace {

// Reads started with one wake of the pool's threads.
constexpr std::size_t kStartTogether = 8;

// Past this many albums the claims start again: they only spare copies.
constexpr std::size_t kMaxClaims = 4096;

// The album a file joins, by the names that decide it.
std::string album_of(const TrackInfo& info) {
  const std::string artist = resolve_album_artist(info);
  return std::to_string(artist.size()) + ":" + artist + resolve_album(info);
}

}  // namespace

// A scan stores one cover per album, the first in list order, so most pictures
// read are never used: a read copies its picture out only when no earlier file
// in the list has claimed its album with one. This is only a hint (reads finish
// out of order, and the claims are forgotten now and then); the writer reads a
// left-out picture again when the earlier cover did not get stored.
class CoverClaims {
 public:
  bool claim(const TrackInfo& info, std::size_t index) {
    std::string album = album_of(info);
    std::lock_guard lock(mutex_);
    if (first_.size() >= kMaxClaims) first_.clear();
    auto [it, added] = first_.try_emplace(std::move(album), index);
    if (added || index < it->second) {
      it->second = index;
      return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> first_;  // album -> earliest file bringing a cover
};

struct ReadAhead::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  // Slot i % window holds file i's result from the end of its read until taken;
  // file i + window starts only after file i was taken, so no slot is shared.
  std::vector<std::optional<ReadResult>> slots;
  std::size_t in_flight = 0;
  std::size_t held_bytes = 0;  // pictures in the slots
  CoverClaims claims;
};

namespace {

std::size_t picture_bytes(const ReadResult& result) {
  const auto* info = std::get_if<TrackInfo>(&result);
  if (info == nullptr) return 0;
  return (info->cover ? info->cover->size() : 0) + (info->cover_text ? info->cover_text->size() : 0);
}

}  // namespace

ReadAhead::ReadAhead(const std::vector<std::string>& paths, std::size_t window, std::size_t held_bytes)
    : paths_(paths), shared_(std::make_shared<Shared>()), max_held_bytes_(held_bytes) {
  shared_->slots.resize(window == 0 ? 1 : window);
  start_reads();
}

ReadAhead::~ReadAhead() {
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait(lock, [this] { return shared_->in_flight == 0; });
}

void ReadAhead::start_reads() {
  const std::size_t window = shared_->slots.size();
  std::vector<std::function<void()>> reads;
  for (; started_ < paths_.size() && started_ < taken_ + window; ++started_) {
    {
      std::lock_guard lock(shared_->mutex);
      // The next one to take is always started, so the consumer never waits
      // on the budget alone.
      if (started_ > taken_ && shared_->held_bytes > max_held_bytes_) break;
      ++shared_->in_flight;
    }
    reads.emplace_back([shared = shared_, &path = paths_[started_], index = started_, window] {
      ReadResult result;
      try {
        result = read_track_info(path, [&](const TrackInfo& info) { return shared->claims.claim(info, index); });
        // The cover as stored is made here, on the pool, rather than on the
        // writer's one thread that paces the scan.
        if (auto* info = std::get_if<TrackInfo>(&result); info != nullptr && info->cover) {
          info->cover_text = stored_cover(*info->cover);
          info->cover.reset();
        }
      } catch (...) {
        result = std::string("Unknown error");
      }
      const std::size_t bytes = picture_bytes(result);
      std::lock_guard lock(shared->mutex);
      shared->held_bytes += bytes;
      shared->slots[index % window] = std::move(result);
      --shared->in_flight;
      shared->changed.notify_all();
    });
  }
  post_all(std::move(reads));
}

bool ReadAhead::next_ready() {
  if (taken_ >= paths_.size()) return false;
  std::lock_guard lock(shared_->mutex);
  return shared_->slots[taken_ % shared_->slots.size()].has_value();
}

ReadResult ReadAhead::take_next() {
  auto& slot = shared_->slots[taken_ % shared_->slots.size()];
  ReadResult result;
  {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&slot] { return slot.has_value(); });
    result = std::move(*slot);
    slot.reset();
    shared_->held_bytes -= picture_bytes(result);
  }
  ++taken_;
  // Reads start a few at a time: each wake of the pool's threads costs this
  // thread, which paces the scan, a system call.
  if (started_ <= taken_ || started_ + kStartTogether <= taken_ + shared_->slots.size()) start_reads();
  return result;
}

}  // namespace scanner
