/*
 * Turns FFmpeg error codes into text, feeds the demuxer from a ByteSource through C read and seek
 * callbacks, and opens a demuxer only for a probed container on the allowed list. Demuxer::open
 * first builds a read-only I/O context over the source. It then probes, checks the winner against
 * the allowed names, and opens a format context that borrows that I/O context, refuses nested
 * opens and is whitelisted to the winner and the given codecs. open_decoder copies stream
 * parameters into a fresh codec context before opening it, so the decoder starts from the stream's
 * settings.
 */
#include "support/ffmpeg/ffmpeg.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

namespace ffmpeg {

std::string error_text(int averror) {
  // Zero-filled so that a call writing nothing leaves an empty string, which the text[0] test
  // below turns into the numeric fallback.
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(averror, text, sizeof text) < 0 || text[0] == '\0')
    return "Unknown error " + std::to_string(averror);
  return text;
}

namespace {
void discard_log(void*, int, const char*, va_list) {}
}  // namespace

void silence_logging() {
  // call_once makes concurrent first calls set the level and callback exactly once.
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    // With the callback replaced as well, messages stay dropped even if something later raises the
    // log level.
    av_log_set_callback(discard_log);
  });
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

int FileSource::fail(int err) {
  // Only the first failure's text is kept, so a later error cannot hide the original cause.
  if (failure_.empty()) failure_ = std::system_category().message(err);
  return AVERROR(err);
}

int FileSource::read(std::uint8_t* buffer, int size) {
  for (;;) {
    ssize_t got = ::read(fd_, buffer, static_cast<std::size_t>(size));
    if (got > 0) return static_cast<int>(got);
    // A zero-byte read is the end of the file, which FFmpeg expects as AVERROR_EOF rather than 0.
    if (got == 0) return AVERROR_EOF;
    if (errno != EINTR) return fail(errno);
  }
}

std::int64_t FileSource::seek(std::int64_t offset, int whence) {
  // A size query is answered by fstat, so the file position does not move.
  if (whence & AVSEEK_SIZE) {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return fail(errno);
    return info.st_size;
  }
  // AVSEEK_FORCE is only a flag, so it is masked off to leave lseek a plain whence.
  off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  if (at < 0) return fail(errno);
  return at;
}

void FormatContextDeleter::operator()(AVFormatContext* context) const noexcept {
  avformat_close_input(&context);
}

void IoContextDeleter::operator()(AVIOContext* context) const noexcept {
  // The buffer is freed through the context, since FFmpeg may have replaced the one allocated in
  // Demuxer::open and avio_context_free leaves it alone.
  if (context) av_freep(&context->buffer);
  avio_context_free(&context);
}

namespace {

int read_callback(void* opaque, std::uint8_t* buffer, int size) {
  // opaque is the ByteSource that Demuxer::open registered, so every FFmpeg read lands in the
  // source's own read.
  return static_cast<ByteSource*>(opaque)->read(buffer, size);
}

std::int64_t seek_callback(void* opaque, std::int64_t offset, int whence) {
  return static_cast<ByteSource*>(opaque)->seek(offset, whence);
}

// Containers that name other files (playlists, references) must not reach them.
int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

}  // namespace

kmp::Result<Demuxer> Demuxer::open(ByteSource& source, std::span<const char* const> allowed,
                                   const std::string& url, int buffer_size,
                                   const std::string& codec_whitelist) {
  Demuxer demuxer;
  // From here FFmpeg owns the buffer, unless the context allocation below fails and it is freed by
  // hand.
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(static_cast<std::size_t>(buffer_size)));
  if (!buffer) return kmp::make_error(error_text(AVERROR(ENOMEM)));
  // The write flag is 0 and there is no write callback, so the context only reads.
  demuxer.io_.reset(avio_alloc_context(buffer, buffer_size, 0, &source, read_callback, nullptr,
                                       seek_callback));
  if (!demuxer.io_) {
    av_free(buffer);
    return kmp::make_error(error_text(AVERROR(ENOMEM)));
  }

  // Every demuxer may score the bytes, but only an allowed winner gets to read
  // the file: a close second of ours is not taken instead, since the content
  // then most likely is something else.
  const AVInputFormat* format = nullptr;
  int status = av_probe_input_buffer2(demuxer.io_.get(), &format, url.c_str(), nullptr, 0, 0);
  if (status < 0) return kmp::make_error(error_text(status));
  const bool permitted = std::any_of(allowed.begin(), allowed.end(), [&](const char* name) {
    return av_find_input_format(name) == format;
  });
  if (!format || !permitted) return kmp::make_error(error_text(AVERROR_INVALIDDATA));

  AVFormatContext* context = avformat_alloc_context();
  if (!context) return kmp::make_error(error_text(AVERROR(ENOMEM)));
  context->pb = demuxer.io_.get();
  context->io_open = refuse_open;
  // Both whitelists are copies that the format context frees with itself.
  context->format_whitelist = av_strdup(format->name);
  context->codec_whitelist = av_strdup(codec_whitelist.c_str());
  // On failure avformat_open_input frees the context itself.
  status = avformat_open_input(&context, url.c_str(), format, nullptr);
  // Here avformat_open_input has already freed the context; io_ is released when demuxer goes out
  // of scope.
  if (status < 0) return kmp::make_error(error_text(status));
  demuxer.context_.reset(context);
  return demuxer;
}

void Demuxer::find_stream_details() { (void)avformat_find_stream_info(context_.get(), nullptr); }

kmp::Result<CodecContext> open_decoder(const AVCodec* codec, const AVCodecParameters* parameters,
                                       int flags2) {
  CodecContext context(avcodec_alloc_context3(codec));
  if (!context) return kmp::make_error(error_text(AVERROR(ENOMEM)));
  int status = avcodec_parameters_to_context(context.get(), parameters);
  if (status < 0) return kmp::make_error(error_text(status));
  // The extra flags are ORed in before avcodec_open2, so the decoder sees them when it opens.
  context->flags2 |= flags2;
  status = avcodec_open2(context.get(), codec, nullptr);
  if (status < 0) return kmp::make_error(error_text(status));
  return context;
}

}  // namespace ffmpeg
