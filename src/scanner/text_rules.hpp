#pragma once
// Pure text rules of the scan: names, titles, numbers, extensions. Any thread.
// Texts are UTF-8. Letter-case folding is ASCII: for every comparison made here
// it gives the same answers as the full Unicode mappings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scanner {

bool is_valid_utf8(std::string_view text);

// The text with every malformed UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string text);

// Every Unicode White_Space character removed, wherever it stands.
std::string strip_whitespace(std::string_view text);

// Unicode White_Space trimmed from both ends.
std::string_view trim_whitespace(std::string_view text);

// Whether an artist name stands for a compilation ("Various Artists", "V/A", ...).
bool is_various_artists(std::string_view name);

// The artist named before the first " - ", else " – ", else ": " of a title,
// trimmed, when it is 2 to 80 bytes long.
std::optional<std::string> artist_from_title(std::string_view title);

// An optional "+" and decimal digits only, fitting in 32 bits.
std::optional<std::uint32_t> parse_track_number(std::string_view text);

// Leading white space skipped, then four ASCII digits; the rest is ignored.
std::optional<std::uint32_t> parse_year(std::string_view text);

// The extension of a path's last component: the text after its last dot, none
// for a name without a dot or whose only dot comes first, empty for a trailing dot.
std::optional<std::string_view> extension_of(std::string_view path);

// The last component without its extension.
std::string_view stem_of(std::string_view path);

// The extension upper-cased, or "UNKNOWN" when there is none or it is not UTF-8.
std::string format_of(std::string_view path);

}  // namespace scanner
