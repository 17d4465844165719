/*
 * Shared test support. Reply gets equality and printing so EXPECT_EQ can compare and show it, ok
 * and rejected build expected replies, and dispatch is a wrapper around dispatch_command. Library
 * owns a temporary folder with an initialised database, and each helper opens a fresh connection,
 * so writes are committed before the call returns.
 */
#pragma once
// A library database in a temporary folder, filled through the database
// module, and a helper that sends one request through the dispatcher.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "commands/commands.hpp"
#include "db/db.hpp"
#include "support/sqlite/sqlite.hpp"
#include "support/testing.hpp"

namespace commands {

inline bool operator==(const Reply& a, const Reply& b) { return a.ok == b.ok && a.text == b.text; }
// Found by gtest through the Reply's namespace, so failures show ok or rejected followed by the
// text.
inline void PrintTo(const Reply& reply, std::ostream* os) {
  *os << (reply.ok ? "ok " : "rejected ") << reply.text;
}

}  // namespace commands

namespace kmp::testing {

inline commands::Reply ok(std::string text) { return commands::Reply{true, std::move(text)}; }
inline commands::Reply rejected(std::string text) { return commands::Reply{false, std::move(text)}; }

// Sends one request and checks that it was answered exactly once, before
// dispatch_command returned.
inline commands::Reply dispatch(const commands::AppState* state, const commands::Services& services,
                                std::string_view name, std::string_view args_json) {
  int answers = 0;
  // Starts as a rejection with a marker text, so a request that was never answered shows as such
  // in the comparison.
  commands::Reply reply{false, "<no answer>"};
  commands::dispatch_command(state, services, name, args_json, [&](commands::Reply r) {
    ++answers;
    reply = std::move(r);
  });
  // Counted once dispatch_command has returned, so an answer given later, as get_artist_metadata's
  // is, counts as none.
  EXPECT_EQ(answers, 1) << "for " << name;
  return reply;
}

class Library {
 public:
  // dir_ is declared before state_ and so already exists when the path is built from it.
  Library() {
    state_.db_path = (dir_ / "music_library.db").string();
    const auto initialised = db::init_database(state_.db_path);
    EXPECT_TRUE(initialised.ok()) << initialised.error();
  }

  const commands::AppState& state() const { return state_; }
  const TempDir& dir() const { return dir_; }

  db::Connection connect() {
    auto conn = db::open_connection(state_.db_path);
    EXPECT_TRUE(conn.ok()) << conn.error();
    return std::move(*conn);
  }

  std::int64_t artist(const std::string& name) {
    auto conn = connect();
    auto id = db::get_or_create_artist(conn, name);
    EXPECT_TRUE(id.ok()) << id.error();
    // Returns 0 on failure after the expectation records it, so the test goes on and reports.
    return id.ok() ? *id : 0;
  }

  std::int64_t album(const std::string& title, std::optional<std::int64_t> artist_id,
                     std::optional<std::int64_t> year = std::nullopt,
                     const std::optional<std::string>& cover = std::nullopt) {
    auto conn = connect();
    auto id = db::get_or_create_album(conn, title, artist_id, year, cover);
    EXPECT_TRUE(id.ok()) << id.error();
    return id.ok() ? *id : 0;
  }

  void track(const db::NewTrack& track) {
    auto conn = connect();
    const auto inserted = db::insert_track(conn, track);
    EXPECT_TRUE(inserted.ok()) << inserted.error();
  }

  void exec(const std::string& sql) {
    auto conn = connect();
    const auto done = kmp::sqlite::exec(conn, sql);
    EXPECT_TRUE(done.ok()) << done.error();
  }

  // Watched folders as the database holds them.
  std::vector<std::string> watched() {
    auto conn = connect();
    auto folders = db::get_watched_folders(conn);
    EXPECT_TRUE(folders.ok()) << folders.error();
    return folders.ok() ? *folders : std::vector<std::string>{};
  }

 private:
  TempDir dir_;
  commands::AppState state_;
};

}  // namespace kmp::testing
