// The encyclopedia look-up: a search for the name, then the page summary of the
// first hit, strictly one after the other on one client.

#include "artist_meta/artist_meta.hpp"
#include "artist_meta/http_client.hpp"
#include "artist_meta/replies.hpp"
#include "artist_meta/text.hpp"

namespace artist_meta {
namespace {

// Joins a fixed context such as "Wikipedia search failed: " with the client's own description.
kmp::Error prefixed(std::string_view prefix, const std::string& text) {
  return kmp::make_error(std::string(prefix) + text);
}

// Empty strings count as missing: an empty thumbnail source gives no image_url, and an extract
// that trims to nothing leaves bio and summary none; otherwise both hold the same trimmed text.
FetchedArtistMetadata fill(WikipediaSummary& summary) {
  FetchedArtistMetadata fetched;
  if (summary.thumbnail && summary.thumbnail->source && !summary.thumbnail->source->empty()) {
    fetched.image_url = std::move(summary.thumbnail->source);
  }
  if (summary.extract) {
    const std::string_view trimmed = trim_white_space(*summary.extract);
    if (!trimmed.empty()) {
      fetched.bio = std::string(trimmed);
      fetched.summary = fetched.bio;
    }
  }
  if (summary.content_urls && summary.content_urls->desktop && summary.content_urls->desktop->page) {
    fetched.url = std::move(summary.content_urls->desktop->page);
  }
  return fetched;
}

}  // namespace

async::Task<kmp::Result<FetchedArtistMetadata>> fetch_artist_metadata(const std::string& name,
                                                                       LookupOptions options) {
  // The client is made before the name is checked, so a builder error is reported ahead of "Artist
  // name is empty".
  auto client = HttpClient::create(user_agent(), options);
  if (!client) co_return kmp::make_error(client.error());
  if (trim_white_space(name).empty()) co_return kmp::make_error("Artist name is empty");

  const std::string search_address = search_url(name);
  HttpResponse search = co_await client->get(search_address, false);
  // The search's status is not looked at: whatever it is, the body is read.
  if (search.failure == HttpResponse::Failure::Request) co_return prefixed("Wikipedia search failed: ", search.error);
  if (search.failure == HttpResponse::Failure::Body) {
    co_return prefixed("Wikipedia search parse failed: ", search.error);
  }
  auto search_reply = read_search_reply(search.body);
  search = HttpResponse{};  // the raw body is not kept across the next wait
  if (!search_reply) co_return prefixed("Wikipedia search parse failed: ", search_reply.error());

  const std::optional<std::string> title = first_hit_title(*search_reply);
  if (!title) co_return kmp::make_error("Artist not found on Wikipedia");

  const std::string summary_address = summary_url(*title);
  // true: a final status outside 200-299 stops at the head, so the check below reports it as, for
  // example, "Wikipedia returned status 404".
  HttpResponse page = co_await client->get(summary_address, true);
  if (page.failure == HttpResponse::Failure::Request) {
    co_return prefixed("Wikipedia summary fetch failed: ", page.error);
  }
  // Tested before the body failure: a response stopped at its head carries no failure, and a
  // request failure has already returned.
  if (page.status < 200 || page.status > 299) {
    co_return kmp::make_error("Wikipedia returned status " + std::to_string(page.status));
  }
  if (page.failure == HttpResponse::Failure::Body) {
    co_return prefixed("Wikipedia summary parse failed: ", page.error);
  }
  auto summary = read_summary_reply(page.body);
  // Drops the raw body once it is parsed, as with the search above.
  page = HttpResponse{};
  if (!summary) co_return prefixed("Wikipedia summary parse failed: ", summary.error());
  co_return fill(*summary);
}

}  // namespace artist_meta
