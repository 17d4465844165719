/*
 * Runs a loopback HTTPS server for the look-up tests. A self-signed certificate for the
 * encyclopedia host is made with the openssl tool in a shared fixture directory, and options()
 * points the look-up at the server's port with that certificate as CA. An acceptor thread starts
 * one thread per connection; each parses request heads, records them, asks the handler for a
 * Response and writes it, possibly after waiting for release() or shutdown. All state lives under
 * one mutex, and one condition variable is notified on every change so tests and threads can wait
 * on it.
 */
#include "fake_encyclopedia.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>


#include "support/testing.hpp"

namespace fake {
namespace {

// The callback fills the directory with an EC P-256 key and a certificate whose subject and
// alternative name are the encyclopedia host; any openssl failure becomes an exception.
std::filesystem::path certificate_dir() {
  const std::string host(artist_meta::encyclopedia_host());
  return kmp::testing::shared_fixture_dir("encyclopedia-tls-" + host, 1, [&](const std::filesystem::path& dir) {
    const auto made = kmp::testing::run_command(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(), "-days", "3650", "-subj", "/CN=" + host,
         "-addext", "subjectAltName=DNS:" + host});
    if (made.exit_code != 0) throw std::runtime_error("openssl failed: " + made.err);
  });
}

// Loops because SSL_write can write fewer bytes than asked; on an error it stops silently and the
// client sees a short response.
void write_all(SSL* ssl, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Matches the name case-insensitively only at a line start after a CRLF, so the request line is
// never taken as a header. Spaces after the colon are skipped; e.g. "User-Agent:  x\r\n" gives
// "x". Absent headers give an empty string.
std::string header_value(const std::string& head, const std::string& name) {
  std::size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    if (head.size() - at >= name.size() + 1 && strncasecmp(head.c_str() + at, name.c_str(), name.size()) == 0 &&
        head[at + name.size()] == ':') {
      std::size_t start = at + name.size() + 1;
      while (start < head.size() && head[start] == ' ') ++start;
      return head.substr(start, head.find("\r\n", start) - start);
    }
  }
  return {};
}

}  // namespace

// Responses are captured by copy and returned for every matching request, so a held response holds
// each matching call.
Handler endpoints(Response search, Response summary) {
  return [search, summary](const Request& request) {
    if (request.path == "/w/api.php") return search;
    if (request.path.starts_with("/api/rest_v1/page/summary/")) return summary;
    return Response::json("{}", 404);
  };
}

Server::Server(Handler handler) : handler_(std::move(handler)) {
  // Ignored process-wide so writing to a client that already closed does not kill the test
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  const auto certs = certificate_dir();
  ca_file_ = (certs / "cert.pem").string();

  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr || SSL_CTX_use_certificate_file(ctx, ca_file_.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, (certs / "key.pem").c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("cannot set up the test TLS context");
  }
  tls_ = ctx;

  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, read back with getsockname.
  address.sin_port = 0;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  socklen_t length = sizeof address;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Shutting down every open socket ends blocked reads and wakes held or silent responses; the
// acceptor is joined first because it can still add threads to connections_.
Server::~Server() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  acceptor_.join();
  for (auto& connection : connections_) connection.join();
  close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

artist_meta::LookupOptions Server::options() const {
  artist_meta::LookupOptions options;
  options.connect_to = "::127.0.0.1:" + std::to_string(port_);
  options.ca_file = ca_file_;
  options.connect_timeout = std::chrono::seconds(5);
  options.total_timeout = std::chrono::seconds(20);
  return options;
}

std::vector<Request> Server::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Returns false on timeout; serve notifies after recording each request.
bool Server::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool Server::wait_until_all_closed(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return open_fds_.empty(); });
}

// Releases every held response, current and later, for good.
void Server::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

// The 50 ms poll lets stopping_ be rechecked often. Each socket gets 20-second read and write
// timeouts, and stopping_ is checked again under the lock before the socket is registered, so the
// destructor's shutdown pass cannot miss it.
void Server::accept_loop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    pollfd waiting{listen_fd_, POLLIN, 0};
    if (poll(&waiting, 1, 50) <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    timeval limit{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::lock_guard lock(mutex_);
    if (stopping_) {
      close(fd);
      return;
    }
    open_fds_.push_back(fd);
    const int connection = connection_count_++;
    connections_.emplace_back([this, fd, connection] { serve(fd, connection); });
  }
}

// Serves one connection's requests in turn; a head is read up to a blank line or 64 KiB, and bytes
// after it stay in received for the next request. Silent responses wait for shutdown and send
// nothing.
void Server::serve(int fd, int connection) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
  SSL_set_fd(ssl, fd);
  std::string received;
  bool open = SSL_accept(ssl) == 1;
  while (open) {
    char buffer[4096];
    while (received.find("\r\n\r\n") == std::string::npos && received.size() < 65536) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t head_end = received.find("\r\n\r\n");
    if (head_end == std::string::npos) break;
    const std::string head = received.substr(0, head_end + 4);
    received.erase(0, head_end + 4);  // GET requests carry no body

    Request request;
    request.connection = connection;
    const std::size_t first_space = head.find(' ');
    request.target = head.substr(first_space + 1, head.find(' ', first_space + 1) - first_space - 1);
    const std::size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    request.user_agent = header_value(head, "User-Agent");
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    changed_.notify_all();

    const Response response = handler_(request);
    {
      std::unique_lock lock(mutex_);
      if (response.hold) changed_.wait(lock, [&] { return released_ || stopping_; });
      if (response.kind == Response::Kind::Silent) changed_.wait(lock, [&] { return stopping_; });
    }
    // Only a keep-alive Reply keeps the loop going; every other kind ends the connection after
    // this request.
    open = response.kind == Response::Kind::Reply && response.keep_alive;
    if (response.kind == Response::Kind::Reply || response.kind == Response::Kind::TruncatedBody) {
      std::string out = "HTTP/1.1 " + std::to_string(response.status) + " Status\r\n";
      for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
      // A TruncatedBody announces 100 bytes more than it sends, e.g. a 40-byte body gives
      // Content-Length 140, then the connection closes.
      const std::size_t announced = response.body.size() + (response.kind == Response::Kind::TruncatedBody ? 100 : 0);
      out += "Content-Length: " + std::to_string(announced) + "\r\n";
      if (!open) out += "Connection: close\r\n";
      out += "\r\n" + response.body;
      write_all(ssl, out);
    }
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
  {
    std::lock_guard lock(mutex_);
    // Removed and closed under the lock so the destructor never shuts down a descriptor number
    // that was already reused.
    std::erase(open_fds_, fd);
    close(fd);
  }
  changed_.notify_all();
}

// The given title is the first search hit, followed by a second, unrelated hit.
std::string search_body(const std::string& first_title) {
  return R"({"batchcomplete":"","continue":{"sroffset":5,"continue":"-||"},"query":{"searchinfo":{"totalhits":1234},)"
         R"("search":[{"ns":0,"title":")" +
         first_title +
         R"(","pageid":12345,"size":54321,"wordcount":4321,"snippet":"<span class=\"searchmatch\">x</span>",)"
         R"("timestamp":"2024-01-01T00:00:00Z"},{"ns":0,"title":"Other page","pageid":2}]}})";
}

// Inserts title, extract, thumbnail source and desktop page without JSON escaping, so callers pass
// values free of quotes and backslashes.
std::string summary_body(const std::string& title, const std::string& extract, const std::string& image,
                         const std::string& page) {
  return R"({"type":"standard","title":")" + title + R"(","displaytitle":"<span>)" + title +
         R"(</span>","namespace":{"id":0,"text":""},"pageid":12345,)"
         R"("thumbnail":{"source":")" +
         image + R"(","width":320,"height":213},"originalimage":{"source":"https://upload.example/full.jpg",)"
                 R"("width":4000,"height":2667},"lang":"en","dir":"ltr","timestamp":"2024-01-01T00:00:00Z",)"
                 R"("content_urls":{"desktop":{"page":")" +
         page + R"(","revisions":"r","edit":"e","talk":"t"},"mobile":{"page":"m"}},"extract":")" + extract +
         R"(","extract_html":"<p>x</p>"})";
}

}  // namespace fake
