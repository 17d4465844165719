// The look-up against the fake encyclopedia: request log, every failure text,
// and the client's limits.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

#include "artist_meta/artist_meta.hpp"
#include "fake_encyclopedia.hpp"

namespace {

using namespace std::chrono_literals;
using artist_meta::FetchedArtistMetadata;
using fake::Response;

const std::string kHost(artist_meta::encyclopedia_host());
const std::string kBase = "https://" + kHost;

// Bridges the async look-up to a blocking test. It awaits the look-up and hands the result, or any
// thrown exception, to the promise, so future.get() on the test thread returns it or rethrows it.
// name and options are taken by value, so the coroutine frame owns its copies. The promise is by
// reference and must outlive the task.
async::Task<void> run_lookup(std::string name, artist_meta::LookupOptions options,
                             std::promise<kmp::Result<FetchedArtistMetadata>>& out) {
  try {
    auto result = co_await artist_meta::fetch_artist_metadata(name, std::move(options));
    out.set_value(std::move(result));
  } catch (...) {
    out.set_exception(std::current_exception());
  }
}

// Runs one look-up on the async workers and blocks for at most 60 s. On time-out it aborts the
// program instead of returning: returning would destroy the local promise while the spawned task
// still holds a reference to it and could later write into it.
kmp::Result<FetchedArtistMetadata> lookup(const std::string& name, const artist_meta::LookupOptions& options) {
  std::promise<kmp::Result<FetchedArtistMetadata>> out;
  auto result = out.get_future();
  async::spawn(run_lookup(name, options, out));
  if (result.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "look-up did not finish";
    std::abort();
  }
  return result.get();
}

// A success maps to "<success>", which equals no expected error text, so a look-up that wrongly
// succeeds fails the comparison and shows that it succeeded.
std::string error_of(const kmp::Result<FetchedArtistMetadata>& result) {
  return result.ok() ? "<success>" : result.error();
}

TEST(Lookup, FetchesTheFirstHitsSummary) {
  // The extract is written with a JSON escape (backslash, n), so after decoding it ends in a
  // newline and a space, and both are trimmed away below.
  fake::Server server(fake::endpoints(
      Response::json(fake::search_body("Night/Day Trio (band)")),
      Response::json(fake::summary_body("Night/Day Trio (band)", "  A trio.\\n ", "https://img.example/t.jpg",
                                        "https://en.example/wiki/Night"))));
  // The name keeps its outer spaces in the search query, where each byte is percent-encoded as is.
  // The summary path is built from the first hit's title, not from this name.
  auto result = lookup("  Night/Day+Trio ", server.options());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->image_url, "https://img.example/t.jpg");
  // The same trimmed extract fills both bio and summary; listeners and playcount are never filled
  // by this look-up.
  EXPECT_EQ(result->bio, "A trio.");
  EXPECT_EQ(result->summary, "A trio.");
  EXPECT_EQ(result->url, "https://en.example/wiki/Night");
  EXPECT_EQ(result->listeners, std::nullopt);
  EXPECT_EQ(result->playcount, std::nullopt);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target,
            "/w/api.php?action=query&list=search&srsearch=%20%20Night%2FDay%2BTrio%20&format=json&utf8=1&limit=5");
  // The title "Night/Day Trio (band)" becomes Night%2FDay_Trio_%28band%29: each space turns to
  // "_", which is kept, then "/" and the parentheses are percent-encoded.
  EXPECT_EQ(requests[1].target, "/api/rest_v1/page/summary/Night%2FDay_Trio_%28band%29");
  for (const auto& request : requests) EXPECT_EQ(request.user_agent, artist_meta::user_agent());
}

// Each case gives a summary body and the fields expected from it. An extract of nothing but white
// space (U+3000, U+00A0, tab) gives no bio at all. An empty thumbnail source gives no image_url,
// yet an empty page URL is kept as "". The image URL is passed through untrimmed, spaces included.
// A missing source or desktop page gives none.
TEST(Lookup, FillsFieldsByTheirRules) {
  struct Case {
    std::string summary;
    std::optional<std::string> image_url, bio, url;
  } cases[] = {
      {R"({"extract":" \u3000\u00a0\t "})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"extract":"\u3000Text\u00a0","thumbnail":{"source":""},"content_urls":{"desktop":{"page":""}}})",
       std::nullopt, "Text", ""},
      {R"({"thumbnail":{"source":" https://x "},"content_urls":{"desktop":{}}})", " https://x ", std::nullopt,
       std::nullopt},
      {R"({"thumbnail":{},"content_urls":{}})", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh server per case, so each case starts with an empty request log and its own
    // connections.
    fake::Server server(fake::endpoints(Response::json(fake::search_body("A")), Response::json(c.summary)));
    auto result = lookup("A", server.options());
    ASSERT_TRUE(result.ok()) << c.summary << ": " << result.error();
    EXPECT_EQ(result->image_url, c.image_url) << c.summary;
    EXPECT_EQ(result->bio, c.bio) << c.summary;
    EXPECT_EQ(result->summary, c.bio) << c.summary;
    EXPECT_EQ(result->url, c.url) << c.summary;
  }
}

// One failure scenario. requests is how many requests the server should log: 1 means the look-up
// stopped after the search, 2 that it went on to the summary.
struct FailureCase {
  const char* what;
  Response search;
  Response summary;
  std::string error;
  std::size_t requests;
};

TEST(Lookup, EveryFailureHasItsText) {
  // Send and redirect errors quote the full URL they were for, so the expected texts are built
  // from these.
  const std::string search_target =
      kBase + "/w/api.php?action=query&list=search&srsearch=Band&format=json&utf8=1&limit=5";
  const std::string summary_target = kBase + "/api/rest_v1/page/summary/Band";
  // A 404 whose body is cut short. The expected text is still the status error, so the status
  // outranks the body error.
  Response held_404 = Response::json("{}", 404);
  held_404.kind = Response::Kind::TruncatedBody;
  const Response good_search = Response::json(fake::search_body("Band"));
  const Response good_summary = Response::json(R"({"extract":"x"})");

  // Failures fall into groups. A dropped connection is a send error naming the URL. A cut-short
  // body is a body error. Text that is not JSON, or JSON of the wrong shape, is a decoding error.
  // A search with no usable first title is "not found", even when a later hit has one or the reply
  // is an error object with status 400. A non-2xx summary reports its status whatever its body
  // holds.
  const FailureCase cases[] = {
      {"search connection dropped", Response::of(Response::Kind::CloseBeforeHead), good_summary,
       "Wikipedia search failed: error sending request for url (" + search_target + ")", 1},
      {"search body cut short", [] {
         Response r = Response::json(R"({"query":{"search":[]}})");
         r.kind = Response::Kind::TruncatedBody;
         return r;
       }(),
       good_summary, "Wikipedia search parse failed: request or response body error", 1},
      {"search body not JSON", Response::json("<html>busy</html>"), good_summary,
       "Wikipedia search parse failed: error decoding response body", 1},
      {"search reply of the wrong shape", Response::json(R"({"query":[]})"), good_summary,
       "Wikipedia search parse failed: error decoding response body", 1},
      {"no hits", Response::json(R"({"query":{"search":[]}})"), good_summary, "Artist not found on Wikipedia", 1},
      {"first hit without title", Response::json(R"({"query":{"search":[{"pageid":1},{"title":"B"}]}})"),
       good_summary, "Artist not found on Wikipedia", 1},
      {"an error object", Response::json(R"({"error":{"code":"x"}})", 400), good_summary,
       "Artist not found on Wikipedia", 1},
      {"summary connection dropped", good_search, Response::of(Response::Kind::CloseBeforeHead),
       "Wikipedia summary fetch failed: error sending request for url (" + summary_target + ")", 2},
      {"summary 404", good_search, Response::json("{}", 404), "Wikipedia returned status 404", 2},
      {"summary 404 with a broken body", good_search, held_404, "Wikipedia returned status 404", 2},
      {"summary 503", good_search, Response::json("not json", 503), "Wikipedia returned status 503", 2},
      {"summary empty", good_search, Response::json(""), "Wikipedia summary parse failed: error decoding response body",
       2},
      {"summary cut short", good_search, [] {
         Response r = Response::json(R"({"extract":"x"})");
         r.kind = Response::Kind::TruncatedBody;
         return r;
       }(),
       "Wikipedia summary parse failed: request or response body error", 2},
      {"summary with a bad title", good_search, Response::json(R"({"title":3,"extract":"x"})"),
       "Wikipedia summary parse failed: error decoding response body", 2},
  };
  for (const auto& c : cases) {
    fake::Server server(fake::endpoints(c.search, c.summary));
    auto result = lookup("Band", server.options());
    EXPECT_EQ(error_of(result), c.error) << c.what;
    EXPECT_EQ(server.requests().size(), c.requests) << c.what;
  }
}

// The search answers with status 500 yet the look-up succeeds: only the summary's status is
// checked.
TEST(Lookup, SearchStatusIsNotLookedAt) {
  fake::Server server(fake::endpoints(Response::json(fake::search_body("Band"), 500),
                                      Response::json(R"({"extract":"x"})")));
  auto result = lookup("Band", server.options());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->bio, "x");
}

// Names that trim to nothing (empty, spaces, tabs, a no-break space followed by an ideographic
// space) fail before any request, so the log stays empty across all four.
TEST(Lookup, BlankNameSendsNothing) {
  fake::Server server(fake::endpoints(Response::json("{}"), Response::json("{}")));
  for (const std::string name : {"", " ", "\t\t", "\xC2\xA0\xE3\x80\x80"}) {
    EXPECT_EQ(error_of(lookup(name, server.options())), "Artist name is empty");
  }
  EXPECT_TRUE(server.requests().empty());
}

// An empty first title is still a title, not "not found": the summary is requested at the path
// ending in the bare slash.
TEST(Lookup, EmptyTitleAsksForTheBareSummaryPath) {
  fake::Server server(fake::endpoints(Response::json(R"({"query":{"search":[{"title":""}]}})"),
                                      Response::json(R"({"extract":"x"})")));
  ASSERT_TRUE(lookup("Band", server.options()).ok());
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].target, "/api/rest_v1/page/summary/");
}

// Both replies offer to keep the connection open. Even so, the client must close every connection
// within 5 s of a look-up, and the second look-up's two requests must arrive on connection numbers
// different from both of the first's, so no connection carries over between look-ups.
TEST(Lookup, KeepsNoConnectionOnceItEnds) {
  Response search = Response::json(fake::search_body("Band"));
  Response summary = Response::json(R"({"extract":"x"})");
  search.keep_alive = summary.keep_alive = true;
  fake::Server server(fake::endpoints(search, summary));

  ASSERT_TRUE(lookup("Band", server.options()).ok());
  EXPECT_TRUE(server.wait_until_all_closed(5s)) << "a connection outlived its look-up";
  ASSERT_TRUE(lookup("Band", server.options()).ok());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (std::size_t second = 2; second < 4; ++second) {
    for (std::size_t first = 0; first < 2; ++first) {
      EXPECT_NE(requests[second].connection, requests[first].connection) << "look-ups shared a connection";
    }
  }
}

// Follows `hops` redirects on the summary endpoint before answering.
fake::Handler redirecting_summary(int hops, std::string final_location_scheme = "https") {
  // The hop counter is shared by every copy of the handler through the shared_ptr. It is atomic
  // because the handler may run on the server's connection threads.
  auto count = std::make_shared<std::atomic<int>>(0);
  return [=](const fake::Request& request) {
    // Search requests always get a first hit titled "Band"; every other path counts as one summary
    // hop.
    if (request.path == "/w/api.php") return Response::json(fake::search_body("Band"));
    const int hop = (*count)++;
    if (hop < hops) {
      // Only the last redirect uses final_location_scheme. With hops = 10, hops 0 to 9 redirect to
      // /hop/0 to /hop/9, and the eleventh summary request (count 10) gets the body.
      const std::string scheme = hop + 1 == hops ? final_location_scheme : "https";
      return Response::redirect(scheme + "://" + kHost + "/hop/" + std::to_string(hop));
    }
    return Response::json(R"({"extract":"moved"})");
  };
}

// Ten redirects are followed: 1 search, the summary request and 10 hop requests give 12 logged.
// With eleven redirects the look-up fails with a redirect error that quotes the original summary
// URL, not the last hop. A redirect to plain http also fails, and its target is never requested,
// so only 2 are logged.
TEST(Lookup, RedirectsUpToTenHttpsOnly) {
  {
    fake::Server server(redirecting_summary(10));
    auto result = lookup("Band", server.options());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->bio, "moved");
    EXPECT_EQ(server.requests().size(), 12u);
  }
  const std::string summary_target = kBase + "/api/rest_v1/page/summary/Band";
  {
    fake::Server server(redirecting_summary(11));
    EXPECT_EQ(error_of(lookup("Band", server.options())),
              "Wikipedia summary fetch failed: error following redirect for url (" + summary_target + ")");
  }
  {
    fake::Server server(redirecting_summary(1, "http"));
    EXPECT_EQ(error_of(lookup("Band", server.options())),
              "Wikipedia summary fetch failed: error following redirect for url (" + summary_target + ")");
    EXPECT_EQ(server.requests().size(), 2u) << "the plain-http hop is never requested";
  }
}

// A 64 KiB extract against a 16 KiB cap on the body gives the same body error text as a cut-short
// body.
TEST(Lookup, OversizedBodyIsABodyError) {
  fake::Server server(fake::endpoints(Response::json(fake::search_body("Band")),
                                      Response::json("{\"extract\":\"" + std::string(64 * 1024, 'x') + "\"}")));
  auto options = server.options();
  options.max_body_bytes = 16 * 1024;
  EXPECT_EQ(error_of(lookup("Band", options)), "Wikipedia summary parse failed: request or response body error");
}

// The search never answers. The 300 ms total time-out ends the look-up with the search's send
// error, well inside lookup's 60 s guard.
TEST(Lookup, SilentServerEndsInTheTimeOut) {
  fake::Server server(fake::endpoints(Response::of(Response::Kind::Silent), Response::json("{}")));
  auto options = server.options();
  options.total_timeout = 300ms;
  EXPECT_EQ(error_of(lookup("Band", options)),
            "Wikipedia search failed: error sending request for url (" + kBase +
                "/w/api.php?action=query&list=search&srsearch=Band&format=json&utf8=1&limit=5)");
}

// Without the test CA file the certificate check fails before any HTTP request is sent, so the log
// stays empty and the error is a send error.
TEST(Lookup, UntrustedCertificateIsASendError) {
  fake::Server server(fake::endpoints(Response::json(fake::search_body("Band")), Response::json("{}")));
  auto options = server.options();
  options.ca_file.clear();  // the system's trusted certificates do not know the test one
  EXPECT_EQ(error_of(lookup("Band", options)),
            "Wikipedia search failed: error sending request for url (" + kBase +
                "/w/api.php?action=query&list=search&srsearch=Band&format=json&utf8=1&limit=5)");
  EXPECT_TRUE(server.requests().empty());
}

// The routing target is replaced by an address outside loopback. The look-up must still fail with
// a search send error; only the start of the text is compared, and the 2 s connect time-out bounds
// the attempt.
TEST(Lookup, RoutedClientRefusesAnythingButLoopback) {
  fake::Server server(fake::endpoints(Response::json(fake::search_body("Band")), Response::json("{}")));
  auto options = server.options();
  options.connect_to = "::192.0.2.1:443";  // a documentation address: never reached
  options.connect_timeout = 2s;
  EXPECT_TRUE(error_of(lookup("Band", options)).starts_with("Wikipedia search failed: error sending request for url ("));
}

}  // namespace
