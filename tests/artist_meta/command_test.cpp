// get_artist_metadata end to end inside the process: spawner, task, real
// database file, fake encyclopedia.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "artist_meta/artist_meta.hpp"
#include "db/db.hpp"
#include "fake_encyclopedia.hpp"
#include "support/sqlite/sqlite.hpp"
#include "support/testing.hpp"

namespace {

using namespace std::chrono_literals;
using fake::Response;

class Library {
 public:
  // Initialisation failure is recorded as a non-fatal test failure and construction goes on, so
  // later helpers then fail when opening or using the database.
  Library() {
    state_.db_path = (dir_ / "music_library.db").string();
    auto made = db::init_database(state_.db_path);
    EXPECT_TRUE(made.ok()) << made.error();
  }

  const commands::AppState& state() const { return state_; }
  std::string path() const { return state_.db_path; }

  // Returns the new or existing artist id, or -1 after recording the failure, so the test keeps
  // running.
  std::int64_t add_artist(const std::string& name) {
    auto conn = connect();
    auto id = db::get_or_create_artist(conn, name);
    EXPECT_TRUE(id.ok()) << id.error();
    return id.ok() ? *id : -1;
  }

  // Runs raw SQL on a connection of its own; a failed ASSERT returns from this helper only, not
  // from the calling test.
  void exec(const std::string& sql) {
    auto conn = connect();
    auto done = kmp::sqlite::exec(conn, sql);
    ASSERT_TRUE(done.ok()) << done.error();
  }

  // Stores a fixed old row: image, bio and summary "Old bio", page, listeners 7 and playcount 9.
  // The clock argument returns fetched_at, so the stored timestamp is exactly that second, e.g.
  // 1000, which the cached-answer tests expect verbatim.
  void cache(std::int64_t artist_id, std::int64_t fetched_at) {
    auto conn = connect();
    auto saved = db::save_artist_metadata(conn, artist_id, "https://old/img.jpg", "Old bio", "Old bio",
                                          "https://old/page", 7, 9,
                                          [=] { return std::chrono::system_clock::from_time_t(fetched_at); });
    ASSERT_TRUE(saved.ok()) << saved.error();
  }

  // Gives nullopt both when no row exists and when the read failed, the latter also recorded as a
  // test failure.
  std::optional<db::ArtistMetadata> row(std::int64_t artist_id) {
    auto conn = connect();
    auto cached = db::get_cached_artist_metadata(conn, artist_id);
    EXPECT_TRUE(cached.ok()) << cached.error();
    return cached.ok() ? *cached : std::nullopt;
  }

 private:
  // Throws instead of asserting because it must return a value; an exception escaping a test body
  // fails that test. Each helper drops the connection on return, so the fixture keeps none open
  // while the command runs.
  db::Connection connect() {
    auto conn = db::open_connection(state_.db_path);
    if (!conn) throw std::runtime_error(conn.error());
    return std::move(conn).value();
  }

  // Holds the database file for the lifetime of the fixture.
  kmp::testing::TempDir dir_;
  commands::AppState state_;
};

// Calls the command through the spawner and waits for its one reply.
class Caller {
 public:
  // The spawner is built once, so every call through this Caller shares the same state getter and
  // the server's address and certificate.
  Caller(artist_meta::StateGetter state, artist_meta::LookupOptions options)
      : spawn_(artist_meta::make_spawner(std::move(state), std::move(options))) {}

  // The promise and call counter are shared with the callback so they outlive this function, since
  // the reply can arrive on another thread after start returns. A second reply is flagged before
  // set_value, which would throw on an already fulfilled promise.
  std::future<commands::Reply> start(const std::string& args, std::string name = "get_artist_metadata") {
    auto reply = std::make_shared<std::promise<commands::Reply>>();
    auto future = reply->get_future();
    auto calls = std::make_shared<int>(0);
    spawn_(commands::AsyncRequest{std::move(name), args, [reply, calls, this](commands::Reply r) {
                                    if (++*calls > 1) ADD_FAILURE() << "answered twice";
                                    // on_reply runs before the promise is fulfilled, so whatever
                                    // it records is in place when call() returns.
                                    on_reply(r);
                                    reply->set_value(std::move(r));
                                  }});
    return future;
  }

  // Aborts the process on a 60-second timeout, because future.get() would otherwise block
  // indefinitely.
  commands::Reply call(const std::string& args, std::string name = "get_artist_metadata") {
    auto future = start(args, std::move(name));
    if (future.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "no reply for " << args;
      std::abort();
    }
    return future.get();
  }

  // Runs on the replying thread for each reply and is read without a lock, so tests set it before
  // starting any call.
  std::function<void(const commands::Reply&)> on_reply = [](const commands::Reply&) {};

 private:
  commands::SpawnCommandTaskFn spawn_;
};

// For example args(5, true) gives {"artistId":5,"forceRefresh":true}.
std::string args(std::int64_t id, bool force) {
  return R"({"artistId":)" + std::to_string(id) + R"(,"forceRefresh":)" + (force ? "true" : "false") + "}";
}

// The extract carries a leading and a trailing space so tests can see the command store it trimmed
// as "Fresh bio.".
fake::Handler good_encyclopedia() {
  return fake::endpoints(Response::json(fake::search_body("Some Band")),
                         Response::json(fake::summary_body("Some Band", " Fresh bio. ", "https://new/img.jpg",
                                                           "https://new/page")));
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Artist 42 was never added; with and without forceRefresh the command must refuse before any
// network request.
TEST(GetArtistMetadata, UnknownArtistIsRefusedWithoutARequest) {
  Library library;
  fake::Server server(good_encyclopedia());
  Caller caller([&] { return &library.state(); }, server.options());
  for (const bool force : {false, true}) {
    const auto reply = caller.call(args(42, force));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, "Artist not found");
  }
  EXPECT_TRUE(server.requests().empty());
}

// The row cached at second 1000 comes back field for field in a fixed key order, with no request
// to the server.
TEST(GetArtistMetadata, CachedRowIsAnsweredAsStoredWithoutARequest) {
  Library library;
  const auto id = library.add_artist("Cached Band");
  library.cache(id, 1000);
  fake::Server server(good_encyclopedia());
  Caller caller([&] { return &library.state(); }, server.options());
  const auto reply = caller.call(args(id, false));
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, R"({"artist_id":)" + std::to_string(id) +
                            R"(,"image_url":"https://old/img.jpg","bio":"Old bio","summary":"Old bio",)"
                            R"("url":"https://old/page","listeners":7,"playcount":9,"fetched_at":1000})");
  EXPECT_TRUE(server.requests().empty());
}

// The artist name keeps its spaces in the search query, two leading and one trailing, each encoded
// as %20, while the extract's spaces are trimmed. listeners and playcount come back null because
// this look-up does not fill them.
TEST(GetArtistMetadata, MissingRowIsLookedUpSavedAndReadBack) {
  Library library;
  const auto id = library.add_artist("  Spaced Band ");
  fake::Server server(good_encyclopedia());
  Caller caller([&] { return &library.state(); }, server.options());
  const auto before = now_seconds();
  const auto reply = caller.call(args(id, false));
  const auto after = now_seconds();
  ASSERT_TRUE(reply.ok) << reply.text;

  const auto json = nlohmann::json::parse(reply.text);
  EXPECT_EQ(json["artist_id"], id);
  EXPECT_EQ(json["image_url"], "https://new/img.jpg");
  EXPECT_EQ(json["bio"], "Fresh bio.");
  EXPECT_EQ(json["summary"], "Fresh bio.");
  EXPECT_EQ(json["url"], "https://new/page");
  EXPECT_TRUE(json["listeners"].is_null());
  EXPECT_TRUE(json["playcount"].is_null());
  EXPECT_GE(json["fetched_at"].get<std::int64_t>(), before);
  EXPECT_LE(json["fetched_at"].get<std::int64_t>(), after);

  const auto stored = library.row(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->fetched_at, json["fetched_at"].get<std::int64_t>());

  const auto requests = server.requests();
  // One search request and one summary request.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].query.find("srsearch=%20%20Spaced%20Band%20&"), std::string::npos) << requests[0].query;

  // Once stored, the same call is answered from the table.
  const auto again = caller.call(args(id, false));
  EXPECT_EQ(again.text, reply.text);
  EXPECT_EQ(server.requests().size(), 2u);
}

// A 404 from the summary endpoint on a forced refresh gives an error reply and leaves the cached
// row with fetched_at 1000 and listeners 7; a later non-forced call still answers from it without
// new requests.
TEST(GetArtistMetadata, FailedRefreshKeepsTheOldRow) {
  Library library;
  const auto id = library.add_artist("Band");
  library.cache(id, 1000);
  const auto old_row = library.row(id);
  fake::Server server(fake::endpoints(Response::json(fake::search_body("Band")), Response::json("{}", 404)));
  Caller caller([&] { return &library.state(); }, server.options());

  const auto refreshed = caller.call(args(id, true));
  EXPECT_FALSE(refreshed.ok);
  EXPECT_EQ(refreshed.text, "Wikipedia returned status 404");
  EXPECT_EQ(server.requests().size(), 2u);
  const auto row = library.row(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->fetched_at, old_row->fetched_at);
  EXPECT_EQ(row->listeners, 7);

  const auto cached = caller.call(args(id, false));
  ASSERT_TRUE(cached.ok);
  EXPECT_NE(cached.text.find(R"("fetched_at":1000})"), std::string::npos) << cached.text;
  EXPECT_EQ(server.requests().size(), 2u);
}

// A summary with only an extract replaces the old row entirely: image, page and listeners become
// null instead of keeping the cached values.
TEST(GetArtistMetadata, RefreshReplacesTheWholeRow) {
  Library library;
  const auto id = library.add_artist("Band");
  library.cache(id, 1000);
  fake::Server server(fake::endpoints(Response::json(fake::search_body("Band")),
                                      Response::json(R"({"extract":"New text"})")));
  Caller caller([&] { return &library.state(); }, server.options());
  const auto reply = caller.call(args(id, true));
  ASSERT_TRUE(reply.ok) << reply.text;
  const auto json = nlohmann::json::parse(reply.text);
  EXPECT_TRUE(json["image_url"].is_null());
  EXPECT_TRUE(json["url"].is_null());
  EXPECT_TRUE(json["listeners"].is_null());
  EXPECT_EQ(json["bio"], "New text");
  EXPECT_GT(json["fetched_at"].get<std::int64_t>(), 1000);
}

// Every case must be refused with the invalid-argument message naming its key. 9223372036854775808
// is one past the largest int64, so it must be refused rather than wrapped; 3.5, "3" and null are
// not integers, and 0 or "true" are not booleans.
TEST(GetArtistMetadata, BadInputsAreRefusedBeforeTheBodyRuns) {
  // A database path that cannot be opened: if the body ran, its error would show.
  commands::AppState unreachable{"/nonexistent-folder/for/sure/music_library.db"};
  fake::Server server(good_encyclopedia());
  Caller caller([&] { return &unreachable; }, server.options());
  struct Case {
    std::string args;
    std::string key;
  } cases[] = {
      {R"({})", "artistId"},
      {R"({"forceRefresh":false})", "artistId"},
      {R"({"artistId":3.5,"forceRefresh":false})", "artistId"},
      {R"({"artistId":"3","forceRefresh":false})", "artistId"},
      {R"({"artistId":9223372036854775808,"forceRefresh":false})", "artistId"},
      {R"({"artistId":null,"forceRefresh":false})", "artistId"},
      {R"({"artistId":3})", "forceRefresh"},
      {R"({"artistId":3,"forceRefresh":null})", "forceRefresh"},
      {R"({"artistId":3,"forceRefresh":0})", "forceRefresh"},
      {R"({"artistId":3,"forceRefresh":"true"})", "forceRefresh"},
  };
  for (const auto& c : cases) {
    const auto reply = caller.call(c.args);
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.text.starts_with("invalid argument `" + c.key + "` for command `get_artist_metadata`"))
        << c.args << " -> " << reply.text;
  }
  // With sound arguments the body runs and meets the unreachable path.
  const auto opened = caller.call(args(3, false));
  EXPECT_FALSE(opened.ok);
  EXPECT_FALSE(opened.text.starts_with("invalid argument")) << opened.text;

  // No state yet: the state is read first, before any argument.
  Caller early([] { return nullptr; }, server.options());
  const auto no_state = early.call(R"({})");
  EXPECT_FALSE(no_state.ok);
  EXPECT_NE(no_state.text.find("`state`"), std::string::npos) << no_state.text;
  EXPECT_TRUE(server.requests().empty());
}

// A state getter that throws must still produce exactly one reply, "Internal error"; an unknown
// command name is answered with its own not-found message.
TEST(GetArtistMetadata, InternalFailureStillAnswers) {
  fake::Server server(good_encyclopedia());
  Caller caller([]() -> const commands::AppState* { throw std::runtime_error("broken"); }, server.options());
  const auto reply = caller.call(args(1, false));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "Internal error");

  const auto other = caller.call(args(1, false), "not_a_command");
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.text, "command not_a_command not found");
}

// The search is held until the artist row is deleted, so saving the fetched data then violates the
// foreign key on the metadata table; the command reports that error and stores nothing.
TEST(GetArtistMetadata, ArtistRemovedDuringTheLookUpSavesNothing) {
  Library library;
  const auto id = library.add_artist("Doomed Band");
  Response held_search = Response::json(fake::search_body("Doomed Band"));
  held_search.hold = true;
  fake::Server server(fake::endpoints(held_search, Response::json(R"({"extract":"x"})")));
  Caller caller([&] { return &library.state(); }, server.options());

  auto reply = caller.start(args(id, false));
  // Waits until the search has reached the server, so the delete happens while the look-up is in
  // flight.
  ASSERT_TRUE(server.wait_for_requests(1));
  library.exec("DELETE FROM artists WHERE id = " + std::to_string(id));
  server.release();
  ASSERT_EQ(reply.wait_for(60s), std::future_status::ready);
  const auto answer = reply.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "FOREIGN KEY constraint failed");
  EXPECT_FALSE(library.row(id));
}

// The trigger deletes each inserted metadata row, so the save succeeds but the read back finds
// nothing and the command answers the JSON literal null.
TEST(GetArtistMetadata, RowGoneBeforeTheReadBackGivesNull) {
  Library library;
  const auto id = library.add_artist("Fleeting Band");
  library.exec(
      "CREATE TRIGGER forget AFTER INSERT ON artist_metadata "
      "BEGIN DELETE FROM artist_metadata WHERE artist_id = NEW.artist_id; END");
  fake::Server server(good_encyclopedia());
  Caller caller([&] { return &library.state(); }, server.options());
  const auto reply = caller.call(args(id, false));
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, "null");
}

// Open descriptors of this process that point at the database or its journals.
int open_database_files(const std::string& db_path) {
  int count = 0;
  // Linux-specific: each entry under /proc/self/fd is a symlink to what the descriptor refers to;
  // prefix matching also catches files named after the database path, and unreadable links are
  // skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().starts_with(db_path)) ++count;
  }
  return count;
}

// Counts database descriptors from inside the reply callback for a fresh look-up, a cached answer
// and an unknown artist; each must already have closed its connection, giving 0 each time.
TEST(GetArtistMetadata, ConnectionIsClosedBeforeTheReplyLeaves) {
  Library library;
  const auto fresh = library.add_artist("Fresh Band");
  const auto cached = library.add_artist("Cached Band");
  library.cache(cached, 1000);
  fake::Server server(good_encyclopedia());
  Caller caller([&] { return &library.state(); }, server.options());
  std::vector<int> open_at_reply;
  std::mutex mutex;
  caller.on_reply = [&](const commands::Reply&) {
    std::lock_guard lock(mutex);
    open_at_reply.push_back(open_database_files(library.path()));
  };
  EXPECT_TRUE(caller.call(args(fresh, false)).ok);
  EXPECT_TRUE(caller.call(args(cached, false)).ok);
  EXPECT_FALSE(caller.call(args(9999, false)).ok);
  EXPECT_EQ(open_at_reply, (std::vector<int>{0, 0, 0}));
}

// Ten held look-ups outnumber the workers, so the cached call can only answer while they wait if a
// parked task frees its worker. order.front() shows the cached reply left before any released one.
TEST(GetArtistMetadata, ParkedLookUpsHoldNoThread) {
  Library library;
  std::vector<std::int64_t> slow;
  for (int i = 0; i < 10; ++i) slow.push_back(library.add_artist("Slow Band " + std::to_string(i)));
  const auto cached = library.add_artist("Cached Band");
  library.cache(cached, 1000);

  Response held_search = Response::json(fake::search_body("Slow Band"));
  held_search.hold = true;
  fake::Server server(fake::endpoints(held_search, Response::json(R"({"extract":"x"})")));
  Caller caller([&] { return &library.state(); }, server.options());
  ASSERT_LT(async::worker_count(), slow.size()) << "more parked tasks than workers";

  std::mutex mutex;
  std::vector<std::string> order;
  caller.on_reply = [&](const commands::Reply& reply) {
    std::lock_guard lock(mutex);
    order.push_back(reply.text);
  };
  std::vector<std::future<commands::Reply>> replies;
  for (const auto id : slow) replies.push_back(caller.start(args(id, false)));
  ASSERT_TRUE(server.wait_for_requests(slow.size()));

  // Every slow task is now waiting on the network; the cached answer must still
  // come straight through.
  const auto quick = caller.call(args(cached, false));
  EXPECT_TRUE(quick.ok) << quick.text;
  server.release();
  for (auto& reply : replies) {
    ASSERT_EQ(reply.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(reply.get().ok);
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(order.size(), slow.size() + 1);
  EXPECT_EQ(order.front(), quick.text);
  // Each slow artist made one search and one summary request: 20 in all.
  EXPECT_EQ(server.requests().size(), 2 * slow.size());
}

}  // namespace
