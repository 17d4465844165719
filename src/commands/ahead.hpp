#pragma once
// Replies made ahead: the requests the page makes as it starts are run on
// threads of their own while the page is still loading, so their replies are
// ready when it asks. A reply made ahead answers a request only while the
// library holds what it held before the reply was made; after any commit in
// between, the request runs as usual. Either way the page gets the reply that
// running the command at that moment gives.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/commands.hpp"
#include "db/db.hpp"

namespace commands {

// One request to answer ahead: a command that only reads the library, and its
// argument text exactly as the page sends it.
struct AheadRequest {
  std::string name;
  std::string args_json;
};

class RepliesAhead {
  struct Entry;

 public:
  // Opens a connection that watches the library for commits, then starts making
  // each request's reply on a thread of its own. A reply nobody has asked for
  // within `keep_for` is dropped. Without the watching connection nothing is
  // made ahead.
  RepliesAhead(const AppState& state, std::vector<AheadRequest> requests, std::chrono::milliseconds keep_for);
  // Waits for the threads; replies not taken are dropped.
  ~RepliesAhead();
  RepliesAhead(const RepliesAhead&) = delete;
  RepliesAhead& operator=(const RepliesAhead&) = delete;

  // The reply made ahead for a request with this name and argument text,
  // waiting while it is being made. Each reply answers one request. Nullopt
  // when none is kept for it (none asked for, taken already, dropped, failed),
  // or when the library has had a commit since: the caller then runs the
  // request itself. Any thread.
  std::optional<Reply> take(std::string_view name, std::string_view args_json);

  // take() in two steps, for a caller that finds this object under a lock of
  // its own and must not wait under it: `claim` keeps the reply for the caller
  // (no close() drops it from then on) without waiting, and `collect` waits
  // for it. An empty claim collects nullopt. Any thread.
  class Claim {
    friend class RepliesAhead;
    Entry* entry_ = nullptr;
  };
  Claim claim(std::string_view name, std::string_view args_json);
  std::optional<Reply> collect(Claim claim);

  // Whether replies are being made and none has been taken or dropped yet.
  // Any thread.
  bool untouched();
  // Drops the replies not taken, without waiting for those still being made
  // (their threads end once made). Any thread.
  void close();
  // Whether every thread has ended, so that destroying this waits for none.
  bool ended();

 private:
  struct Entry {
    AheadRequest request;
    bool made = false;
    bool taken = false;
    std::optional<Reply> reply;
  };

  void make(const AppState& state, Entry& entry);
  // Whether no commit has come since the first reading. Under the lock.
  bool unchanged();
  // Closes the watching connection once no entry can be taken and no taker
  // waits. Under the lock.
  void close_when_spent();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<db::Connection> watch_;
  std::int64_t version_ = 0;
  std::deque<Entry> entries_;  // never resized once the threads run
  const std::chrono::steady_clock::time_point deadline_;
  int waiting_ = 0;
  int running_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// The replies made ahead for each start of the page: the first, and every one
// after it (a reload, or the page loaded again once its process ended), which
// would otherwise wait for its whole library while it asks. A start before the
// page has taken any reply keeps those under way rather than make them twice.
class PageStartReplies {
 public:
  // Begins making the first start's replies.
  PageStartReplies(AppState state, std::vector<AheadRequest> requests, std::chrono::milliseconds keep_for);
  PageStartReplies(const PageStartReplies&) = delete;
  PageStartReplies& operator=(const PageStartReplies&) = delete;

  // The page starts loading: its replies are made anew, unless none of those
  // made before has been taken or dropped yet. Does not wait for the threads
  // of the replies it drops.
  void page_started();
  // As RepliesAhead::take, from the replies of the latest start; a start
  // that replaces them while the request waits does not take its reply away.
  // Any thread.
  std::optional<Reply> take(std::string_view name, std::string_view args_json);

 private:
  const AppState state_;
  const std::vector<AheadRequest> requests_;
  const std::chrono::milliseconds keep_for_;
  std::mutex mutex_;
  std::shared_ptr<RepliesAhead> current_;
  // Replaced replies whose threads may still be making one; destroyed once
  // they have ended, so that no start waits for them.
  std::vector<std::shared_ptr<RepliesAhead>> closed_;
};

}  // namespace commands
