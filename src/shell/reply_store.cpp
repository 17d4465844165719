// Big replies: packed for reading in slices, and kept until the page fetches
// them from the app scheme.

#include <sys/random.h>
#include <lz4.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <future>
#include <optional>
#include <unordered_map>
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

// The groups of whole elements of a list envelope {"ok":[a,b,c]}, each of
// about kPackedBlockText, without the commas between groups; empty when the
// envelope is not a list with elements (or does not balance).
std::vector<std::string_view> list_groups(std::string_view envelope) {
  constexpr std::string_view kHead = "{\"ok\":[";
  constexpr std::string_view kTail = "]}";
  if (envelope.size() <= kHead.size() + kTail.size() || !envelope.starts_with(kHead) || !envelope.ends_with(kTail)) {
    return {};
  }
  const std::string_view items = envelope.substr(kHead.size(), envelope.size() - kHead.size() - kTail.size());
  std::vector<std::string_view> groups;
  std::size_t start = 0;
  for (std::size_t at = 0;; ++at) {
    at = value_end(items, at);
    if (at == items.size()) break;
    if (at == std::string_view::npos || items[at] != ',') return {};
    if (at - start >= kPackedBlockText) {
      groups.push_back(items.substr(start, at - start));
      start = at + 1;
    }
  }
  groups.push_back(items.substr(start));
  return groups;
}

// The members of the object whose text starts at `at` ({"k":v,...} with no
// space between tokens, as our writer lays it out): each key with its quotes
// and each value as they stand. Returns where the object ends (one past its
// closing brace), or npos when the text there is not such an object.
std::size_t split_object(std::string_view text, std::size_t at, std::vector<std::string_view>& keys,
                         std::vector<std::string_view>& values) {
  keys.clear();
  values.clear();
  const std::size_t size = text.size();
  if (at >= size || text[at] != '{') return std::string_view::npos;
  if (++at < size && text[at] == '}') return at + 1;
  for (;;) {
    if (at >= size || text[at] != '"') return std::string_view::npos;
    const std::size_t key_end = string_end(text, at);
    if (key_end == std::string_view::npos || key_end + 1 >= size || text[key_end + 1] != ':') {
      return std::string_view::npos;
    }
    keys.push_back(text.substr(at, key_end + 1 - at));
    const std::size_t value = key_end + 2;
    at = value_end(text, value);
    if (at == std::string_view::npos || at >= size || at == value) return std::string_view::npos;
    values.push_back(text.substr(value, at - value));
    if (text[at] == '}') return at + 1;
    if (text[at] != ',') return std::string_view::npos;
    ++at;
  }
}

// Whether the page can set `key` (a key with its quotes) as a plain property:
// a name of letters, digits and underscores, and not one that means something
// else when set ("__proto__").
bool plain_key(std::string_view key) {
  if (key.size() < 3 || key == "\"__proto__\"") return false;
  const std::string_view name = key.substr(1, key.size() - 2);
  if (name[0] >= '0' && name[0] <= '9') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The keys of a list's first element when it is an object of plain keys:
// the list may then travel as rows of values (see pack_reply). Else empty.
std::vector<std::string_view> row_keys(std::string_view first_group) {
  std::vector<std::string_view> keys;
  std::vector<std::string_view> values;
  if (split_object(first_group, 0, keys, values) == std::string_view::npos ||
      !std::all_of(keys.begin(), keys.end(), plain_key)) {
    keys.clear();
  }
  return keys;
}

std::size_t utf8_sequence(std::string_view text, std::size_t at);

// The length in UTF-16 units of `text` when it is well-formed UTF-8 (what the
// page's decoder makes of it), else npos.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++units;
      ++at;
      continue;
    }
    const std::size_t length = utf8_sequence(text, at);
    if (length == 0) return std::string_view::npos;
    units += length == 4 ? 2 : 1;
    at += length;
  }
  return units;
}

// Whether `value` is a JSON integer that a double holds exactly (at most 15
// digits), which the page can read digit by digit.
bool small_integer(std::string_view value) {
  const std::size_t sign = value.starts_with('-') ? 1 : 0;
  const std::size_t digits = value.size() - sign;
  if (digits == 0 || digits > 15 || (digits > 1 && value[sign] == '0')) return false;
  return std::all_of(value.begin() + static_cast<std::ptrdiff_t>(sign), value.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// A run of rows in the parts the page reads them from (see pack_reply):
// buffers kept between blocks.
struct Rows {
  std::string codes;
  std::string ascii;
  std::string kept;
  std::string unicode;
  // The strings sent as characters in this run, each with its place among them:
  // a string met again is sent as that place.
  std::unordered_map<std::string_view, std::size_t> strings;

  void clear() {
    codes.clear();
    ascii.clear();
    kept.clear();
    unicode.clear();
    strings.clear();
  }

  void add(std::string_view value) {
    if (value == "null" || value == "true" || value == "false") {
      codes.push_back(value[0] == 'n' ? 'z' : value[0]);
      return;
    }
    if (small_integer(value)) {
      code('n', value.size());
      ascii.append(value);
      return;
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      if (const auto met = strings.find(value); met != strings.end()) {
        code('r', met->second);
        return;
      }
      const std::string_view characters = value.substr(1, value.size() - 2);
      // Escapes and control characters are JSON's to read.
      const bool plain = std::none_of(characters.begin(), characters.end(), [](char c) {
        return c == '\\' || c == '"' || static_cast<unsigned char>(c) < 0x20;
      });
      const bool only_ascii = std::none_of(characters.begin(), characters.end(),
                                           [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
      if (plain && only_ascii) {
        code('a', characters.size());
        ascii.append(characters);
        strings.emplace(value, strings.size());
        return;
      }
      const std::size_t units = plain ? utf16_length(characters) : std::string_view::npos;
      if (units != std::string_view::npos) {
        code('u', units);
        unicode.append(characters);
        strings.emplace(value, strings.size());
        return;
      }
    }
    codes.push_back('k');
    if (!kept.empty()) kept.push_back(',');
    kept.append(value);
  }

  // The first text of the run (all but the 'u' strings' characters), into `text`.
  void join(std::string& text) const {
    text.clear();
    text.append(codes).append(1, '\n').append(ascii).append(1, '\n').append(kept);
  }

 private:
  void code(char kind, std::size_t length) {
    codes.push_back(kind);
    codes.append(std::to_string(length));
  }
};

// Adds the values of a group of objects that all have `keys`, object after
// object and in key order. False when one of them does not.
bool append_rows(Rows& rows, std::string_view group, const std::vector<std::string_view>& keys,
                 std::vector<std::string_view>& own_keys, std::vector<std::string_view>& values) {
  for (std::size_t at = 0;;) {
    const std::size_t end = split_object(group, at, own_keys, values);
    if (end == std::string_view::npos || own_keys != keys) return false;
    for (std::string_view value : values) rows.add(value);
    if (end == group.size()) return true;
    if (group[end] != ',') return false;
    at = end + 1;
  }
}

// The length of the well-formed UTF-8 sequence at `at`, or 0 when the bytes
// there are not one (then a decoder replaces them, and so must the page's).
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const auto in = [](unsigned value, unsigned low, unsigned high) { return value >= low && value <= high; };
  const unsigned lead = byte(at);
  const unsigned second = byte(at + 1);
  if (in(lead, 0xC2, 0xDF)) return in(second, 0x80, 0xBF) ? 2 : 0;
  if (in(lead, 0xE0, 0xEF)) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return in(second, low, high) && in(byte(at + 2), 0x80, 0xBF) ? 3 : 0;
  }
  if (in(lead, 0xF0, 0xF4)) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return in(second, low, high) && in(byte(at + 2), 0x80, 0xBF) && in(byte(at + 3), 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

void append_escape(std::string& out, unsigned unit) {
  static constexpr char hex[] = "0123456789abcdef";
  const char escape[6] = {'\\', 'u', hex[(unit >> 12) & 0xF], hex[(unit >> 8) & 0xF], hex[(unit >> 4) & 0xF],
                          hex[unit & 0xF]};
  out.append(escape, sizeof escape);
}

// Appends `text` (a piece of a JSON text, where characters beyond ASCII only
// stand inside strings) with each such character written as its \u escape.
// The page's decoder then takes an all-ASCII text, which the web engine keeps
// one byte a character and decodes and parses several times faster. Bytes that
// are not well-formed UTF-8 are kept as they are: each one ends where the next
// well-formed sequence or ASCII byte begins, as before, so the page's decoder
// replaces them just as it would have.
void append_ascii(std::string& out, std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t plain = at;
    while (plain < text.size() && static_cast<unsigned char>(text[plain]) < 0x80) ++plain;
    out.append(text.substr(at, plain - at));
    at = plain;
    if (at == text.size()) break;
    const std::size_t length = utf8_sequence(text, at);
    if (length == 0) {
      out.push_back(text[at++]);
      continue;
    }
    char32_t code = static_cast<unsigned char>(text[at]) & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    if (code >= 0x10000) {
      append_escape(out, 0xD800 + ((code - 0x10000) >> 10));
      append_escape(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      append_escape(out, code);
    }
    at += length;
  }
}

void append_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The body's head: its kind, then how many blocks follow, so that the page
// can tell a body cut at a block's end, or with a block too many, from a whole one.
std::string body_head(char kind, std::size_t blocks) {
  if (blocks > UINT32_MAX) throw std::runtime_error("a reply has too many blocks");
  std::string head(1, kind);
  append_u32(head, static_cast<std::uint32_t>(blocks));
  return head;
}

// Appends one block of `text` as it stands: its packed and text sizes, then
// the text as an LZ4 block. `packed` is a buffer kept between blocks.
void append_block_of(std::string& out, std::string_view text, std::vector<char>& packed) {
  if (text.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) throw std::runtime_error("a reply block is too big");
  packed.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(text.size()))));
  const int size = LZ4_compress_default(text.data(), packed.data(), static_cast<int>(text.size()),
                                        static_cast<int>(packed.size()));
  if (size <= 0 && !text.empty()) throw std::runtime_error("cannot compress a reply");
  append_u32(out, static_cast<std::uint32_t>(size));
  append_u32(out, static_cast<std::uint32_t>(text.size()));
  out.append(packed.data(), static_cast<std::size_t>(size));
}

// Appends one block for `piece`, made ASCII. `text` is a buffer kept between
// blocks too.
void append_block(std::string& out, std::string_view piece, std::string& text, std::vector<char>& packed) {
  text.clear();
  append_ascii(text, piece);
  append_block_of(out, text, packed);
}

// Packs `count` pieces in up to four runs side by side (blocks are
// independent): a big reply takes about a quarter of the time one thread
// would. `pack(first, end, out)` appends the blocks of a run of pieces, or
// returns false; so does this, when any run did.
template <typename Pack>
bool pack_in_runs(std::string& body, std::size_t count, bool big, const Pack& pack) {
  const std::size_t runs = big ? std::min<std::size_t>(4, count) : 1;
  const std::size_t per_run = (count + runs - 1) / runs;
  const auto run = [&pack](std::size_t first, std::size_t end) {
    std::string out;
    return pack(first, end, out) ? std::optional<std::string>(std::move(out)) : std::nullopt;
  };
  std::vector<std::future<std::optional<std::string>>> packing;
  for (std::size_t i = 1; i < runs; ++i) {
    const std::size_t first = std::min(count, i * per_run);
    packing.push_back(std::async(std::launch::async, run, first, std::min(count, first + per_run)));
  }
  std::optional<std::string> first_run = run(0, std::min(count, per_run));
  bool packed = first_run.has_value();
  if (packed) body += *first_run;
  for (auto& other : packing) {
    std::optional<std::string> out = other.get();
    packed = packed && out.has_value();
    if (packed) body += *out;
  }
  return packed;
}

}  // namespace

// This runs over every byte of a list reply, most of them inside strings, so
// it jumps from quote to quote: one is escaped when an odd run of backslashes
// stands before it.
std::size_t string_end(std::string_view text, std::size_t quote) {
  const char* const data = text.data();
  std::size_t from = quote + 1;
  for (;;) {
    const void* found = std::memchr(data + from, '"', text.size() - from);
    if (found == nullptr) return std::string_view::npos;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    std::size_t backslashes = 0;
    while (at - backslashes > quote + 1 && data[at - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return at;
    from = at + 1;
  }
}

std::size_t value_end(std::string_view text, std::size_t at) {
  int depth = 0;
  for (; at < text.size(); ++at) {
    switch (text[at]) {
      case '"':
        at = string_end(text, at);
        if (at == std::string_view::npos) return at;
        break;
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        if (depth == 0) return at;
        --depth;
        break;
      case ',':
        if (depth == 0) return at;
        break;
      default:
        break;
    }
  }
  return depth == 0 ? text.size() : std::string_view::npos;
}

std::string pack_reply(std::string_view envelope) {
  const bool big = envelope.size() >= (1u << 20);
  std::vector<std::string_view> pieces = list_groups(envelope);
  if (!pieces.empty()) {
    // Rows of values when every element is an object with the same keys:
    // less text, and the page takes most values as pieces of a block's text
    // or reads them digit by digit, far faster than it parses JSON.
    const std::vector<std::string_view> keys = row_keys(pieces.front());
    if (!keys.empty()) {
      // The keys, then two texts for each group.
      std::string body = body_head('S', 1 + 2 * pieces.size());
      std::string key_list;
      for (std::string_view key : keys) key_list.append(key_list.empty() ? "" : ",").append(key);
      std::string text;
      std::vector<char> packed;
      append_block(body, key_list, text, packed);
      const bool shaped = pack_in_runs(body, pieces.size(), big, [&](std::size_t first, std::size_t end, std::string& out) {
        Rows rows;
        std::string joined;
        std::string text;
        std::vector<char> packed;
        std::vector<std::string_view> own_keys;
        std::vector<std::string_view> values;
        for (std::size_t i = first; i < end; ++i) {
          rows.clear();
          if (!append_rows(rows, pieces[i], keys, own_keys, values)) return false;
          rows.join(joined);
          append_block(out, joined, text, packed);
          append_block_of(out, rows.unicode, packed);
        }
        return true;
      });
      if (shaped) return body;
    }
  }
  const char kind = pieces.empty() ? 'W' : 'L';
  if (pieces.empty()) {
    // Cut between characters, so each block's text escapes whole ones.
    for (std::size_t at = 0; at < envelope.size();) {
      std::size_t end = std::min(envelope.size(), at + kPackedBlockText);
      for (int back = 0; back < 3 && end < envelope.size() && end > at + 1 &&
                         (static_cast<unsigned char>(envelope[end]) & 0xC0) == 0x80;
           ++back) {
        --end;
      }
      pieces.push_back(envelope.substr(at, end - at));
      at = end;
    }
  }
  std::string body = body_head(kind, pieces.size());
  pack_in_runs(body, pieces.size(), big, [&](std::size_t first, std::size_t end, std::string& out) {
    std::string text;
    std::vector<char> packed;
    for (std::size_t i = first; i < end; ++i) append_block(out, pieces[i], text, packed);
    return true;
  });
  return body;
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
