#include "commands/ahead.hpp"

#include <pthread.h>

#include <system_error>
#include <utility>

namespace commands {

RepliesAhead::RepliesAhead(const AppState& state, std::vector<AheadRequest> requests,
                           std::chrono::milliseconds keep_for)
    : deadline_(std::chrono::steady_clock::now() + keep_for) {
  // The first reading comes before any reply is begun, so a commit that lands
  // while one is being made shows as a change too.
  auto watch = db::open_connection(state.db_path);
  if (!watch) return;
  auto version = db::data_version(*watch);
  if (!version) return;
  watch_ = std::move(*watch);
  version_ = *version;

  for (AheadRequest& request : requests) entries_.push_back(Entry{std::move(request)});
  for (Entry& entry : entries_) {
    try {
      threads_.emplace_back([this, state, &entry] { make(state, entry); });
      pthread_setname_np(threads_.back().native_handle(), "kmp-ahead");
    } catch (const std::system_error&) {
      std::lock_guard lock(mutex_);
      entry.made = true;
      entry.taken = true;
    }
  }
  std::lock_guard lock(mutex_);
  close_when_spent();
}

RepliesAhead::~RepliesAhead() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void RepliesAhead::make(const AppState& state, Entry& entry) {
  // The same dispatch a request gets; only a reply the page could use is kept
  // (a failure may be passing, so the request then runs itself).
  std::optional<Reply> made;
  dispatch_command(&state, Services{}, entry.request.name, entry.request.args_json, [&made](Reply reply) {
    if (reply.ok) made = std::move(reply);
  });

  std::unique_lock lock(mutex_);
  entry.reply = std::move(made);
  entry.made = true;
  changed_.notify_all();
  changed_.wait_until(lock, deadline_, [&] { return entry.taken || closing_; });
  if (!entry.taken) {
    entry.taken = true;
    entry.reply.reset();
    close_when_spent();
  }
}

std::optional<Reply> RepliesAhead::take(std::string_view name, std::string_view args_json) {
  std::unique_lock lock(mutex_);
  for (Entry& entry : entries_) {
    if (entry.taken || entry.request.name != name || entry.request.args_json != args_json) continue;
    entry.taken = true;
    changed_.notify_all();
    ++waiting_;
    changed_.wait(lock, [&] { return entry.made; });
    --waiting_;
    std::optional<Reply> reply = std::move(entry.reply);
    entry.reply.reset();
    if (reply && !unchanged()) reply.reset();
    close_when_spent();
    return reply;
  }
  return std::nullopt;
}

bool RepliesAhead::unchanged() {
  if (!watch_) return false;
  auto version = db::data_version(*watch_);
  return version && *version == version_;
}

void RepliesAhead::close_when_spent() {
  if (waiting_ > 0) return;
  for (const Entry& entry : entries_) {
    if (!entry.taken) return;
  }
  watch_.reset();
}

}  // namespace commands
