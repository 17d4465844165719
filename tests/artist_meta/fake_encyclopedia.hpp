#pragma once
// A scripted HTTPS server on 127.0.0.1 standing in for the encyclopedia. It
// presents a certificate for the shipped host name (made once per build with the
// openssl tool) and logs every request. The client reaches it through the
// look-up's routing options, so URLs and error texts are exactly as shipped.
// Library target kmp_fake_encyclopedia, so other test programs (an end-to-end
// build of the app, say) can stand it up and pass Server::options() to
// artist_meta::make_spawner.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "artist_meta/artist_meta.hpp"

namespace fake {

struct Request {
  std::string target;  // path and query, byte for byte
  std::string path;
  std::string query;
  std::string user_agent;
  int connection = 0;  // which connection it came on, numbered from 0 in order of arrival
};

struct Response {
  enum class Kind {
    Reply,            // status line, headers, body
    CloseBeforeHead,  // read the request, then hang up
    TruncatedBody,    // announce more body than is sent, then hang up
    Silent,           // never answer (until the server stops)
  };
  Kind kind = Kind::Reply;
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool hold = false;  // answer only once release() has been called
  bool keep_alive = false;  // Reply only: leave the connection open for further requests

  static Response json(std::string body, int status = 200) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    return r;
  }
  static Response redirect(std::string location, int status = 302) {
    Response r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
  }
  static Response of(Kind kind) {
    Response r;
    r.kind = kind;
    return r;
  }
};

using Handler = std::function<Response(const Request&)>;

// A handler answering the search and the summary endpoints with the given
// replies (anything else: 404).
Handler endpoints(Response search, Response summary);

class Server {
 public:
  explicit Server(Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Routing for the look-up: every host and port to this server, its
  // certificate trusted; short time-outs so failing tests stay quick.
  artist_meta::LookupOptions options() const;

  std::vector<Request> requests() const;
  // Waits until at least `count` requests have arrived; false on time-out.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Lets every held response (now and later) go out.
  void release();
  // Waits until the clients have closed every connection; false on time-out.
  bool wait_until_all_closed(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  void accept_loop();
  void serve(int fd, int connection);

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string ca_file_;
  void* tls_ = nullptr;  // SSL_CTX

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Request> requests_;
  std::vector<int> open_fds_;
  int connection_count_ = 0;
  bool released_ = false;
  bool stopping_ = false;

  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

// Canned bodies shaped like the real endpoints' replies (with many keys the
// reader must skip).
std::string search_body(const std::string& first_title);
std::string summary_body(const std::string& title, const std::string& extract, const std::string& image,
                         const std::string& page);

}  // namespace fake
