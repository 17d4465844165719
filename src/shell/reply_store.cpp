// Big replies: laid out for reading in slices, and kept until the page
// fetches them from the app scheme.

#include <sys/random.h>

#include <array>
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
std::size_t string_end(std::string_view text, std::size_t quote) {
  std::size_t at = quote + 1;
  for (;;) {
    at = text.find_first_of("\"\\", at);
    if (at == std::string_view::npos || text[at] == '"') return at;
    at += 2;  // an escape and the character it escapes
  }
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
