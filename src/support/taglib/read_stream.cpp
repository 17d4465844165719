/*
 * Serves TagLib's reads from one regular file through pread, with the stream position kept only in
 * pos_. readBlock copies small requests from a 64 KiB window, which is refilled at the current
 * position when a request falls outside it. Larger requests go straight to read_at. Both clamp to
 * size_, which end_at can lower, so no bytes past it reach TagLib.
 */
#include "support/taglib/read_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kmp::taglib {
namespace {

// Requests of this size or more skip the window.
constexpr std::size_t kWindow = 64 * 1024;

}  // namespace

ReadStream::ReadStream(const std::string& path) : path_(path) {
  // O_NONBLOCK lets a FIFO's open return at once; the S_ISREG check below then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error_ = std::strerror(errno);
    ::close(fd);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    error_ = "Not a regular file";
    ::close(fd);
    return;
  }
  fd_ = fd;
  size_ = static_cast<long>(st.st_size);
}

ReadStream::~ReadStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t ReadStream::read_at(long offset, char* out, std::size_t length) {
  if (fd_ < 0 || offset >= size_) return 0;
  length = std::min<std::size_t>(length, static_cast<std::size_t>(size_ - offset));
  std::size_t done = 0;
  while (done < length) {
    // pread leaves the descriptor's offset untouched, so pos_ stays the only position.
    const ssize_t n = ::pread(fd_, out + done, length - done, offset + static_cast<long>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file or an I/O error: TagLib sees a short block
    done += static_cast<std::size_t>(n);
  }
  return done;
}

TagLib::ByteVector ReadStream::readBlock(unsigned long length) {
  if (fd_ < 0 || length == 0 || pos_ >= size_) return {};
  const std::size_t want = std::min<std::size_t>(length, static_cast<std::size_t>(size_ - pos_));
  const auto in_window = [&] {
    return pos_ >= window_start_ && pos_ + static_cast<long>(want) <= window_start_ + static_cast<long>(window_size_);
  };
  // Example: with the window at 0 holding 65536 bytes, pos_ 65000 and want 1000 do not fit, so the
  // window is refilled starting at 65000.
  if (!in_window() && want < kWindow) {
    if (!window_) window_ = std::make_unique_for_overwrite<char[]>(kWindow);
    // Not past the end: a read there would be one more system call to learn nothing.
    window_size_ = read_at(pos_, window_.get(), std::min<std::size_t>(kWindow, static_cast<std::size_t>(size_ - pos_)));
    window_start_ = pos_;
  }
  TagLib::ByteVector out;
  if (in_window()) {
    out.setData(window_.get() + (pos_ - window_start_), static_cast<unsigned int>(want));
  } else {
    // Large blocks (pictures, whole chunks) bypass the window.
    out.resize(static_cast<unsigned int>(want));
    // Shrinks to the bytes actually read when the file is shorter than size_.
    out.resize(static_cast<unsigned int>(read_at(pos_, out.data(), want)));
  }
  pos_ += static_cast<long>(out.size());
  return out;
}

void ReadStream::seek(long offset, Position p) {
  long target = offset;
  if (p == Current) target = pos_ + offset;
  if (p == End) target = size_ + offset;
  // A negative target is ignored; one past the end is kept, and readBlock then returns nothing.
  if (target >= 0) pos_ = target;
}

}  // namespace kmp::taglib
