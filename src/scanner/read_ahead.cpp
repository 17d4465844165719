#include "scanner/read_ahead.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "scanner/worker_pool.hpp"

namespace scanner {

struct ReadAhead::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  // Slot i % window holds file i's result from the end of its read until taken;
  // file i + window starts only after file i was taken, so no slot is shared.
  std::vector<std::optional<ReadResult>> slots;
  std::size_t in_flight = 0;
  std::size_t held_bytes = 0;  // pictures in the slots
};

namespace {

std::size_t picture_bytes(const ReadResult& result) {
  const auto* info = std::get_if<TrackInfo>(&result);
  return info != nullptr && info->cover ? info->cover->size() : 0;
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
  for (; started_ < paths_.size() && started_ < taken_ + window; ++started_) {
    {
      std::lock_guard lock(shared_->mutex);
      // The next one to take is always started, so the consumer never waits
      // on the budget alone.
      if (started_ > taken_ && shared_->held_bytes > max_held_bytes_) return;
      ++shared_->in_flight;
    }
    post([shared = shared_, &path = paths_[started_], slot = started_ % window] {
      ReadResult result;
      try {
        result = read_track_info(path);
      } catch (...) {
        result = std::string("Unknown error");
      }
      const std::size_t bytes = picture_bytes(result);
      std::lock_guard lock(shared->mutex);
      shared->held_bytes += bytes;
      shared->slots[slot] = std::move(result);
      --shared->in_flight;
      shared->changed.notify_all();
    });
  }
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
  start_reads();
  return result;
}

}  // namespace scanner
