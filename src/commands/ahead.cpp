#include "commands/ahead.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "db/db.hpp"

namespace commands {

// What the making threads share with the owner; it lives until the last of
// them is done, so letting go never waits for a query.
struct RepliesAhead::Shared {
  struct Entry {
    AheadRequest request;
    bool made = false;
    bool taken = false;  // by a request, or dropped
    std::optional<Reply> reply;
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::optional<db::Connection> watch;
  std::int64_t version = 0;
  std::deque<Entry> entries;  // never resized once the threads run
  std::chrono::steady_clock::time_point deadline;
  int waiting = 0;  // requests waiting for a reply being made
  bool closing = false;

  void make(const AppState& state, Entry& entry);

  // Whether no commit has come since the first reading. Under the lock.
  bool unchanged() {
    if (!watch) return false;
    auto now = db::data_version(*watch);
    return now && *now == version;
  }

  // Closes the watching connection once no entry can be taken and no request
  // waits. Under the lock.
  void close_when_spent() {
    if (waiting > 0) return;
    for (const Entry& entry : entries) {
      if (!entry.taken) return;
    }
    watch.reset();
  }
};

RepliesAhead::RepliesAhead(const AppState& state, std::vector<AheadRequest> requests,
                           std::chrono::milliseconds keep_for)
    : shared_(std::make_shared<Shared>()) {
  Shared& shared = *shared_;
  shared.deadline = std::chrono::steady_clock::now() + keep_for;
  // The first reading comes before any reply is begun, so a commit that lands
  // while one is being made shows as a change too.
  auto watch = db::open_connection(state.db_path);
  if (!watch) return;
  auto version = db::data_version(*watch);
  if (!version) return;
  shared.watch = std::move(*watch);
  shared.version = *version;

  for (AheadRequest& request : requests) shared.entries.push_back(Shared::Entry{std::move(request)});
  for (Shared::Entry& entry : shared.entries) {
    try {
      std::thread thread([shared = shared_, state, &entry] { shared->make(state, entry); });
      pthread_setname_np(thread.native_handle(), "kmp-ahead");
      thread.detach();
    } catch (const std::system_error&) {
      std::lock_guard lock(shared.mutex);
      entry.made = true;
      entry.taken = true;
    }
  }
  std::lock_guard lock(shared.mutex);
  shared.close_when_spent();
}

RepliesAhead::~RepliesAhead() {
  std::lock_guard lock(shared_->mutex);
  shared_->closing = true;
  for (Shared::Entry& entry : shared_->entries) {
    entry.taken = true;
    entry.reply.reset();
  }
  shared_->watch.reset();
  shared_->changed.notify_all();
}

void RepliesAhead::Shared::make(const AppState& state, Entry& entry) {
  // The same dispatch a request gets; only a reply the page could use is kept
  // (a failure may be passing, so the request then runs itself).
  std::optional<Reply> made;
  dispatch_command(&state, Services{}, entry.request.name, entry.request.args_json, [&made](Reply reply) {
    if (reply.ok) made = std::move(reply);
  });

  std::unique_lock lock(mutex);
  if (!closing) entry.reply = std::move(made);
  entry.made = true;
  changed.notify_all();
  changed.wait_until(lock, deadline, [&] { return entry.taken || closing; });
  if (!entry.taken) {
    entry.taken = true;
    entry.reply.reset();
    close_when_spent();
  }
}

std::optional<Reply> RepliesAhead::take(std::string_view name, std::string_view args_json) {
  Shared& shared = *shared_;
  std::unique_lock lock(shared.mutex);
  for (Shared::Entry& entry : shared.entries) {
    if (entry.taken || entry.request.name != name || entry.request.args_json != args_json) continue;
    entry.taken = true;
    shared.changed.notify_all();
    ++shared.waiting;
    shared.changed.wait(lock, [&] { return entry.made; });
    --shared.waiting;
    std::optional<Reply> reply = std::move(entry.reply);
    entry.reply.reset();
    if (reply && !shared.unchanged()) reply.reset();
    shared.close_when_spent();
    return reply;
  }
  return std::nullopt;
}

bool RepliesAhead::untouched() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->entries.empty()) return false;
  for (const Shared::Entry& entry : shared_->entries) {
    if (entry.taken) return false;
  }
  return true;
}

}  // namespace commands
