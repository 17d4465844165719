/*
 * Tests the reply readers on their own, with no server. read_summary_reply and read_search_reply
 * each take a body string and give either the read shape or an error, and first_hit_title picks a
 * title out of a read search. The cases pin the JSON rules the readers enforce: exactly one
 * top-level object or array, strict literals, strings and numbers, well-formed UTF-8 even in keys
 * that are skipped, and a known key given twice rejected. They also pin the two forms each reply
 * may take, an object form and a positional array form.
 */
#include <gtest/gtest.h>

#include <string>

#include "artist_meta/replies.hpp"

namespace {

using artist_meta::first_hit_title;
using artist_meta::read_search_reply;
using artist_meta::read_summary_reply;

struct Case {
  std::string body;
  bool accepted;
};

// Renders a body for failure messages. Control bytes and every byte from 0x7F up are written as
// \xNN, so embedded NULs and invalid UTF-8 stay visible: "{}" followed by a NUL prints as {}\x00.
std::string show(const std::string& body) {
  std::string out;
  // The loop uses unsigned char so that bytes from 0x80 up compare as 128 to 255, not as negative
  // values.
  for (unsigned char c : body) {
    if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The framing and syntax rules, read through the summary shape (four optional
// fields: text, text, record, record).
TEST(ReplyReader, FramingAndSyntax) {
  // Outside the body only ASCII white space is allowed, so a byte order mark, a no-break space, a
  // NUL or a second value fails. A top-level null, true, number or string is refused.
  // std::string(literal, n) keeps the embedded NULs that a plain literal would cut off. Strings
  // need their escapes, paired surrogates and valid UTF-8. Skipped values must still be strict
  // JSON: no leading zero, no bare sign, dot or exponent, no missing or extra comma. A repeated
  // key counts only when it names a field, even if the first value is null or both values are
  // equal.
  const Case cases[] = {
      // whole body
      {"{}", true},
      {" \t\r\n{} \t\r\n", true},
      {"", false},
      {"   ", false},
      {"{}x", false},
      {"{},", false},
      {"{}{}", false},
      {std::string("{}\0", 3), false},
      {std::string("{}\0{}", 5), false},
      {std::string("{\"extract\":\"a\0\"}", 16), false},
      {"{}\xC2\xA0", false},
      {"\xEF\xBB\xBF{}", false},
      {"\xC2\xA0{}", false},
      {"null", false},
      {"true", false},
      {"12", false},
      {"\"text\"", false},
      // literals
      {R"({"extract":null})", true},
      {R"({"extract":nul})", false},
      {R"({"extract":Null})", false},
      {R"({"extract":NULL})", false},
      {R"({"extract":"null"})", true},
      // strings
      {"{\"extract\":\"a\tb\"}", false},  // raw tab
      {R"({"extract":"a\tb"})", true},
      {R"({"extract":"\ud83c\udfb5"})", true},
      {R"({"extract":"\ud83c"})", false},
      {R"({"extract":"\udfb5"})", false},
      {R"({"extract":"\ud83cx"})", false},
      {R"({"extract":"\x"})", false},
      {R"({"extract":"\u12"})", false},
      {"{\"extract\":\"\xFF\"}", false},
      {"{\"extract\":\"\xC3\"}", false},
      {"{\"extract\":\"abc", false},
      // invalid UTF-8 in a key that names no field
      {"{\"\xFF\":1}", false},
      // skipped values must still be well-formed
      {R"({"other":[1,2,{"a":[true,false,null,"x",-1.5e3]}]})", true},
      {R"({"other":[1,]})", false},
      {R"({"other":01})", false},
      {R"({"other":-})", false},
      {R"({"other":+1})", false},
      {R"({"other":1.})", false},
      {R"({"other":.5})", false},
      {R"({"other":1e})", false},
      {R"({"other":[1 2]})", false},
      {R"({"other":{"a" 1}})", false},
      {R"({"other":{1:2}})", false},
      {R"({,"other":1})", false},
      {R"({"other":1,})", false},
      {R"({"other":1 "more":2})", false},
      {R"({"other":[1,,2]})", false},
      {R"({"other":[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]})", true},
      {R"({"other":[)", false},
      {R"({"other":{)", false},
      {R"({"other":1)", false},
      // keys
      {R"({"other":1,"other":2})", true},  // a repeated key that names no field
      {R"({"extract":"a","extract":"b"})", false},
      {R"({"extract":null,"extract":"b"})", false},
      {R"({"title":"a","title":"a"})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_summary_reply(c.body).ok(), c.accepted) << show(c.body);
  }
}

// Whatever went wrong (empty, unfinished, null, an array of the wrong length, a field of the wrong
// type), both readers give this single text. The look-up tests expect it after "parse failed: ".
TEST(ReplyReader, EveryFailureHasTheOneText) {
  for (const std::string body : {"", "{", "null", "[1,2,3]", R"({"query":{"search":[{"title":1}]},"title":1})"}) {
    auto read = read_summary_reply(body);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "error decoding response body");
    auto search = read_search_reply(body);
    ASSERT_FALSE(search.ok());
    EXPECT_EQ(search.error(), "error decoding response body");
  }
}

TEST(ReplyReader, DecodesTextsAndMatchesEscapedKeys) {
  auto read = read_summary_reply(R"({"ext\u0072act":"caf\u00e9 \ud83c\udfb5 \"q\" \/ \\","Title":5,"TITLE":{}})");
  ASSERT_TRUE(read.ok());
  // The surrogate pair decodes to one four-byte UTF-8 sequence, and the escaped quote, slash and
  // backslash decode to their characters.
  EXPECT_EQ(read->extract, "caf\xC3\xA9 \xF0\x9F\x8E\xB5 \"q\" / \\");
  EXPECT_EQ(read->title, std::nullopt) << "keys differ by case: skipped";
}

// query and search may be missing or null, but when present they must be an object and an array.
// Each hit is an object with a string title, or a two-element array [title, pageid]. A top-level
// array is the positional form of the whole reply and must have exactly one element, [query].
// pageid must be plain digits no greater than 2^64-1, and every hit is checked, not only the
// first. A repeated unknown key is allowed; a repeated title or search is not.
TEST(SearchReply, AcceptedAndRejectedShapes) {
  const Case cases[] = {
      {R"({})", true},
      {R"({"query":null})", true},
      {R"({"query":{}})", true},
      {R"({"query":[]})", false},
      {R"({"query":"x"})", false},
      {R"({"query":1})", false},
      {R"({"query":{"search":null}})", true},
      {R"({"query":{"search":[]}})", true},
      {R"({"query":{"search":{}}})", false},
      {R"({"query":{"search":"x"}})", false},
      {R"({"query":{"search":[null]}})", false},
      {R"({"query":{"search":[1]}})", false},
      {R"({"query":{"search":[{"title":1}]}})", false},
      {R"({"query":{"search":[{"title":true}]}})", false},
      {R"({"query":{"search":[["a"]]}})", false},
      {R"({"query":{"search":[["a",1,2]]}})", false},
      {R"({"query":{"search":[["a",1]]}})", true},
      {R"([[[["Abc",5]]]])", true},
      {R"([])", false},
      {R"([null])", true},
      {R"([null,null])", false},
      // pageid: digits only, up to 2^64-1, wherever the hit is
      {R"({"query":{"search":[{"pageid":0}]}})", true},
      {R"({"query":{"search":[{"pageid":18446744073709551615}]}})", true},
      {R"({"query":{"search":[{"pageid":18446744073709551616}]}})", false},
      {R"({"query":{"search":[{"pageid":-1}]}})", false},
      {R"({"query":{"search":[{"pageid":-0}]}})", false},
      {R"({"query":{"search":[{"pageid":1.5}]}})", false},
      {R"({"query":{"search":[{"pageid":5.0}]}})", false},
      {R"({"query":{"search":[{"pageid":1e3}]}})", false},
      {R"({"query":{"search":[{"pageid":"12"}]}})", false},
      {R"({"query":{"search":[{"title":"a"},{"title":"b"},{"title":"c","pageid":-1}]}})", false},
      // duplicates
      {R"({"query":{"search":[{"title":null,"title":"a"}]}})", false},
      {R"({"query":{"search":[{"x":1,"x":2,"title":"a"}]}})", true},
      {R"({"query":{"search":[],"search":[]}})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_search_reply(c.body).ok(), c.accepted) << c.body;
  }
}

// Only the first hit counts. A first hit without a title, or with a null title, gives none even
// when a later hit has one. The key must be "title" in exactly that case, though an escaped
// spelling counts, and an empty string is a title.
TEST(SearchReply, FirstHitTitleOnly) {
  struct TitleCase {
    std::string body;
    std::optional<std::string> title;
  } cases[] = {
      {R"({})", std::nullopt},
      {R"({"query":null})", std::nullopt},
      {R"({"query":{}})", std::nullopt},
      {R"({"query":{"search":[]}})", std::nullopt},
      {R"({"query":{"search":[{"pageid":1},{"title":"Later"}]}})", std::nullopt},
      {R"({"query":{"search":[{"title":null},{"title":"Later"}]}})", std::nullopt},
      {R"({"query":{"search":[{"Title":"Capital"}]}})", std::nullopt},
      {R"({"query":{"search":[{"title":""}]}})", std::string()},
      {R"({"query":{"search":[{"ti\u0074le":"Escaped"}]}})", std::string("Escaped")},
      {R"({"query":{"search":[{"title":"First"},{"title":"Second"}]}})", std::string("First")},
      {R"([[[["Abc",5]]]])", std::string("Abc")},
  };
  for (const auto& c : cases) {
    auto read = read_search_reply(c.body);
    ASSERT_TRUE(read.ok()) << c.body;
    EXPECT_EQ(first_hit_title(*read), c.title) << c.body;
  }
  // In [[[["Abc",5]]]] the layers are reply, query, search list and hit, so the hit's second
  // element lands in pageid.
  auto nested = read_search_reply(R"([[[["Abc",5]]]])");
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(nested->query->search->at(0).pageid, 5u);
}

// The object form has string title and extract, a thumbnail with a source, and content_urls with
// desktop then page. The array form has exactly four elements, with the thumbnail as a one-element
// array and content_urls nested the same way. Unknown keys may repeat and hold any value, but that
// value must still be valid JSON (01 fails).
TEST(SummaryReply, AcceptedAndRejectedShapes) {
  const Case cases[] = {
      {R"({"thumbnail":null,"content_urls":null})", true},
      {R"({"thumbnail":{},"content_urls":{"desktop":{}}})", true},
      {R"({"thumbnail":["x"]})", true},
      {R"({"thumbnail":[null]})", true},
      {R"({"thumbnail":[]})", false},
      {R"({"thumbnail":["x","y"]})", false},
      {R"({"thumbnail":"x"})", false},
      {R"({"thumbnail":1})", false},
      {R"({"content_urls":{"desktop":"x"}})", false},
      {R"({"content_urls":true})", false},
      {R"({"title":1})", false},
      {R"({"title":false})", false},
      {R"({"title":{}})", false},
      {R"({"title":[]})", false},
      {R"({"extract":1})", false},
      {R"({"thumbnail":{"source":2}})", false},
      {R"({"content_urls":{"desktop":{"page":[]}}})", false},
      {R"(["t","e",null,null])", true},
      {R"(["t","e",null])", false},
      {R"(["t","e",null,null,null])", false},
      {R"(["t","e",null,null,])", false},
      {R"({"a":{"b":[{"c":1}]},"a":2,"thumbnail":{"x":[1],"source":"s","x":{}}})", true},
      {R"({"other":{"bad":01}})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_summary_reply(c.body).ok(), c.accepted) << c.body;
  }
}

// [title, extract, [source], [[page]]] fills the same fields as the object form. An empty string
// is kept as a present value, while {} leaves all four fields none.
TEST(SummaryReply, ArrayFormReadsLikeTheObjectForm) {
  auto from_array = read_summary_reply(R"(["T","E",["https://img"],[["https://page"]]])");
  auto from_object = read_summary_reply(
      R"({"title":"T","extract":"E","thumbnail":{"source":"https://img"},"content_urls":{"desktop":{"page":"https://page"}}})");
  ASSERT_TRUE(from_array.ok());
  ASSERT_TRUE(from_object.ok());
  for (const auto* summary : {&*from_array, &*from_object}) {
    EXPECT_EQ(summary->title, "T");
    EXPECT_EQ(summary->extract, "E");
    EXPECT_EQ(summary->thumbnail->source, "https://img");
    EXPECT_EQ(summary->content_urls->desktop->page, "https://page");
  }
  auto empty = read_summary_reply(R"({"extract":"","thumbnail":{"source":""},"content_urls":{"desktop":{"page":""}}})");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->extract, "") << "an empty text is a value, not none";
  EXPECT_EQ(empty->thumbnail->source, "");
  auto nothing = read_summary_reply("{}");
  ASSERT_TRUE(nothing.ok());
  EXPECT_FALSE(nothing->title || nothing->extract || nothing->thumbnail || nothing->content_urls);
}

}  // namespace
