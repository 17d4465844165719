#pragma once
// Text rules of the look-up that have no I/O. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace artist_meta {

// The text without Unicode White_Space characters at either end (U+0009-U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000). Bytes that are not valid UTF-8 count as non-space and are kept.
std::string_view trim_white_space(std::string_view text);

// The summary's page key: the title with every U+0020 replaced by "_".
std::string page_key(std::string_view title);

}  // namespace artist_meta
