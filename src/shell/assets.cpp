// The app origin's request rules over the embedded page table.

#include <brotli/decode.h>
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <utility>

#include "shell/shell.hpp"
#include "support/glib/glib.hpp"

namespace shell {

namespace {

// The value of one hex digit in either case, or -1 for any other character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A % followed by two hex digits becomes that byte, so "a%20b" gives "a b". A % without two hex
// digits after it, as in "%zz", is copied as it stands.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The text after the last dot of the last slash-separated part, or empty when that part has no
// dot: "/img/a.tar.gz" gives "gz".
std::string_view extension_of(std::string_view key) {
  auto slash = key.rfind('/');
  auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

}  // namespace

// Binary search, so entries must be sorted by key in ascending order, or keys are missed.
const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const AssetEntry& entry, std::string_view k) { return entry.key < k; });
  return it != entries.end() && it->key == key ? &*it : nullptr;
}

std::string decode_request_path(std::string_view raw_path) {
  // One trailing slash is dropped before decoding. The decoded bytes are then made valid UTF-8, so
  // a key to look up is always valid text.
  if (!raw_path.empty() && raw_path.back() == '/') raw_path.remove_suffix(1);
  return kmp::glib::make_valid_utf8(percent_decode(raw_path));
}

const AssetEntry* resolve_asset(const AssetTable& table, std::string_view raw_path) {
  std::string path = decode_request_path(raw_path);
  // An empty path serves the index page. One leading slash is removed because each candidate below
  // adds its own.
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // For "/albums/" the keys tried are "/albums", "/albums.html", "/albums/index.html", then
  // "/index.html". The last one makes any unmatched path fall back to the index page, so nullptr
  // comes only from a table without it.
  const std::array<std::string, 4> candidates = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                                 std::string("/index.html")};
  for (const auto& key : candidates) {
    if (const AssetEntry* entry = table.find(key)) return entry;
  }
  return nullptr;
}

kmp::Result<std::string> decompress_asset(const AssetEntry& entry) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return kmp::make_error("out of memory");
  std::string out;
  const std::uint8_t* next_in = entry.data;
  std::size_t available_in = entry.size;
  // Starts as NEEDS_MORE_OUTPUT so the loop runs at least once, even for empty input.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buffer.data();
    std::size_t available_out = buffer.size();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // Keeps what this round produced (the buffer size minus the space left) before the next round
    // reuses the buffer.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // A truncated stream, a decoding error, or input left unread after the end is rejected. The
  // decoder is already freed on each of these paths.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
    return kmp::make_error("invalid compressed asset " + std::string(entry.key));
  }
  return out;
}

std::string content_type_for(std::string_view key, std::string_view bytes) {
  static constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
      {"html", "text/html"},        {"htm", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},           {"svg", "image/svg+xml"},
      {"json", "application/json"}, {"png", "image/png"},          {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},          {"webp", "image/webp"},
      {"ico", "image/x-icon"},      {"woff", "font/woff"},         {"woff2", "font/woff2"},
      {"txt", "text/plain"},        {"wasm", "application/wasm"}, {"map", "application/json"},
  };
  // The table is matched without regard to ASCII case: "LOGO.PNG" gives image/png.
  std::string extension(extension_of(key));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(static_cast<char>(c))); });
  for (const auto& [ext, type] : kByExtension) {
    if (extension == ext) return std::string(type);
  }
  gboolean uncertain = FALSE;
  // Without a known extension, the type is guessed from the bytes alone, with no file name passed.
  // When GIO gives no MIME type, application/octet-stream is used.
  kmp::glib::CharPtr guessed(g_content_type_guess(nullptr, reinterpret_cast<const guchar*>(bytes.data()),
                                                  bytes.size(), &uncertain));
  kmp::glib::CharPtr mime(guessed ? g_content_type_get_mime_type(guessed.get()) : nullptr);
  return mime ? std::string(mime.get()) : std::string("application/octet-stream");
}

kmp::Result<ServedFile> serve_asset(const AssetTable& table, std::string_view raw_path) {
  const AssetEntry* entry = resolve_asset(table, raw_path);
  if (entry == nullptr) return kmp::make_error("asset not found");
  auto bytes = decompress_asset(*entry);
  // Resolution, decompression and typing run in that order, and the first failure is returned as
  // the error.
  if (!bytes) return kmp::make_error(bytes.error());
  std::string type = content_type_for(entry->key, *bytes);
  return ServedFile{std::move(*bytes), std::move(type)};
}

}  // namespace shell
