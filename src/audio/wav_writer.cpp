/*
 * Writes 16-bit PCM WAV files. wav_header lays out a plain or extensible header with zero sizes
 * and create writes it; write_sample fills a 64 KiB buffer that flush empties; finalise or the
 * destructor then patches both size fields with pwrite before closing. room_ bounds the buffer so
 * that written plus buffered data never passes max_data_.
 */
#include "audio/wav_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace audio {
namespace {

constexpr std::size_t kBufferBytes = 1 << 16;
constexpr std::uint16_t kMaxMaskChannels = 18;

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

std::string os_error(int err) { return std::system_category().message(err); }

bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    ssize_t done = ::write(fd, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

bool pwrite_all(int fd, const std::string& bytes, off_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::size_t wav_header_size(std::uint16_t channels) { return channels <= 2 ? 44 : 68; }

std::uint64_t max_wav_data_bytes(std::uint16_t channels) {
  // Whole 16-bit samples only, and RIFF size = data + header - 8 must fit.
  return (0xFFFFFFFFULL - (wav_header_size(channels) - 8)) & ~std::uint64_t{1};
}

std::string wav_header(const WavFormat& format) {
  // More than two channels use the extensible layout: a 40-byte format chunk instead of 16 bytes,
  // which accounts for the 24 bytes between header sizes 44 and 68.
  const bool extensible = format.channels > 2;
  std::string out;
  out.reserve(wav_header_size(format.channels));
  out += "RIFF";
  put32(out, 0);
  out += "WAVEfmt ";
  put32(out, extensible ? 40 : 16);
  put16(out, extensible ? 0xFFFE : 1);
  put16(out, format.channels);
  put32(out, format.sample_rate);
  put32(out, format.sample_rate * format.channels * 2u);
  put16(out, static_cast<std::uint16_t>(format.channels * 2));
  put16(out, 16);
  if (extensible) {
    put16(out, 22);
    put16(out, 16);
    std::uint16_t used = std::min(format.channels, kMaxMaskChannels);
    // Sets one mask bit per channel, up to kMaxMaskChannels bits: 6 channels give 0x3F, and 20
    // channels still set only the low 18 bits.
    put32(out, (1u << used) - 1);
    static const unsigned char kPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                               0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    out.append(reinterpret_cast<const char*>(kPcmGuid), sizeof kPcmGuid);
  }
  out += "data";
  put32(out, 0);
  return out;
}

kmp::Result<void> WavWriter::create(const std::filesystem::path& path, const WavFormat& format,
                                    std::uint64_t max_data_bytes) {
  if (format.channels == 0 || format.sample_rate == 0)
    return kmp::make_error("Failed to create WAV file: no channels or no sample rate");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return kmp::make_error("Failed to create WAV file: " + os_error(errno));
  return create(fd, format, max_data_bytes);
}

kmp::Result<void> WavWriter::create(int fd, const WavFormat& format, std::uint64_t max_data_bytes) {
  // A negative fd reports whatever errno holds, which is the failure of the call that returned -1.
  if (fd < 0) return kmp::make_error("Failed to create WAV file: " + os_error(errno));
  if (format.channels == 0 || format.sample_rate == 0) {
    ::close(fd);
    return kmp::make_error("Failed to create WAV file: no channels or no sample rate");
  }
  fd_ = fd;
  format_ = format;
  header_size_ = wav_header_size(format.channels);
  // The cap is rounded down to even so the data never ends mid-sample; a test cap of 5 becomes 4.
  max_data_ = std::min(max_data_bytes, max_wav_data_bytes(format.channels)) & ~std::uint64_t{1};
  buffer_ = std::make_unique<unsigned char[]>(kBufferBytes);
  std::string header = wav_header(format);
  std::copy(header.begin(), header.end(), buffer_.get());
  if (!write_all(fd_, buffer_.get(), header.size()))
    return kmp::make_error("Failed to write WAV file: " + os_error(errno));
  room_ = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferBytes, max_data_));
  return {};
}

bool WavWriter::fail(std::string text) {
  if (error_.empty()) error_ = std::move(text);
  room_ = fill_;  // every later write takes the slow path and fails
  return false;
}

bool WavWriter::flush() {
  if (fill_ == 0) return true;
  if (!write_all(fd_, buffer_.get(), fill_)) return fail("Failed to write WAV file: " + os_error(errno));
  written_ += fill_;
  fill_ = 0;
  return true;
}

bool WavWriter::make_room() {
  if (!error_.empty() || fd_ < 0) return false;
  if (!flush()) return false;
  // With max_data_ 6, three samples fill the buffer; the fourth flushes them, finds 0 bytes left
  // and fails.
  std::uint64_t left = max_data_ - written_;
  if (left == 0) return fail("WAV data would exceed the format's 4 GiB limit");
  room_ = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferBytes, left));
  return true;
}

bool WavWriter::write_sizes() {
  // written_ never exceeds max_data_, so the cast loses nothing. The RIFF size goes at offset 4
  // and the data size in the header's last four bytes, at offset 40 or 64.
  std::uint32_t data = static_cast<std::uint32_t>(written_);
  std::string riff, size;
  put32(riff, data + static_cast<std::uint32_t>(header_size_) - 8);
  put32(size, data);
  if (!pwrite_all(fd_, riff, 4) || !pwrite_all(fd_, size, static_cast<off_t>(header_size_ - 4)))
    return fail("Failed to write WAV file: " + os_error(errno));
  return true;
}

bool WavWriter::close_file() {
  int fd = fd_;
  // fd_ is cleared first so that neither finalise nor the destructor closes it again; EINTR from
  // close is not reported.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return fail("Failed to write WAV file: " + os_error(errno));
  return true;
}

kmp::Result<void> WavWriter::finalise() {
  // fd_ is negative before create and after finalise, so a second finalise gets the first one's
  // error or "WAV file is not open".
  if (fd_ < 0) return kmp::make_error(error_.empty() ? "WAV file is not open" : error_);
  // Sizes are written and the file closed even after a failed flush, so the header matches what
  // reached the file and the descriptor is released.
  bool ok = error_.empty() && flush();
  ok = write_sizes() && ok;
  ok = close_file() && ok;
  if (!ok) return kmp::make_error(error_);
  std::uint64_t samples = written_ / 2;
  // Checked only after closing: 3 channels with 10 data bytes make 5 samples, 2 past a whole
  // frame, and the complete file is still reported as an error.
  if (samples % format_.channels != 0)
    return kmp::make_error("WAV data ends inside a frame: " + std::to_string(samples) + " samples for " +
                           std::to_string(format_.channels) + " channels");
  return {};
}

WavWriter::~WavWriter() {
  if (fd_ < 0) return;
  // Completes the header for what was written; errors cannot be reported here.
  if (error_.empty()) flush();
  write_sizes();
  ::close(fd_);
}

}  // namespace audio
