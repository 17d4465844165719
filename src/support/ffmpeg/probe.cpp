// Container detection over an allowed set of demuxers. FFmpeg's public probe
// (av_probe_input_buffer2) always considers every registered demuxer; this
// follows the same scoring (ID3v2 skip, extension weighting, growing reads up
// to 1 MiB) but asks only the allowed demuxers.

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/ffmpeg/ffmpeg.hpp"

namespace ffmpeg {
namespace {

constexpr int kProbeMin = 2048;
constexpr int kProbeMax = 1 << 20;

// The ID3v2 tag check and length, as FFmpeg's probe applies them.
bool id3v2_match(const std::uint8_t* b) {
  return b[0] == 'I' && b[1] == 'D' && b[2] == '3' && b[3] != 0xff && b[4] != 0xff &&
         (b[6] & 0x80) == 0 && (b[7] & 0x80) == 0 && (b[8] & 0x80) == 0 && (b[9] & 0x80) == 0;
}

int id3v2_length(const std::uint8_t* b) {
  int length = ((b[6] & 0x7f) << 21) + ((b[7] & 0x7f) << 14) + ((b[8] & 0x7f) << 7) + (b[9] & 0x7f) + 10;
  if (b[5] & 0x10) length += 10;
  return length;
}

// The demuxer's own probe function. Version quirk: FFmpeg 5.1 still keeps it in
// AVInputFormat (later versions move it to an internal struct).
int demuxer_score(const AVInputFormat* format, const AVProbeData* data) {
  return format->read_probe ? format->read_probe(data) : 0;
}

// Best allowed demuxer for the bytes in `data`; null on a tie or no match.
const AVInputFormat* best_format(const std::vector<const AVInputFormat*>& formats,
                                 AVProbeData data, int& score_out) {
  enum { kNoId3, kId3AlmostGreater, kId3Greater, kId3GreaterMax } id3 = kNoId3;
  if (data.buf_size > 10 && id3v2_match(data.buf)) {
    int length = id3v2_length(data.buf);
    if (data.buf_size > length + 16) {
      if (data.buf_size < 2LL * length + 16) id3 = kId3AlmostGreater;
      data.buf += length;
      data.buf_size -= length;
    } else if (length >= kProbeMax) {
      id3 = kId3GreaterMax;
    } else {
      id3 = kId3Greater;
    }
  }

  const AVInputFormat* best = nullptr;
  int best_score = 0;
  for (const AVInputFormat* format : formats) {
    int score = 0;
    bool extension_matches = format->extensions && av_match_ext(data.filename, format->extensions);
    if (format->read_probe) {
      score = demuxer_score(format, &data);
      if (extension_matches) {
        if (id3 == kNoId3) score = std::max(score, 1);
        else if (id3 == kId3GreaterMax) score = std::max(score, AVPROBE_SCORE_EXTENSION);
        else score = std::max(score, AVPROBE_SCORE_EXTENSION / 2 - 1);
      }
    } else if (extension_matches) {
      score = AVPROBE_SCORE_EXTENSION;
    }
    if (score > best_score) {
      best_score = score;
      best = format;
    } else if (score == best_score) {
      best = nullptr;
    }
  }
  if (id3 == kId3Greater) best_score = std::min(AVPROBE_SCORE_EXTENSION / 2 - 1, best_score);
  score_out = best_score;
  return best;
}

}  // namespace

kmp::Result<const AVInputFormat*> probe_format(ByteSource& source, const std::string& hint_name,
                                               std::span<const char* const> allowed) {
  std::vector<const AVInputFormat*> formats;
  for (const char* name : allowed)
    if (const AVInputFormat* format = av_find_input_format(name)) formats.push_back(format);

  std::int64_t at = source.seek(0, SEEK_SET);
  if (at < 0) return kmp::make_error(source.failure().empty() ? error_text(static_cast<int>(at)) : source.failure());

  std::vector<std::uint8_t> buffer;
  int filled = 0;
  bool at_end = false;
  const AVInputFormat* found = nullptr;
  for (int size = kProbeMin; size <= kProbeMax && !found && !at_end;
       size = std::min(size << 1, std::max(kProbeMax, size + 1))) {
    int threshold = size < kProbeMax ? AVPROBE_SCORE_RETRY : 0;
    buffer.resize(static_cast<std::size_t>(size) + AVPROBE_PADDING_SIZE);
    while (filled < size) {
      int got = source.read(buffer.data() + filled, size - filled);
      if (got == AVERROR_EOF) {
        at_end = true;
        threshold = 0;
        break;
      }
      if (got < 0) return kmp::make_error(source.failure().empty() ? error_text(got) : source.failure());
      filled += got;
    }
    std::memset(buffer.data() + filled, 0, AVPROBE_PADDING_SIZE);

    AVProbeData data{};
    data.filename = hint_name.c_str();
    data.buf = buffer.data();
    data.buf_size = filled;
    int score = 0;
    const AVInputFormat* format = best_format(formats, data, score);
    if (format && score > threshold) found = format;
  }

  at = source.seek(0, SEEK_SET);
  if (at < 0) return kmp::make_error(source.failure().empty() ? error_text(static_cast<int>(at)) : source.failure());
  if (!found) return kmp::make_error(error_text(AVERROR_INVALIDDATA));
  return found;
}

}  // namespace ffmpeg
