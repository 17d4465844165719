/*
 * Converts one decoded frame of a packed or planar 8-, 16-, 32- or 64-bit integer, float or double
 * format into interleaved signed 16-bit samples, choosing a per-sample converter by packed format.
 */
#include "audio/sample_convert.hpp"

#include <cmath>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace audio {
namespace {

inline std::int16_t clip16(long v) {
  return static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

struct FromU8 {
  // Unsigned 8-bit is centred on 0x80: 0x00 gives -32768, 0x80 gives 0, and 0xFF gives 32512.
  std::int16_t operator()(std::uint8_t v) const { return static_cast<std::int16_t>((v - 0x80) * 256); }
};
struct FromS16 {
  std::int16_t operator()(std::int16_t v) const { return v; }
};
struct FromS32 {
  std::int16_t operator()(std::int32_t v) const { return static_cast<std::int16_t>(v >> 16); }
};
struct FromS64 {
  std::int16_t operator()(std::int64_t v) const { return static_cast<std::int16_t>(v >> 48); }
};
struct FromFloat {
  // 1.0 scales to 32768 and is clipped to 32767, while -1.0 gives -32768 exactly.
  std::int16_t operator()(float v) const { return clip16(std::lrintf(v * 32768.0f)); }
};
struct FromDouble {
  std::int16_t operator()(double v) const { return clip16(std::lrint(v * 32768.0)); }
};

template <typename T, typename Convert>
void interleave(const AVFrame* frame, bool planar, std::int16_t* out, Convert convert) {
  const int channels = frame->ch_layout.nb_channels;
  const int frames = frame->nb_samples;
  // Packed data, and a planar frame with one channel, sit in one plane already in output order, so
  // a straight copy covers frames × channels or frames samples.
  if (!planar || channels == 1) {
    const T* in = reinterpret_cast<const T*>(frame->extended_data[0]);
    const long count = static_cast<long>(frames) * (planar ? 1 : channels);
    for (long i = 0; i < count; ++i) out[i] = convert(in[i]);
    return;
  }
  for (int c = 0; c < channels; ++c) {
    const T* in = reinterpret_cast<const T*>(frame->extended_data[c]);
    // Channel c lands at out[c], out[c + channels], and so on, so planes L0 L1 and R0 R1 become L0
    // R0 L1 R1.
    std::int16_t* to = out + c;
    for (int i = 0; i < frames; ++i, to += channels) *to = convert(in[i]);
  }
}

}  // namespace

bool convert_to_s16(const AVFrame* frame, std::int16_t* out) {
  if (frame->nb_samples <= 0 || frame->ch_layout.nb_channels <= 0) return true;
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  // The planar flag is read first because av_get_packed_sample_fmt maps each planar format to its
  // packed twin, so one case serves both.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: interleave<std::uint8_t>(frame, planar, out, FromU8{}); return true;
    case AV_SAMPLE_FMT_S16: interleave<std::int16_t>(frame, planar, out, FromS16{}); return true;
    case AV_SAMPLE_FMT_S32: interleave<std::int32_t>(frame, planar, out, FromS32{}); return true;
    case AV_SAMPLE_FMT_S64: interleave<std::int64_t>(frame, planar, out, FromS64{}); return true;
    case AV_SAMPLE_FMT_FLT: interleave<float>(frame, planar, out, FromFloat{}); return true;
    case AV_SAMPLE_FMT_DBL: interleave<double>(frame, planar, out, FromDouble{}); return true;
    default: return false;
  }
}

}  // namespace audio
