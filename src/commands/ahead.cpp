#include "commands/ahead.hpp"

#include <pthread.h>

#include <algorithm>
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
      {
        std::lock_guard lock(mutex_);
        ++running_;
      }
      threads_.emplace_back([this, state, &entry] { make(state, entry); });
      pthread_setname_np(threads_.back().native_handle(), "kmp-ahead");
    } catch (const std::system_error&) {
      std::lock_guard lock(mutex_);
      --running_;
      entry.made = true;
      entry.taken = true;
    }
  }
  std::lock_guard lock(mutex_);
  close_when_spent();
}

RepliesAhead::~RepliesAhead() {
  close();
  for (std::thread& thread : threads_) thread.join();
}

void RepliesAhead::close() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
}

bool RepliesAhead::untouched() {
  std::lock_guard lock(mutex_);
  return !entries_.empty() && std::ranges::none_of(entries_, &Entry::taken);
}

bool RepliesAhead::ended() {
  std::lock_guard lock(mutex_);
  return running_ == 0;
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
  --running_;
}

std::optional<Reply> RepliesAhead::take(std::string_view name, std::string_view args_json) {
  return collect(claim(name, args_json));
}

RepliesAhead::Claim RepliesAhead::claim(std::string_view name, std::string_view args_json) {
  Claim claim;
  std::lock_guard lock(mutex_);
  for (Entry& entry : entries_) {
    if (entry.taken || entry.request.name != name || entry.request.args_json != args_json) continue;
    // Taken, its maker keeps the reply for us; waiting, the watching
    // connection stays open until we have looked at it.
    entry.taken = true;
    ++waiting_;
    claim.entry_ = &entry;
    break;
  }
  if (claim.entry_ != nullptr) changed_.notify_all();
  return claim;
}

std::optional<Reply> RepliesAhead::collect(Claim claim) {
  if (claim.entry_ == nullptr) return std::nullopt;
  Entry& entry = *claim.entry_;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return entry.made; });
  --waiting_;
  std::optional<Reply> reply = std::move(entry.reply);
  entry.reply.reset();
  if (reply && !unchanged()) reply.reset();
  close_when_spent();
  return reply;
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

PageStartReplies::PageStartReplies(AppState state, std::vector<AheadRequest> requests,
                                   std::chrono::milliseconds keep_for)
    : state_(std::move(state)),
      requests_(std::move(requests)),
      keep_for_(keep_for),
      current_(std::make_shared<RepliesAhead>(state_, requests_, keep_for_)) {}

void PageStartReplies::page_started() {
  std::lock_guard lock(mutex_);
  if (current_->untouched()) return;
  // A request may still be taking from the replaced replies: it holds them.
  std::erase_if(closed_, [](const std::shared_ptr<RepliesAhead>& replies) { return replies->ended(); });
  current_->close();
  closed_.push_back(std::move(current_));
  current_ = std::make_shared<RepliesAhead>(state_, requests_, keep_for_);
}

std::optional<Reply> PageStartReplies::take(std::string_view name, std::string_view args_json) {
  // Claimed under our lock, so that a start that replaces these replies
  // meanwhile cannot drop the one this request takes; waited for outside it.
  std::shared_ptr<RepliesAhead> current;
  RepliesAhead::Claim claim;
  {
    std::lock_guard lock(mutex_);
    current = current_;
    claim = current->claim(name, args_json);
  }
  return current->collect(claim);
}

}  // namespace commands
