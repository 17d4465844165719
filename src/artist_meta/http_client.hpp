#pragma once
// The look-up's HTTP client over libcurl: one easy handle and one connection
// cache per client (so one look-up's requests may share a connection, and no
// connection outlives the client or serves another one), GET only, redirects followed (at
// most 10, https only), the User-Agent on every request. Failures are worded as
// the client's own descriptions:
//   "builder error"                                   client or URL cannot be made
//   "error sending request for url (<url>)"           before the response head
//   "error following redirect for url (<url>)"        a redirect is refused
//   "request or response body error"                  while reading the body
// where <url> is the URL as requested.

#include <memory>
#include <string>

#include "artist_meta/artist_meta.hpp"
#include "shell/async/async.hpp"
#include "support/curl/curl.hpp"

namespace artist_meta {

struct HttpResponse {
  enum class Failure { None, Request, Body };
  Failure failure = Failure::None;
  std::string error;      // the client's description when failed
  long status = 0;        // the final response's status code
  std::string body;       // the whole body; empty when not read
  bool body_read = false;
};

class HttpClient {
 public:
  // Fails with "builder error".
  static kmp::Result<HttpClient> create(const std::string& user_agent, const LookupOptions& options);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // GETs `url` and reads the whole body. With `only_success_body`, a final
  // response outside 200-299 ends the exchange at its head: the status is
  // reported and the body is never read. The client must stay in place (not
  // moved) until the await returns. Only inside a task on the run time.
  async::Task<HttpResponse> get(std::string url, bool only_success_body);

  struct Exchange;

 private:
  HttpClient(curl::Share connections, curl::Easy easy, curl::StringList connect_to,
             std::unique_ptr<Exchange> exchange);

  // Declared first so that it goes last: the easy handle must be gone before its
  // connections are closed.
  curl::Share connections_;
  curl::Easy easy_;
  curl::StringList connect_to_;
  std::unique_ptr<Exchange> exchange_;
};

}  // namespace artist_meta
