#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "json/json.hpp"

namespace kmp::json {
namespace {

// How far the string's size runs ahead of the text: each extension fills this
// much in place, so the filling is paid once per stretch, not once per piece.
constexpr std::size_t kStretch = 64 * 1024;

// Up to here the buffer doubles; beyond, it grows eightfold. Address space
// that is never written costs nothing, whereas every step copies the text into
// fresh memory.
constexpr std::size_t kLargeText = 1024 * 1024;

constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;

std::size_t next_capacity(std::size_t capacity, std::size_t needed) {
  return std::max(needed, capacity < kLargeText ? 2 * capacity : 8 * capacity);
}

// Asks for huge pages on the whole 2 MiB pages inside the string's storage,
// before anything is written there. Advice only: a kernel without them, or
// storage inside the heap that is already in use, simply keeps small pages.
void advise_huge_pages(std::string& text) {
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + text.capacity()) & ~(kHugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

TextBuffer::TextBuffer(std::string text) : text_(std::move(text)) {
  cursor_ = text_.data() + text_.size();
  end_ = cursor_;
}

std::string TextBuffer::take() {
  text_.resize(static_cast<std::size_t>(cursor_ - text_.data()));
  cursor_ = end_ = text_.data() + text_.size();
  return std::move(text_);
}

void TextBuffer::extend(std::size_t n) {
  const auto written = static_cast<std::size_t>(cursor_ - text_.data());
  const std::size_t needed = written + n;
  if (needed > text_.capacity()) {
    std::string larger;
    larger.reserve(next_capacity(text_.capacity(), needed));
    if (larger.capacity() >= kLargeText) advise_huge_pages(larger);
    larger.append(text_.data(), written);
    text_.swap(larger);
  }
  text_.resize(std::min(text_.capacity(), std::max(needed, written + kStretch)));
  cursor_ = text_.data() + written;
  end_ = text_.data() + text_.size();
}

}  // namespace kmp::json
