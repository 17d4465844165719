#pragma once
// Our 16-bit PCM RIFF/WAVE writer. The header's two size fields stay zero until
// the file is completed; a writer that goes away unfinalised completes the
// header for the samples written so far (errors ignored) and closes the file.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "support/result/result.hpp"

namespace audio {

struct WavFormat {
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 44100;
};

// Both 32-bit size fields must hold their values: the RIFF size is the data
// size plus the header's length less 8.
std::uint64_t max_wav_data_bytes(std::uint16_t channels);

// 44 bytes for one or two channels, 68 (extensible format) for more.
std::size_t wav_header_size(std::uint16_t channels);

// The header bytes for `format` as first written: both size fields zero.
std::string wav_header(const WavFormat& format);

class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Creates a new file at `path` (it must not exist; a link there is not
  // followed) and writes the header with zero sizes. `max_data_bytes` caps the
  // data (tests lower it). Fails with the operating system's description.
  kmp::Result<void> create(const std::filesystem::path& path, const WavFormat& format,
                           std::uint64_t max_data_bytes = UINT64_MAX);

  // The same into `fd`, an empty file open for writing, which the writer owns
  // from here on (closed also when this fails).
  kmp::Result<void> create(int fd, const WavFormat& format, std::uint64_t max_data_bytes = UINT64_MAX);

  // Appends one sample (buffered). False once writing has failed; error() then
  // says why, and every later call fails too.
  bool write_sample(std::int16_t sample) {
    if (fill_ == room_ && !make_room()) [[unlikely]] return false;
    buffer_[fill_++] = static_cast<unsigned char>(sample & 0xff);
    buffer_[fill_++] = static_cast<unsigned char>((static_cast<std::uint16_t>(sample) >> 8) & 0xff);
    return true;
  }

  const std::string& error() const { return error_; }

  // Flushes, writes both sizes and closes; only then reports a sample count
  // that is not a whole number of frames (the file is complete all the same).
  kmp::Result<void> finalise();

  std::uint64_t data_bytes() const { return written_ + fill_; }

 private:
  bool make_room();
  bool flush();
  bool write_sizes();
  bool close_file();
  bool fail(std::string text);

  int fd_ = -1;
  WavFormat format_;
  std::size_t header_size_ = 0;
  std::uint64_t max_data_ = 0;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t fill_ = 0;
  std::size_t room_ = 0;
  std::uint64_t written_ = 0;
  std::string error_;
};

}  // namespace audio
