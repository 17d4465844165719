#pragma once
// Pure rules of the playback path: which paths are converted and what their
// cache files are called. No I/O.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace audio {

// The extension of the path's final name component (components end at "/" or
// "\"): the text after its last ".". None for a component without a ".", one
// whose only "." is its first character, and "..". A name ending in "." has
// the empty extension.
std::optional<std::string_view> extension_of(std::string_view path);

// True when the extension, lower-cased, is exactly "aif", "aiff" or "alac".
bool needs_conversion(std::string_view path);

// SipHash-1-3 with an all-zero key over `bytes`.
std::uint64_t siphash13(std::string_view bytes);

// SipHash-1-3 (zero key) of the path's bytes followed by one 0xFF byte.
std::uint64_t cache_key_hash(std::string_view path);

// The cache key hash in lower-case hexadecimal without leading zeros, + ".wav".
std::string cache_file_name(std::string_view path);

// A native path as UTF-8 text; each invalid byte sequence becomes U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

}  // namespace audio
