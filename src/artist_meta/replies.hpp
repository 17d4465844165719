#pragma once
// The two encyclopedia replies as plain records, and their strict readers. Every
// field is optional (absent or null gives none). A record is accepted as an object
// (keys matched by their exact decoded bytes; a field given twice is refused;
// other keys are skipped but must be well-formed) or as an array holding exactly
// its fields in declared order. Any fault anywhere fails the whole body with the
// one text kDecodeError; nothing partial is handed on. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result/result.hpp"

namespace artist_meta {

inline constexpr std::string_view kDecodeError = "error decoding response body";

struct WikiSearchResult {
  std::optional<std::string> title;
  std::optional<std::uint64_t> pageid;
};

struct WikiSearchQuery {
  std::optional<std::vector<WikiSearchResult>> search;
};

struct WikiSearchResponse {
  std::optional<WikiSearchQuery> query;
};

struct WikipediaThumbnail {
  std::optional<std::string> source;
};

struct WikipediaPageUrls {
  std::optional<std::string> page;
};

struct WikipediaContentUrls {
  std::optional<WikipediaPageUrls> desktop;
};

struct WikipediaSummary {
  std::optional<std::string> title;
  std::optional<std::string> extract;
  std::optional<WikipediaThumbnail> thumbnail;
  std::optional<WikipediaContentUrls> content_urls;
};

// The whole body (bytes, any content type) as one reply record, with nothing but
// JSON white space after it.
kmp::Result<WikiSearchResponse> read_search_reply(std::string_view body);
kmp::Result<WikipediaSummary> read_summary_reply(std::string_view body);

// The title of the first search hit, or none when the reply has no query, no
// list, an empty list, or a first hit without a title. Later hits are never used.
std::optional<std::string> first_hit_title(const WikiSearchResponse& reply);

}  // namespace artist_meta
