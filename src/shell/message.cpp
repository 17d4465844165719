// The bridge's message and reply texts.

#include <nlohmann/json.hpp>

#include "shell/internal.hpp"

namespace shell {

namespace {

using nlohmann::json;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One past the JSON value at `pos` of text already known to be valid.
std::size_t skip_value(std::string_view text, std::size_t pos) {
  if (text[pos] == '"') return detail::string_end(text, pos) + 1;
  std::size_t end = detail::value_end(text, pos);
  while (end > pos && is_space(text[end - 1])) --end;
  return end;
}

}  // namespace

std::string reply_envelope(Reply reply) {
  if (reply.ok) {
    // A list reply runs to megabytes: it becomes the envelope where it lies,
    // usually within its own room. A copy would cost fresh pages, and faulting
    // in 17 MB of them takes tens of milliseconds.
    constexpr std::string_view kOpen = "{\"ok\":";
    std::string envelope = std::move(reply.text);
    envelope.reserve(kOpen.size() + envelope.size() + 1);
    envelope.insert(0, kOpen);
    envelope.push_back('}');
    return envelope;
  }
  return "{\"err\":" + json(reply.text).dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}

namespace detail {

kmp::Result<Message> split_message(std::string_view text) {
  if (!json::accept(text)) return kmp::make_error("invalid message: not JSON");
  std::size_t pos = 0;
  auto skip_spaces = [&] {
    while (pos < text.size() && is_space(text[pos])) ++pos;
  };
  skip_spaces();
  if (pos >= text.size() || text[pos] != '{') return kmp::make_error("invalid message: expected an object");
  ++pos;
  std::optional<std::string> cmd;
  std::string args = "{}";
  for (;;) {
    skip_spaces();
    if (text[pos] == '}') break;
    if (text[pos] == ',') {
      ++pos;
      continue;
    }
    std::size_t key_end = skip_value(text, pos);
    std::string key = json::parse(text.substr(pos, key_end - pos)).get<std::string>();
    pos = key_end;
    skip_spaces();
    ++pos;  // ':'
    skip_spaces();
    std::size_t value_end = skip_value(text, pos);
    std::string_view value = text.substr(pos, value_end - pos);
    pos = value_end;
    if (key == "cmd") {
      json parsed = json::parse(value);
      cmd = parsed.is_string() ? std::optional(parsed.get<std::string>()) : std::nullopt;
    } else if (key == "args") {
      args = value == "null" ? std::string("{}") : std::string(value);
    }
  }
  if (!cmd) return kmp::make_error("invalid message: missing command name");
  return Message{std::move(*cmd), std::move(args)};
}

}  // namespace detail
}  // namespace shell
