/*
 * Turns an album id taken from the cover address into picture bytes and a content type. load_cover
 * parses the id, reads the stored data URL through a connection it opens and closes itself,
 * Base64-decodes the part after the marker and picks the type from the leading bytes. An id that
 * is not a number, an unknown album or an album without a cover gives none rather than an error;
 * only database failures and malformed stored text are errors.
 */
#include <charconv>
#include <cstdint>

#include "commands/commands.hpp"
#include "db/db.hpp"
#include "support/base64/base64.hpp"

namespace commands {
namespace {

// Covers are stored as "data:<type>;base64,<data>"; the stored type is not
// trusted (the scanner writes image/jpeg for every picture), the bytes decide.
std::optional<std::string> decode_data_url(std::string_view url) {
  // The text must begin with "data:", and the data starts after the first ";base64," found
  // anywhere in it; the type written between them is ignored. For example
  // "data:image/jpeg;base64,AAAA" hands "AAAA" to the decoder, whose result becomes this
  // function's result.
  constexpr std::string_view scheme = "data:";
  constexpr std::string_view marker = ";base64,";
  if (url.substr(0, scheme.size()) != scheme) return std::nullopt;
  const std::size_t at = url.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  return kmp::base64::decode(url.substr(at + marker.size()));
}

bool starts_with(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

std::string sniff_mime_type(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (starts_with(bytes, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (starts_with(bytes, "GIF87a"sv) || starts_with(bytes, "GIF89a"sv)) return "image/gif";
  // The 12-byte minimum covers "RIFF", the four size bytes after it, and "WEBP" at offset 8; a
  // shorter buffer falls through to the next checks.
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv) return "image/webp";
  if (starts_with(bytes, "BM"sv)) return "image/bmp";
  return "application/octet-stream";
}

// from_chars accepts an optional leading minus but no plus sign or whitespace, and reports values
// outside 64 bits as an error. Checking stop against end refuses trailing text, so "42" gives 42
// while "+42", "42abc" and "" all give none.
std::optional<std::int64_t> parse_album_id(std::string_view text) {
  std::int64_t id = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, id);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return id;
}

}  // namespace

kmp::Result<std::optional<CoverImage>> load_cover(const AppState& state, std::string_view album_id_text) {
  const auto album_id = parse_album_id(album_id_text);
  if (!album_id) return std::optional<CoverImage>{};

  // The braces close the connection before decoding starts, so it is never held while a large
  // cover is decoded and sniffed.
  std::optional<std::string> data_url;
  {
    auto conn = db::open_connection(state.db_path);
    if (!conn) return kmp::Error{conn.error()};
    auto stored = db::get_album_cover(*conn, *album_id);
    if (!stored) return kmp::Error{stored.error()};
    data_url = std::move(*stored);
  }
  // A stored value of none means the album row has no cover, or there is no such album; both
  // answer with no picture.
  if (!data_url) return std::optional<CoverImage>{};

  auto bytes = decode_data_url(*data_url);
  if (!bytes) return kmp::make_error("Invalid cover data");
  CoverImage image;
  image.mime_type = sniff_mime_type(*bytes);
  image.bytes = std::move(*bytes);
  return std::optional<CoverImage>{std::move(image)};
}

}  // namespace commands
