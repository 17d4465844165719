#pragma once
// Standard Base64 (alphabet A-Z a-z 0-9 + /, "=" padding), as cover pictures
// travel in data URLs. Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace kmp::base64 {

// The bytes in standard Base64 with padding. Never fails.
std::string encode(std::string_view bytes);

// encode, appended to `out` (whose spare capacity a caller may reuse).
void encode_append(std::string& out, std::string_view bytes);

// The bytes that a standard, padded Base64 text stands for; nullopt when the text
// has a length that is not a multiple of four, a character outside the alphabet,
// misplaced padding, or non-zero bits in the padding position.
std::optional<std::string> decode(std::string_view text);

}  // namespace kmp::base64
