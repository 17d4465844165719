#pragma once
// Decoding one audio file into a 16-bit PCM WAV copy.

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/ffmpeg/ffmpeg.hpp"
#include "support/result/result.hpp"

namespace audio {

// Decodes the file at `source` (the path text as the page sent it) into a new
// WAV file at `target`. The copy is written under a temporary name next to
// `target` and renamed into place only when it is complete; on failure nothing
// is left behind. Fails with "Failed to open <source>: <reason>" (also for a
// text containing NUL and for anything but a regular file), "Format probe
// failed: <reason>", "No default audio track found", "Decoder error: <reason>",
// or the decoder's, the file system's or the WAV writer's description alone.
// Thread: the caller's; the conversion runs to its end there.
kmp::Result<void> decode_to_wav(const std::string& source, const std::filesystem::path& target);

// The steps after opening: probe `input`, decode its default audio track and
// write the copy to `target` as above. `source` supplies the extension hint.
// `max_data_bytes` caps the WAV data (tests lower it).
kmp::Result<void> decode_input(ffmpeg::ByteSource& input, const std::string& source,
                               const std::filesystem::path& target,
                               std::uint64_t max_data_bytes = UINT64_MAX);

}  // namespace audio
