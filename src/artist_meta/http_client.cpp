/*
 * Runs GET requests through one libcurl easy handle whose header and body callbacks record into a
 * heap-held Exchange, which create wires up once. on_header follows each response head as it ends,
 * passing over 1xx heads and followed redirects, so that on_body keeps only the final response's
 * body, up to max_body bytes. get resets the Exchange, performs the transfer on the run time, then
 * turns the curl code and the Exchange flags into a status, a body or one of the client's failure
 * texts. A connect_to setting adds loopback-only sockets and turns proxies off.
 */
#include "artist_meta/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <charconv>
#include <string_view>

namespace artist_meta {

// What the callbacks learn about one request while it runs on the I/O thread.
struct HttpClient::Exchange {
  long status = 0;
  bool location = false;     // the current head names a Location
  bool redirecting = false;  // the last complete head was a redirect being followed
  bool head_final = false;   // the response that will be read has its full head
  bool only_success_body = false;
  // Set when on_header aborted the transfer on purpose, so that get reports the status alone
  // instead of a failure.
  bool stopped_at_head = false;
  bool over_cap = false;
  std::size_t max_body = 0;
  std::string body;

  // Resets every field, then restores the two settings; get passes the old max_body, read before
  // the reset, so the cap survives.
  void start(bool success_body_only, std::size_t cap) {
    *this = Exchange{};
    only_success_body = success_body_only;
    max_body = cap;
  }
};

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<HttpClient::Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response (the first, or one after a followed redirect or a 1xx).
    exchange.status = 0;
    exchange.location = false;
    exchange.redirecting = false;
    exchange.head_final = false;
    const std::size_t space = line.find(' ');
    // Example: "HTTP/1.1 200 OK" has its first space at 8 and digits at 9 to 11, and "HTTP/2 301"
    // reads 7 to 9; a line too short or without digits leaves status at 0.
    if (space != std::string_view::npos && line.size() >= space + 4) {
      std::from_chars(line.data() + space + 1, line.data() + space + 4, exchange.status);
    }
    return line.size();
  }
  // End of a head: 1xx heads and 3xx heads with a Location are passed over because libcurl goes on
  // to read another head, so only other heads are final.
  if (line == "\r\n" || line == "\n") {
    if (exchange.status >= 100 && exchange.status < 200) return line.size();
    if (exchange.status >= 300 && exchange.status < 400 && exchange.location) {
      exchange.redirecting = true;
      return line.size();
    }
    exchange.head_final = true;
    if (exchange.only_success_body && (exchange.status < 200 || exchange.status > 299)) {
      // Stop here: the status is all the caller wants, whatever the body does.
      exchange.stopped_at_head = true;
      // Returning a count other than the line's length makes libcurl abort the transfer.
      return 0;
    }
    return line.size();
  }
  if (starts_with_ignoring_case(line, "location:")) {
    std::string_view value = line.substr(9);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    // A Location with an empty value does not count, so such a 3xx head is treated as final.
    exchange.location = !value.empty();
  }
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<HttpClient::Exchange*>(user);
  const size_t bytes = size * count;
  if (!exchange.head_final) return bytes;  // the body of a redirect: not ours
  // Returning 0 aborts the transfer; with the default 8 MiB cap, a chunk that would take the body
  // one byte past it fails the whole request.
  if (exchange.body.size() + bytes > exchange.max_body) {
    exchange.over_cap = true;
    return 0;
  }
  exchange.body.append(data, bytes);
  return bytes;
}

// Routed clients (the test seam) may only ever reach this machine.
curl_socket_t open_loopback_socket(void*, curlsocktype, curl_sockaddr* address) {
  bool loopback = false;
  if (address->family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
    loopback = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  } else if (address->family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
    loopback = IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  if (!loopback) return CURL_SOCKET_BAD;
  return socket(address->family, address->socktype, address->protocol);
}

constexpr const char* kBuilderError = "builder error";

std::string with_url(std::string_view description, const std::string& url) {
  return std::string(description) + " for url (" + url + ")";
}

kmp::Result<void> configure(curl::Easy& easy, const std::string& user_agent, const LookupOptions& options,
                            curl::StringList& connect_to) {
  // Every set call runs while the array is built, and the loop then returns the first failure in
  // option order; SUPPRESS_CONNECT_HEADERS keeps a proxy's CONNECT reply out of on_header, where
  // it would be taken for a response head.
  const kmp::Result<void> steps[] = {
      easy.set(CURLOPT_NOSIGNAL, 1L),
      easy.set(CURLOPT_USERAGENT, user_agent.c_str()),
      easy.set(CURLOPT_HTTPGET, 1L),
      easy.set(CURLOPT_FOLLOWLOCATION, 1L),
      easy.set(CURLOPT_MAXREDIRS, 10L),
      easy.set(CURLOPT_PROTOCOLS_STR, "https"),
      easy.set(CURLOPT_REDIR_PROTOCOLS_STR, "https"),
      easy.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
      easy.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count())),
      easy.set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count())),
      easy.set(CURLOPT_HEADERFUNCTION, on_header),
      easy.set(CURLOPT_WRITEFUNCTION, on_body),
  };
  for (const auto& step : steps) {
    if (!step) return step;
  }
  if (!options.ca_file.empty()) {
    if (auto set = easy.set(CURLOPT_CAINFO, options.ca_file.c_str()); !set) return set;
  }
  if (!options.connect_to.empty()) {
    // The list lives in the caller's StringList, which the client keeps as connect_to_, because
    // the handle holds the list's pointer rather than a copy; the empty proxy string turns proxies
    // off.
    if (auto added = connect_to.append(options.connect_to); !added) return added;
    const kmp::Result<void> routed[] = {
        easy.set(CURLOPT_CONNECT_TO, connect_to.get()),
        easy.set(CURLOPT_PROXY, ""),
        easy.set(CURLOPT_OPENSOCKETFUNCTION, open_loopback_socket),
    };
    for (const auto& step : routed) {
      if (!step) return step;
    }
  }
  return {};
}

}  // namespace

HttpClient::HttpClient(curl::Share connections, curl::Easy easy, curl::StringList connect_to,
                       std::unique_ptr<Exchange> exchange)
    : connections_(std::move(connections)),
      easy_(std::move(easy)),
      connect_to_(std::move(connect_to)),
      exchange_(std::move(exchange)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

kmp::Result<HttpClient> HttpClient::create(const std::string& user_agent, const LookupOptions& options) {
  // The client's own connection cache: without it, connections would stay open
  // in the run time's common pool after the look-up and serve later look-ups.
  auto connections = curl::Share::with_own_connections();
  if (!connections) return kmp::make_error(kBuilderError);
  auto easy = curl::Easy::create();
  if (!easy) return kmp::make_error(kBuilderError);
  if (!easy->set(CURLOPT_SHARE, connections->get())) return kmp::make_error(kBuilderError);
  curl::StringList connect_to;
  // The Exchange is on the heap so that the address handed to libcurl below stays put when the
  // HttpClient is moved.
  auto exchange = std::make_unique<Exchange>();
  exchange->max_body = options.max_body_bytes;
  if (!configure(*easy, user_agent, options, connect_to)) return kmp::make_error(kBuilderError);
  if (!easy->set(CURLOPT_HEADERDATA, exchange.get()) || !easy->set(CURLOPT_WRITEDATA, exchange.get())) {
    return kmp::make_error(kBuilderError);
  }
  return HttpClient(std::move(connections).value(), std::move(easy).value(), std::move(connect_to),
                    std::move(exchange));
}

async::Task<HttpResponse> HttpClient::get(std::string url, bool only_success_body) {
  HttpResponse response;
  exchange_->start(only_success_body, exchange_->max_body);
  if (!easy_.set(CURLOPT_URL, url.c_str())) {
    response.failure = HttpResponse::Failure::Request;
    response.error = kBuilderError;
    co_return response;
  }

  // url is held by value in the frame, so it stays alive across this wait and for the error texts
  // after it.
  const CURLcode code = co_await async::perform(easy_);

  Exchange& exchange = *exchange_;
  response.status = exchange.status;
  // Checked before the code: the deliberate abort in on_header surfaces as a write error, which
  // would otherwise become a body failure.
  if (exchange.stopped_at_head) co_return response;
  if (code == CURLE_OK) {
    response.body = std::move(exchange.body);
    response.body_read = true;
    co_return response;
  }
  const bool refused_redirect =
      code == CURLE_TOO_MANY_REDIRECTS ||
      (exchange.redirecting && (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT));
  // A malformed URL before any redirect is the caller's own URL, hence builder error; during a
  // redirect it, like an unsupported protocol, counts as a refused redirect.
  if (code == CURLE_URL_MALFORMAT && !exchange.redirecting) {
    response.failure = HttpResponse::Failure::Request;
    response.error = kBuilderError;
  } else if (refused_redirect) {
    response.failure = HttpResponse::Failure::Request;
    response.error = with_url("error following redirect", url);
  } else if (!exchange.head_final) {
    response.failure = HttpResponse::Failure::Request;
    response.error = with_url("error sending request", url);
  } else {
    // A head was final, so the failure came while reading the body, the cap included.
    response.failure = HttpResponse::Failure::Body;
    response.error = "request or response body error";
  }
  // Frees the partial body now, since the Exchange lives as long as the client.
  exchange.body.clear();
  exchange.body.shrink_to_fit();
  co_return response;
}

}  // namespace artist_meta
