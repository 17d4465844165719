// The bridge's message reading, reply envelopes, the permission check and the
// command thread's ordering.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/internal.hpp"
#include "unpack.hpp"

namespace {

using kmp::testing::joined;
using kmp::testing::unpack;
using kmp::testing::Unpacked;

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
  // Each text here is refused: empty or non-JSON text, a top level that is not an object, a
  // missing or non-string cmd, and an unterminated object.
  for (const char* text : {"", "not json", "[1,2]", R"("get_albums")", R"({"args":{}})", R"({"cmd":5,"args":{}})",
                           R"({"cmd":"x","args":{})"}) {
    EXPECT_FALSE(shell::detail::split_message(text)) << text;
  }
}

// An ok payload is inserted as JSON text unchanged. Err text is escaped as a JSON string, with an
// invalid byte replaced by U+FFFD.
TEST(BridgeReplies, EnvelopeCarriesJsonOrPlainText) {
  EXPECT_EQ(shell::reply_envelope({true, "[1,2]"}), R"({"ok":[1,2]})");
  EXPECT_EQ(shell::reply_envelope({true, "null"}), R"({"ok":null})");
  EXPECT_EQ(shell::reply_envelope({false, "Artist not found"}), R"({"err":"Artist not found"})");
  EXPECT_EQ(shell::reply_envelope({false, "say \"no\"\n\\"}), R"({"err":"say \"no\"\n\\"})");
  EXPECT_EQ(shell::reply_envelope({false, "bad \xFF byte"}), "{\"err\":\"bad \xEF\xBF\xBD byte\"}");
}

bool all_ascii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The strings hold commas, brackets, braces and escaped quotes, so blocks cut by counting brackets
// without reading strings would split an element. Each block must be ASCII and parse alone as
// whole elements, and together the blocks must rebuild the list.
TEST(BridgeReplies, PackedListsComeInBlocksOfWholeElements) {
  // Elements whose text would trip a cut made without reading strings.
  std::vector<std::string> elements;
  for (int i = 0; i < 40000; ++i) {
    elements.push_back(i % 3 == 0   ? R"({"t":"a,]}\"[{ )" + std::to_string(i) + R"(","n":[1,{"x":[]}]})"
                       : i % 3 == 1 ? "\"Caf\xC3\xA9 \xE5\x9D\x82 \xF0\x9F\x8E\xB5 \\\\\\\"," + std::to_string(i) + "\""
                                    : std::to_string(i * 7919));
  }
  std::string items;
  for (const std::string& element : elements) items += (items.empty() ? "" : ",") + element;
  const std::string envelope = R"({"ok":[)" + items + "]}";
  const Unpacked packed = unpack(shell::detail::pack_reply(envelope));
  EXPECT_EQ(packed.kind, 'L');
  ASSERT_GT(packed.texts.size(), 2u);
  nlohmann::json list = nlohmann::json::array();
  for (const std::string& text : packed.texts) {
    EXPECT_TRUE(all_ascii(text));
    // Each block parses on its own, as whole elements.
    for (auto& element : nlohmann::json::parse("[" + text + "]")) list.push_back(std::move(element));
  }
  EXPECT_EQ(list, nlohmann::json::parse(envelope)["ok"]);
  EXPECT_EQ(list[1], "Caf\xC3\xA9 \xE5\x9D\x82 \xF0\x9F\x8E\xB5 \\\",1");
  EXPECT_NE(packed.texts[0].find(R"(\u00e9 \u5742 \ud83c\udfb5)"), std::string::npos) << packed.texts[0].substr(0, 200);
}

// Objects sharing the same plain keys in the same order go as kind 'S'. The first text names the
// keys, then each run takes two texts. In the first of these, a line of codes is followed by
// strings run together after one newline and by values kept as written after a second. The second
// text holds the non-ASCII strings.
TEST(BridgeReplies, ListsOfLikeObjectsArePackedAsRowsOfValues) {
  std::string items;
  for (int i = 0; i < 12000; ++i) {
    items += std::string(items.empty() ? "" : ",") + R"({"id":)" + std::to_string(i) +
             R"(,"title":"a,]}\"[{ \u00e9)" + std::to_string(i) + R"(","path":"/m/a b/)" + std::to_string(i) +
             R"(.flac","tags":[1,{"x":"}"}],"cover_art":null,"n":1.5e3,"none":"","raw":"Mötley 🎵"})";
  }
  const std::string envelope = R"({"ok":[)" + items + "]}";
  const Unpacked packed = unpack(shell::detail::pack_reply(envelope));
  EXPECT_EQ(packed.kind, 'S');
  ASSERT_GT(packed.texts.size(), 2u);
  EXPECT_EQ(packed.texts[0], R"("id","title","path","tags","cover_art","n","none","raw")");
  // Each run of elements in two texts. Integers, nulls and strings without
  // escapes by their codes; strings beyond ASCII in the second text, as they
  // stood; any other value as it stood (an escaped string made ASCII).
  ASSERT_EQ(packed.texts.size() % 2, 1u);
  const std::string& rows = packed.texts[1];
  // A string met before in the run goes as its place among the strings sent.
  EXPECT_TRUE(rows.starts_with("n1ka13kzka0u9n1ka13kzkr1r2n1ka13kzkr1r2")) << rows.substr(0, 80);
  const std::size_t ascii = rows.find('\n') + 1;
  EXPECT_TRUE(rows.substr(ascii).starts_with("0/m/a b/0.flac1/m/a b/1.flac2/m/a b/2.flac")) << rows.substr(ascii, 80);
  const std::size_t kept = rows.find('\n', ascii) + 1;
  EXPECT_TRUE(rows.substr(kept).starts_with(R"("a,]}\"[{ \u00e90",[1,{"x":"}"}],1.5e3,"a,)")) << rows.substr(kept, 80);
  EXPECT_EQ(packed.texts[2], "Mötley 🎵");
  // ordered_json keeps key order, so the rebuilt objects must list their keys as they were sent.
  EXPECT_EQ(kmp::testing::unpacked_list(packed), nlohmann::ordered_json::parse(envelope)["ok"]);

  // Anything else goes as whole elements: keys in another order, one key
  // missing or more, keys that are not plain names, elements that are not
  // objects, an empty object.
  const std::string filler = std::string(",") + R"({"a":1,"b":"x"})";
  std::string many;
  // Each filler is 16 bytes, so 40000 of them on each side of the odd element make over a
  // megabyte. One misshapen element in the middle must still make the whole list kind 'L'.
  for (int i = 0; i < 40000; ++i) many += filler;  // over a megabyte: packed in runs side by side
  for (const char* odd : {R"({"b":"x","a":1})", R"({"a":1})", R"({"a":1,"b":"x","c":2})",
                                 R"({"a":1,"b":"x","a":2})", R"("text")", "[1,2]", "{}"}) {
    const std::string list = R"({"ok":[{"a":1,"b":"y"})" + many + "," + std::string(odd) + many + "]}";
    const Unpacked other = unpack(shell::detail::pack_reply(list));
    EXPECT_EQ(other.kind, 'L') << odd;
    EXPECT_EQ(kmp::testing::unpacked_list(other), nlohmann::ordered_json::parse(list)["ok"]) << odd;
  }
  // A first element whose keys are __proto__, contain a space, start with a digit or go beyond
  // ASCII keeps the list out of kind 'S', and so does an empty object.
  for (const char* first : {R"({"__proto__":1})", R"({"a b":1})", R"({"1a":1})", R"({"caf\u00e9":1})", "{}"}) {
    std::string big = R"({"ok":[)" + std::string(first);
    for (int i = 0; i < 8000; ++i) big += std::string(",") + first;
    big += "]}";
    const Unpacked other = unpack(shell::detail::pack_reply(big));
    EXPECT_EQ(other.kind, 'L') << first;
    EXPECT_EQ(kmp::testing::unpacked_list(other), nlohmann::ordered_json::parse(big)["ok"]) << first;
  }
}

// Envelopes that are not a well-formed, non-empty list go as kind 'W'. The joined text must be
// ASCII and parse to the same value, and a malformed envelope must stay malformed.
TEST(BridgeReplies, OtherEnvelopesArePackedWhole) {
  const std::string long_text(150000, 'x');
  // In the last envelope, the 7-byte prefix plus kPackedBlockText - 8 filler bytes put the first
  // byte of the four-byte character at offset kPackedBlockText - 1.
  for (const std::string& envelope : std::vector<std::string>{
           R"({"ok":{"a":[1,2],"b":")" + long_text + "\xC3\xA9\"}}",
           R"({"err":")" + long_text + "\xE5\x9D\x82\"}",
           R"({"ok":[]})",
           R"({"ok":[1,[2]})",
           R"({"ok":["1,2]})",
           // Cut between blocks in the middle of a character.
           R"({"ok":")" + std::string(shell::detail::kPackedBlockText - 1 - 7, 'y') + "\xF0\x9F\x8E\xB5\xE5\x9D\x82\"}",
       }) {
    const Unpacked packed = unpack(shell::detail::pack_reply(envelope));
    EXPECT_EQ(packed.kind, 'W');
    const std::string text = joined(packed.texts);
    EXPECT_TRUE(all_ascii(text));
    if (nlohmann::json::accept(envelope)) {
      EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(envelope));
    } else {
      EXPECT_FALSE(nlohmann::json::accept(text));
    }
  }
}

TEST(BridgeReplies, PackingEscapesWellFormedCharactersAndKeepsOtherBytes) {
  struct Case {
    std::string text;
    std::string packed;
  } cases[] = {
      {"a\xC3\xA9z", R"(a\u00e9z)"},
      {"\xE2\x82\xAC\xF0\x9F\x8E\xB5", R"(\u20ac\ud83c\udfb5)"},
      {"\xF4\x8F\xBF\xBF", R"(\udbff\udfff)"},
      // Not well formed: a lone continuation, a lead without its continuations,
      // an overlong form, a surrogate, a code point past U+10FFFF, a cut
      // sequence before a good one. Each stays for the page's decoder.
      {"\x80", "\x80"},
      {"\xC3z", "\xC3z"},
      {"\xC0\xAF", "\xC0\xAF"},
      {"\xED\xA0\x80", "\xED\xA0\x80"},
      {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},
      {"\xE2\x82\xC3\xA9", "\xE2\x82\\u00e9"},
      {"\xF0\x9F\x8E", "\xF0\x9F\x8E"},
  };
  for (const Case& c : cases) {
    const std::string envelope = R"({"err":")" + c.text + std::string(70000, ' ') + "\"}";
    const std::string text = joined(unpack(shell::detail::pack_reply(envelope)).texts);
    EXPECT_EQ(text, R"({"err":")" + c.packed + std::string(70000, ' ') + "\"}") << c.packed;
  }
}

// keep gives each reply a distinct 32-character id tied to a page token, and take hands a reply
// out once. page_changed drops every kept reply and retires the old token. A late keep for the old
// page then stores nothing, while a token taken from page() afterwards works.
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

// A grant pairs a command key with a window pattern. A check passes only for a local origin, a
// window matching the pattern and a key equal byte for byte, so case and a trailing space matter.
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

// '*' matches any run of characters, including an empty one, and the rest of the pattern must
// match the whole text. For "aXbYbZc" the star has to extend past the first b.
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

// Job 0 sleeps 50 ms, so jobs run in parallel or out of order would overtake it or push running
// above one. Job 10 throws only after recording itself, and the later jobs must still run. Waiting
// on job 49's promise orders its writes before the test reads order and job_thread.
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
