#pragma once
// Decoded frames of any FFmpeg sample format to interleaved signed 16-bit.

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
}

namespace audio {

// Writes nb_samples × the frame's own channel count samples to `out`, frame by
// frame, channels in the decoder's order. Narrowing matches FFmpeg's own
// converter without dither: integers keep their top 16 bits, floating point is
// scaled by 32768, rounded to nearest and clipped. False for a sample format
// it does not know.
bool convert_to_s16(const AVFrame* frame, std::int16_t* out);

}  // namespace audio
