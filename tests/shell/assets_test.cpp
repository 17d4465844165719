// The app origin's request rules over a small table of real Brotli streams.

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace {

// Compresses at quality 5 with the default window. The buffer gets the encoder's worst-case size
// plus spare bytes and is cut to the size the encoder writes back. A failure is recorded without
// stopping the test.
std::string brotli(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Owns compressed copies of `files` and a sorted table over them.
class Table {
 public:
  // Every compressed string is stored before any entry is built, because each entry points into
  // packed_ and growing that vector can move the bytes. std::map iterates in key order, so
  // entries_ come out sorted.
  explicit Table(const std::map<std::string, std::string>& files) {
    for (const auto& [key, bytes] : files) {
      keys_.push_back(key);
      packed_.push_back(brotli(bytes));
    }
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      entries_.push_back({keys_[i], reinterpret_cast<const unsigned char*>(packed_[i].data()), packed_[i].size()});
    }
  }
  // The returned table points into this object's strings, so it is valid only while the Table
  // lives.
  shell::AssetTable table() const { return shell::AssetTable{entries_}; }

 private:
  std::vector<std::string> keys_;
  std::vector<std::string> packed_;
  std::vector<shell::AssetEntry> entries_;
};

// Builds a script of a few hundred kilobytes with varied numbers, so the largest asset is a long
// stream.
std::string big_script() {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "console.log(" + std::to_string(i * 7919 % 10007) + ");\n";
  return text;
}

// The keys include a space, a multibyte character and U+FFFD itself. They also include an
// extension-less file whose bytes begin with the PNG signature, which the serving test expects to
// be typed from its content.
const std::map<std::string, std::string> kFiles = {
    {"/index.html", "<!doctype html><title>doc</title>"},
    {"/assets/index-C5Pu.js", big_script()},
    {"/assets/index-BX7t.css", "body{color:red}"},
    {"/kelvane-logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
    {"/about.html", "about"},
    {"/docs/index.html", "docs"},
    {"/a b.txt", "spaced"},
    {"/\xE2\x82\xAC", "euro"},
    {"/\xEF\xBF\xBD", "replacement"},
    {"/blob", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
};

// An empty path or "/" gives the document. A path without its own key tries ".html" and then
// "/index.html". One trailing slash is dropped, and escapes decode in either case. Decoded bytes
// that are invalid UTF-8, or a NUL, become U+FFFD, while a broken escape stays literal. Anything
// unresolved falls back to "/index.html".
TEST(AssetRequests, PathRulesAndFallbacks) {
  Table table(kFiles);
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},
      {"/assets/index-BX7t.css", "/assets/index-BX7t.css"},
      {"/assets/index-BX7t.css/", "/assets/index-BX7t.css"},  // one trailing "/" dropped
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/a%20b.txt", "/a b.txt"},
      {"/%E2%82%AC", "/\xE2\x82\xAC"},
      {"/%e2%82%ac", "/\xE2\x82\xAC"},  // lower-case hex digits
      {"/%FF", "/\xEF\xBF\xBD"},        // invalid UTF-8 becomes U+FFFD
      {"/%00", "/\xEF\xBF\xBD"},        // so does a NUL: the path is never cut short
      {"/about%00x", "/index.html"},
      {"/no/such/page", "/index.html"},
      {"/assets/missing.js", "/index.html"},
      {"//index.html", "/index.html"},  // two slashes: no key, then the document
      {"/%zz", "/index.html"},          // a broken escape stays literal text
      {"/kelvane-logo.svg//", "/index.html"},
  };
  for (const Case& c : cases) {
    const shell::AssetEntry* entry = shell::resolve_asset(table.table(), c.path);
    ASSERT_NE(entry, nullptr) << c.path;
    EXPECT_EQ(entry->key, c.key) << c.path;
  }
}

// Each served body must equal the uncompressed text, so this test checks the Brotli round trip as
// well as the type.
TEST(AssetRequests, ServesDecompressedBytesWithTheirTypes) {
  Table table(kFiles);
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/", "text/html"},
      {"/assets/index-C5Pu.js", "text/javascript"},
      {"/assets/index-BX7t.css", "text/css"},
      {"/kelvane-logo.svg", "image/svg+xml"},
      {"/blob", "image/png"},  // no extension: from the bytes
  };
  for (const Case& c : cases) {
    auto served = shell::serve_asset(table.table(), c.path);
    ASSERT_TRUE(served) << c.path << ": " << served.error();
    EXPECT_EQ(served->content_type, c.type) << c.path;
    const shell::AssetEntry* entry = shell::resolve_asset(table.table(), c.path);
    EXPECT_EQ(served->bytes, kFiles.at(std::string(entry->key))) << c.path;
  }
}

// Without /index.html the fallback has nothing to return. Resolution then gives null and serving
// reports "asset not found", while a key that is present still serves.
TEST(AssetRequests, MissingDocumentAndBrokenStreams) {
  Table without_document(std::map<std::string, std::string>{{"/app.js", "x"}});
  EXPECT_EQ(shell::resolve_asset(without_document.table(), "/nothing"), nullptr);
  auto missing = shell::serve_asset(without_document.table(), "/nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "asset not found");
  EXPECT_TRUE(shell::serve_asset(without_document.table(), "/app.js"));

  // Bytes that form no Brotli stream fail with an error naming the entry's key.
  const unsigned char garbage[] = {0xff, 0xfe, 0x01, 0x02, 0x03};
  shell::AssetEntry broken{"/index.html", garbage, sizeof garbage};
  auto bytes = shell::decompress_asset(broken);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "invalid compressed asset /index.html");

  std::string packed = brotli("truncated stream of a document");
  // Dropping the last three bytes cuts the stream short, and decompression must fail rather than
  // return partial text.
  shell::AssetEntry truncated{"/t.html", reinterpret_cast<const unsigned char*>(packed.data()), packed.size() - 3};
  EXPECT_FALSE(shell::decompress_asset(truncated));
}

}  // namespace
