// The bridge's message reading, reply envelopes, the permission check and the
// command thread's ordering.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "shell/internal.hpp"

namespace {

TEST(BridgeMessages, KeepsArgumentsAsThePageWroteThem) {
  struct Case {
    const char* text;
    const char* cmd;
    const char* args;
  } cases[] = {
      {R"({"cmd":"get_albums","args":{"artistId":null}})", "get_albums", R"({"artistId":null})"},
      {R"({"args":{"albumId":1.0},"cmd":"get_album_tracks"})", "get_album_tracks", R"({"albumId":1.0})"},
      {R"({"cmd":"get_artist_images","args":{"artistIds":[12345678901234567890,1e2]}})", "get_artist_images",
       R"({"artistIds":[12345678901234567890,1e2]})"},
      {R"( { "cmd" : "scan_library" } )", "scan_library", "{}"},
      {R"({"cmd":"scan_library","args":null})", "scan_library", "{}"},
      {R"({"cmd":"x","args":"text"})", "x", R"("text")"},
      {R"({"cmd":"add_watched_folder","args":{"path":"/m\"u}s,i:c"}})", "add_watched_folder",
       R"({"path":"/m\"u}s,i:c"})"},
      {R"({"cmd":"caf\u00e9","args":{}})", "caf\xC3\xA9", "{}"},
  };
  for (const auto& c : cases) {
    auto message = shell::detail::split_message(c.text);
    ASSERT_TRUE(message) << c.text << ": " << message.error();
    EXPECT_EQ(message->cmd, c.cmd) << c.text;
    EXPECT_EQ(message->args_json, c.args) << c.text;
  }
}

TEST(BridgeMessages, RefusesWhatIsNotACommand) {
  for (const char* text : {"", "not json", "[1,2]", R"("get_albums")", R"({"args":{}})", R"({"cmd":5,"args":{}})",
                           R"({"cmd":"x","args":{})"}) {
    EXPECT_FALSE(shell::detail::split_message(text)) << text;
  }
}

TEST(BridgeReplies, EnvelopeCarriesJsonOrPlainText) {
  EXPECT_EQ(shell::reply_envelope({true, "[1,2]"}), R"({"ok":[1,2]})");
  EXPECT_EQ(shell::reply_envelope({true, "null"}), R"({"ok":null})");
  EXPECT_EQ(shell::reply_envelope({false, "Artist not found"}), R"({"err":"Artist not found"})");
  EXPECT_EQ(shell::reply_envelope({false, "say \"no\"\n\\"}), R"({"err":"say \"no\"\n\\"})");
  EXPECT_EQ(shell::reply_envelope({false, "bad \xFF byte"}), "{\"err\":\"bad \xEF\xBF\xBD byte\"}");
}

TEST(BridgeReplies, BigListsAreLaidOutOneElementPerLine) {
  struct Case {
    const char* envelope;
    const char* framed;
  } cases[] = {
      {R"({"ok":[1,2,3]})", "{\"ok\":[\n1,\n2,\n3\n]}"},
      {R"({"ok":[{"a":[1,2],"b":{"c":","}},[3,[4]],"x,]}\"[{"]})",
       "{\"ok\":[\n{\"a\":[1,2],\"b\":{\"c\":\",\"}},\n[3,[4]],\n\"x,]}\\\"[{\"\n]}"},
      {R"({"ok":["\\",","]})", "{\"ok\":[\n\"\\\\\",\n\",\"\n]}"},
      // Left as they are: not a list, an empty list, an error, a text with
      // line breaks of its own, and texts that do not balance.
      {R"({"ok":{"a":[1,2]}})", nullptr},
      {R"({"ok":[]})", nullptr},
      {R"({"err":"[1,2]"})", nullptr},
      {"{\"ok\":[1,\n2]}", nullptr},
      {R"({"ok":[1,[2]})", nullptr},
      {R"({"ok":[1],[2]})", nullptr},
      {R"({"ok":["1,2]})", nullptr},
  };
  for (const auto& c : cases) {
    std::string framed = shell::detail::frame_list_envelope(c.envelope);
    EXPECT_EQ(framed, c.framed != nullptr ? c.framed : c.envelope) << c.envelope;
    // Whitespace only: the value stays what it was.
    if (c.framed != nullptr) {
      EXPECT_EQ(nlohmann::json::parse(framed), nlohmann::json::parse(c.envelope));
    }
  }
}

TEST(BridgeReplies, KeptRepliesAreRawDeflateStreams) {
  std::string text = shell::detail::frame_list_envelope(R"({"ok":[)" + std::string(200000, 'x') + R"(,"caf\u00e9 å"]})");
  // Big enough to be compressed in parts, each different from the others.
  std::string big;
  for (long long i = 0; big.size() < (5 << 20); ++i) big += std::to_string(i * 7919 % 100003) + ",\"caf\u00e9\",";
  for (const std::string& original : {text, big, std::string()}) {
    std::string packed = shell::detail::deflate_raw(original);
    std::string unpacked(original.size() + 1, '\0');
    z_stream stream{};
    ASSERT_EQ(inflateInit2(&stream, -15), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = reinterpret_cast<Bytef*>(unpacked.data());
    stream.avail_out = static_cast<uInt>(unpacked.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    unpacked.resize(stream.total_out);
    inflateEnd(&stream);
    EXPECT_EQ(unpacked, original);
  }
}

TEST(BridgeReplies, AKeptReplyIsServedOnceAndOnlyToThePageThatAsked) {
  shell::detail::ReplyStore store;
  const auto page = store.page();
  auto first = store.keep(page, "one");
  auto second = store.keep(page, "two");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(shell::detail::fetch_envelope(*first), "{\"fetch\":\"" + *first + "\"}");
  EXPECT_EQ(store.take(*second), "two");
  EXPECT_EQ(store.take(*second), std::nullopt);
  EXPECT_EQ(store.take("unknown"), std::nullopt);
  EXPECT_EQ(store.take(""), std::nullopt);
  // The page goes: what it never fetched goes with it, and a reply still owed
  // to it is not kept for anyone.
  store.page_changed();
  EXPECT_EQ(store.size(), 0u);
  EXPECT_EQ(store.take(*first), std::nullopt);
  EXPECT_EQ(store.keep(page, "late"), std::nullopt);
  EXPECT_EQ(store.size(), 0u);
  auto fresh = store.keep(store.page(), "three");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(store.take(*fresh), "three");
}

TEST(Permissions, GrantsHoldForTheirWindowOnTheLocalOriginOnly) {
  shell::Permissions permissions({{"plugin:dialog|open", "main"}, {"plugin:opener|open_url", "ma*"}});
  EXPECT_TRUE(permissions.check("plugin:dialog|open", "main", true));
  EXPECT_TRUE(permissions.check("plugin:opener|open_url", "main", true));
  struct Case {
    const char* key;
    const char* window;
    bool local;
  } refused[] = {
      {"plugin:dialog|open", "main", false},  // a remote page in the window
      {"plugin:dialog|open", "other", true},  // another window
      {"plugin:dialog|save", "main", true},
      {"plugin:fs|read_file", "main", true},
      {"plugin:dialog|open ", "main", true},
      {"plugin:Dialog|open", "main", true},
  };
  for (const auto& c : refused) {
    auto result = permissions.check(c.key, c.window, c.local);
    ASSERT_FALSE(result) << c.key;
    EXPECT_EQ(result.error(), "Command " + std::string(c.key) + " not allowed by ACL");
  }
}

TEST(Permissions, GlobPatterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},       {"main", "mainx", false},    {"*", "", true},
      {"m*n", "main", true},        {"https://*", "https://", true}, {"https://*", "http://x", false},
      {"a*b*c", "aXbYbZc", true},   {"a*b*c", "aXbYbZ", false},  {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::glob_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
  }
}

TEST(CommandThread, RunsJobsOneAtATimeInOrderOffTheCallingThread) {
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::thread::id job_thread;
  std::promise<void> finished;
  {
    shell::detail::CommandThread commands;
    for (int i = 0; i < 50; ++i) {
      commands.post([&, i] {
        if (running.fetch_add(1) != 0) overlapped = true;
        if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        order.push_back(i);
        job_thread = std::this_thread::get_id();
        running.fetch_sub(1);
        if (i == 49) finished.set_value();
        if (i == 10) throw std::runtime_error("a job that fails does not stop the ones behind it");
      });
    }
    finished.get_future().wait();
  }
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(overlapped);
  EXPECT_NE(job_thread, std::this_thread::get_id());
}

}  // namespace
