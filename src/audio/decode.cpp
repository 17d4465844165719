#include "audio/decode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include "audio/partial_file.hpp"
#include "audio/playback_path.hpp"
#include "audio/sample_convert.hpp"
#include "audio/wav_writer.hpp"

namespace audio {
namespace {

constexpr int kSourceBufferBytes = 64 * 1024;

// The containers and codecs the player decodes; anything else is refused, so no
// other demuxer or decoder of FFmpeg ever reads a crafted file.
constexpr std::array<const char*, 8> kDemuxers = {"aiff", "wav", "mov", "ogg", "matroska", "flac", "mp3", "aac"};
constexpr std::array<std::string_view, 29> kDecoders = {
    "pcm_s8",    "pcm_u8",    "pcm_s16le", "pcm_s16be", "pcm_u16le", "pcm_u16be",
    "pcm_s24le", "pcm_s24be", "pcm_u24le", "pcm_u24be", "pcm_s32le", "pcm_s32be",
    "pcm_u32le", "pcm_u32be", "pcm_f32le", "pcm_f32be", "pcm_f64le", "pcm_f64be",
    "pcm_alaw",  "pcm_mulaw", "alac",      "flac",      "mp3float",  "mp3",
    "aac",       "aac_fixed", "vorbis",    "adpcm_ms",  "adpcm_ima_wav"};

std::string decoder_list() {
  std::string list;
  for (std::string_view name : kDecoders) (list += name) += ',';
  list.pop_back();
  return list;
}

std::string os_error(int err) { return std::system_category().message(err); }

// What went wrong, preferring the operating system's reason for a failed read.
std::string failure_text(const ffmpeg::ByteSource& input, int status) {
  return input.failure().empty() ? ffmpeg::error_text(status) : input.failure();
}

std::string hint_name(const std::string& source) {
  std::optional<std::string_view> extension = extension_of(source);
  return extension ? "source." + std::string(*extension) : std::string("source");
}

class PacketLoop {
 public:
  PacketLoop(ffmpeg::ByteSource& input, AVFormatContext* format, int track, AVCodecContext* codec,
             WavWriter& writer)
      : input_(input), format_(format), track_(track), codec_(codec), writer_(writer) {}

  kmp::Result<void> run() {
    ffmpeg::Packet packet(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!packet || !frame_) return kmp::make_error(ffmpeg::error_text(AVERROR(ENOMEM)));
    for (;;) {
      int status = av_read_frame(format_, packet.get());
      if (status == AVERROR(EAGAIN)) continue;
      if (status == AVERROR_EOF) break;
      if (status < 0) return kmp::make_error(failure_text(input_, status));
      if (packet->stream_index != track_) {
        av_packet_unref(packet.get());
        continue;
      }
      status = avcodec_send_packet(codec_, packet.get());
      av_packet_unref(packet.get());
      if (status == AVERROR_INVALIDDATA) continue;  // a damaged packet is skipped
      if (status < 0) return kmp::make_error(ffmpeg::error_text(status));
      if (auto drained = receive(); !drained) return drained;
    }
    // The reader reports a failed read as the end as well: that is no end.
    if (!input_.failure().empty()) return kmp::make_error(input_.failure());
    // Hand the decoder the end so it gives back what it still holds.
    int status = avcodec_send_packet(codec_, nullptr);
    if (status < 0 && status != AVERROR_EOF) return kmp::make_error(ffmpeg::error_text(status));
    return receive();
  }

 private:
  kmp::Result<void> receive() {
    for (;;) {
      int status = avcodec_receive_frame(codec_, frame_.get());
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return {};
      if (status == AVERROR_INVALIDDATA) continue;
      if (status < 0) return kmp::make_error(ffmpeg::error_text(status));
      auto written = write_frame();
      av_frame_unref(frame_.get());
      if (!written) return written;
    }
  }

  // Samples go out as the decoder delivers them, in the frame's own channel
  // count, even when it differs from the track's.
  kmp::Result<void> write_frame() {
    const AVFrame* frame = frame_.get();
    const int channels = frame->ch_layout.nb_channels;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(frame->nb_samples) *
                                      static_cast<std::size_t>(std::max(channels, 0)));
    if (!convert_to_s16(frame, samples.data()))
      return kmp::make_error("Unsupported sample format " + std::to_string(frame->format));
    for (std::int16_t sample : samples)
      if (!writer_.write_sample(sample)) [[unlikely]] return kmp::make_error(writer_.error());
    return {};
  }

  ffmpeg::ByteSource& input_;
  AVFormatContext* format_;
  int track_;
  AVCodecContext* codec_;
  WavWriter& writer_;
  ffmpeg::Frame frame_;
};

kmp::Result<void> decode_into(ffmpeg::ByteSource& input, const std::string& source,
                              const std::filesystem::path& target, std::uint64_t max_data_bytes) {
  ffmpeg::silence_logging();
  const std::string hint = hint_name(source);
  auto demuxer = ffmpeg::Demuxer::open(input, kDemuxers, hint, kSourceBufferBytes, decoder_list());
  if (!demuxer)
    return kmp::make_error("Format probe failed: " + (input.failure().empty() ? demuxer.error() : input.failure()));
  AVFormatContext* context = demuxer->get();
  // Some containers (FLAC, ADTS) state rate and channels only in their frames.
  demuxer->find_stream_details();

  int track = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (track < 0) return kmp::make_error("No default audio track found");
  for (unsigned i = 0; i < context->nb_streams; ++i)
    if (static_cast<int>(i) != track) context->streams[i]->discard = AVDISCARD_ALL;
  const AVCodecParameters* parameters = context->streams[track]->codecpar;

  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  if (!codec) return kmp::make_error("Decoder error: " + ffmpeg::error_text(AVERROR_DECODER_NOT_FOUND));
  if (std::find(kDecoders.begin(), kDecoders.end(), std::string_view(codec->name)) == kDecoders.end())
    return kmp::make_error("Decoder error: unsupported codec " + std::string(codec->name));
  // No gapless trimming: the decoder keeps encoder delay and padding.
  auto decoder = ffmpeg::open_decoder(codec, parameters, AV_CODEC_FLAG2_SKIP_MANUAL);
  if (!decoder) return kmp::make_error("Decoder error: " + decoder.error());

  // Fixed from the track before the first packet; 0 means the track states none.
  WavFormat output;
  const int channels = parameters->ch_layout.nb_channels;
  output.channels = channels > 0 ? static_cast<std::uint16_t>(std::min(channels, 65535)) : 2;
  output.sample_rate = parameters->sample_rate > 0 ? static_cast<std::uint32_t>(parameters->sample_rate) : 44100;

  auto partial = PartialFile::create(target);
  if (!partial) return kmp::make_error(partial.error());
  {
    WavWriter writer;
    if (auto created = writer.create(partial->writer_fd(), output, max_data_bytes); !created) return created;
    PacketLoop loop(input, context, track, decoder->get(), writer);
    if (auto decoded = loop.run(); !decoded) return decoded;
    if (auto finished = writer.finalise(); !finished) return finished;
  }
  return partial->commit();
}

}  // namespace

kmp::Result<void> decode_input(ffmpeg::ByteSource& input, const std::string& source,
                               const std::filesystem::path& target, std::uint64_t max_data_bytes) {
  return decode_into(input, source, target, max_data_bytes);
}

kmp::Result<void> decode_to_wav(const std::string& source, const std::filesystem::path& target) {
  const std::string failed = "Failed to open " + source + ": ";
  if (source.find('\0') != std::string::npos) return kmp::make_error(failed + "path contains a NUL byte");
  // Non-blocking, so that a FIFO or device named like audio cannot hang the
  // command thread before it is refused below.
  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return kmp::make_error(failed + os_error(errno));
  ffmpeg::FileSource input(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return kmp::make_error(failed + os_error(errno));
  if (S_ISDIR(info.st_mode)) return kmp::make_error(failed + os_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return kmp::make_error(failed + "not a regular file");
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return decode_into(input, source, target, UINT64_MAX);
}

}  // namespace audio
