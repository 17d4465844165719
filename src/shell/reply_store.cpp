// Big replies: laid out for reading in slices, and kept until the page
// fetches them from the app scheme.

#include <sys/random.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <future>
#include <vector>
#include <stdexcept>

#include "shell/internal.hpp"

namespace shell::detail {

namespace {

// An id nobody can guess: the page learns it only from its own reply.
std::string fresh_id() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) throw std::runtime_error("no random bytes for a reply id");
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char byte : bytes) {
    id.push_back(hex[byte >> 4]);
    id.push_back(hex[byte & 0x0F]);
  }
  return id;
}

// Where the string that opens at `quote` ends (its closing quote), or npos.
// A plain loop: this runs over every byte of a list reply.
std::size_t string_end(std::string_view text, std::size_t quote) {
  const std::size_t size = text.size();
  for (std::size_t at = quote + 1; at < size; ++at) {
    const char c = text[at];
    if (c == '"') return at;
    if (c == '\\') ++at;  // an escape and the character it escapes
  }
  return std::string_view::npos;
}

// One part of a stream compressed on its own thread: every part but the last
// ends on a byte boundary without closing the stream (a sync flush), so the
// parts laid end to end are one raw deflate stream.
std::string deflate_part(std::string_view bytes, bool last) {
  z_stream stream{};
  // Level 1: the text is mostly repeated keys and folder names, and the time
  // spent here is added to the reply's.
  if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("cannot start compressing a reply");
  }
  std::string packed(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  const int status = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool done = last ? status == Z_STREAM_END : status == Z_OK && stream.avail_in == 0;
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  if (!done) throw std::runtime_error("cannot compress a reply");
  return packed;
}

}  // namespace

std::string frame_list_envelope(std::string envelope) {
  constexpr std::string_view kHead = "{\"ok\":[";
  constexpr std::string_view kTail = "]}";
  const std::string_view text(envelope);
  // A JSON text has line breaks only as whitespace between tokens (never
  // inside a string): one without any gets them only where we put them.
  if (text.size() <= kHead.size() + kTail.size() || !text.starts_with(kHead) || !text.ends_with(kTail) ||
      text.find('\n') != std::string_view::npos) {
    return envelope;
  }
  const std::string_view items = text.substr(kHead.size(), text.size() - kHead.size() - kTail.size());
  std::string framed;
  framed.reserve(text.size() + text.size() / 64 + 8);
  framed.append(kHead).push_back('\n');
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t at = 0; at < items.size(); ++at) {
    switch (items[at]) {
      case '"':
        at = string_end(items, at);
        if (at == std::string_view::npos) return envelope;
        break;
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        if (--depth < 0) return envelope;
        break;
      case ',':
        if (depth == 0) {
          framed.append(items.substr(start, at + 1 - start)).push_back('\n');
          start = at + 1;
        }
        break;
      default:
        break;
    }
  }
  if (depth != 0) return envelope;
  framed.append(items.substr(start)).push_back('\n');
  framed.append(kTail);
  return framed;
}

std::string deflate_raw(std::string_view bytes) {
  // Up to four parts of at least a megabyte, compressed side by side: a 17 MB
  // list takes about a quarter of the time one thread would.
  const std::size_t part_size = std::max<std::size_t>(1 << 20, (bytes.size() + 3) / 4);
  const std::size_t parts = std::max<std::size_t>(1, (bytes.size() + part_size - 1) / part_size);
  std::vector<std::future<std::string>> packing;
  for (std::size_t i = 1; i < parts; ++i) {
    std::string_view part = bytes.substr(i * part_size, part_size);
    packing.push_back(std::async(std::launch::async, [part, last = i + 1 == parts] { return deflate_part(part, last); }));
  }
  std::string packed = deflate_part(bytes.substr(0, part_size), parts == 1);
  for (auto& part : packing) packed += part.get();
  return packed;
}

std::string fetch_envelope(std::string_view id) { return "{\"fetch\":\"" + std::string(id) + "\"}"; }

void ReplyStore::page_changed() {
  ++page_;
  replies_.clear();
}

std::optional<std::string> ReplyStore::keep(std::uint64_t page, std::string bytes) {
  if (page != page_) return std::nullopt;
  std::string id = fresh_id();
  replies_.emplace(id, std::move(bytes));
  return id;
}

std::optional<std::string> ReplyStore::take(std::string_view id) {
  auto found = replies_.find(id);
  if (found == replies_.end()) return std::nullopt;
  std::string bytes = std::move(found->second);
  replies_.erase(found);
  return bytes;
}

ReplyStore& reply_store() {
  static ReplyStore store;
  return store;
}

}  // namespace shell::detail
