#pragma once
// A read-only TagLib stream over one file descriptor with a read-ahead window.
// TagLib seeks before almost every small read; through stdio each of those
// is a system call and drops the buffer, here they are served from memory.

#include <tiostream.h>

#include <algorithm>
#include <memory>
#include <string>

namespace kmp::taglib {

class ReadStream final : public TagLib::IOStream {
 public:
  // Opens `path` for reading without blocking (a FIFO never stalls the open).
  // On failure `error()` describes it and isOpen() is false; a path that is
  // not a regular file is refused.
  explicit ReadStream(const std::string& path);
  ~ReadStream() override;
  ReadStream(const ReadStream&) = delete;
  ReadStream& operator=(const ReadStream&) = delete;

  const std::string& error() const { return error_; }

  // Reads up to `length` bytes at `offset` straight into `out`, past the
  // read-ahead window and the stream's position; returns the count (fewer at
  // the end of the stream or on an I/O error).
  std::size_t read_at(long offset, char* out, std::size_t length);
  // From now on the stream ends at `offset` (when that is before its end):
  // searches from its end start there.
  void end_at(long offset) { size_ = std::min(size_, offset); }

  TagLib::FileName name() const override { return path_.c_str(); }
  TagLib::ByteVector readBlock(unsigned long length) override;
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return fd_ >= 0; }
  void seek(long offset, Position p = Beginning) override;
  long tell() const override { return pos_; }
  long length() override { return size_; }
  void truncate(long) override {}

 private:
  std::string path_;
  std::string error_;
  int fd_ = -1;
  long size_ = 0;
  long pos_ = 0;
  std::unique_ptr<char[]> window_;  // allocated on first use, never cleared
  std::size_t window_size_ = 0;
  long window_start_ = 0;
};

}  // namespace kmp::taglib
