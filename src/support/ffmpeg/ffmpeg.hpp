#pragma once
// Thin owners for the FFmpeg 5.1 handles the audio decoder uses, our own byte
// source behind the demuxer's I/O, and a demuxer limited to a list of allowed
// containers. Errors come back as kmp::Error carrying FFmpeg's own text
// (or the operating system's, for a failed read).
// Thread: any; nothing here is shared between threads.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "support/result/result.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace ffmpeg {

// FFmpeg's description of an AVERROR code.
std::string error_text(int averror);

// Turns FFmpeg's own logging off for the whole process, once. Idempotent.
void silence_logging();

// Where the demuxer's bytes come from. Implementations are blocking.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes: the count read, AVERROR_EOF at the end, or a
  // negative AVERROR code on failure.
  virtual int read(std::uint8_t* buffer, int size) = 0;
  // lseek-like (SEEK_SET, SEEK_CUR, SEEK_END); AVSEEK_SIZE asks for the size.
  // Returns the new position (or the size), or a negative AVERROR code.
  virtual std::int64_t seek(std::int64_t offset, int whence) = 0;
  // The description of the first failed read or seek, empty when none failed.
  virtual const std::string& failure() const = 0;
};

// A ByteSource over a file descriptor it owns (closed on destruction).
class FileSource final : public ByteSource {
 public:
  explicit FileSource(int fd) noexcept : fd_(fd) {}
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  int read(std::uint8_t* buffer, int size) override;
  std::int64_t seek(std::int64_t offset, int whence) override;
  const std::string& failure() const override { return failure_; }

 private:
  int fail(int err);
  int fd_;
  std::string failure_;
};

struct FormatContextDeleter {
  void operator()(AVFormatContext* context) const noexcept;
};
struct IoContextDeleter {
  void operator()(AVIOContext* context) const noexcept;
};

// An opened demuxer reading from a ByteSource (which must outlive it) through a
// buffer of `buffer_size` bytes. The demuxer may open no other file or URL.
class Demuxer {
 public:
  // Recognises the container from the first bytes (up to 1 MiB) with FFmpeg's
  // own probe, the extension of `url` weighting the scores, and opens it only
  // when the winner is one of `allowed` (FFmpeg short names such as "aiff" or
  // "mov"): any other container is refused as invalid data, so no other
  // demuxer ever reads the file. `codec_whitelist` (comma-separated decoder
  // names) limits the decoders the demuxer itself may open while it looks for
  // stream details. Fails with FFmpeg's text, or the source's for a failed read.
  static kmp::Result<Demuxer> open(ByteSource& source, std::span<const char* const> allowed,
                                   const std::string& url, int buffer_size,
                                   const std::string& codec_whitelist);

  // Reads ahead (decoding a little) to fill stream details the container's
  // header leaves open, such as the rate and channels of FLAC or ADTS. The
  // packets read stay queued for av_read_frame. Failures are left to the reads
  // that follow.
  void find_stream_details();
  AVFormatContext* get() const noexcept { return context_.get(); }

 private:
  // Declared first so that it is released after the format context.
  std::unique_ptr<AVIOContext, IoContextDeleter> io_;
  std::unique_ptr<AVFormatContext, FormatContextDeleter> context_;
};

struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;

// A decoder for `parameters`, opened with default options and flags2 added.
kmp::Result<CodecContext> open_decoder(const AVCodec* codec, const AVCodecParameters* parameters,
                                       int flags2);

}  // namespace ffmpeg
