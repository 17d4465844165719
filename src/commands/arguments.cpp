// Reading the argument object. nlohmann's reader is driven through its event
// interface so that a number keeps its written form: an integer argument must
// be written without fraction or exponent, which a parsed double cannot tell.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/commands.hpp"

namespace commands {

// One parsed JSON value, numbers kept as written where they are not integers.
struct ArgValue {
  // Signed and Unsigned come from the reader's integer events. Other holds any number reported as
  // floating point, with its text kept as written. as_integer treats such a number that has no
  // '.', 'e' or 'E' as an integer too large for 64 bits.
  enum class Kind { Null, Boolean, Signed, Unsigned, Other, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t signed_value = 0;
  std::uint64_t unsigned_value = 0;
  std::string text;  // a string's text, or the written form of another number
  std::vector<ArgValue> items;
  // Members are kept in written order with repeated keys included; find walks them from the back.
  std::vector<std::pair<std::string, ArgValue>> members;
};

// root stays empty when the text is blank or failed to parse. A non-empty parse_error makes every
// lookup fail, whatever key is asked for.
struct Arguments::Parsed {
  std::optional<ArgValue> root;
  std::string parse_error;  // set when the text is not valid JSON

  // Only an object root has keys, so payloads such as [1] or 5 make every key read as missing. The
  // returned pointer points into root and lives as long as this Parsed does.
  const ArgValue* find(std::string_view key) const {
    if (!root || root->kind != ArgValue::Kind::Object) return nullptr;
    // A repeated key: the last one holds, as in a parsed JSON object.
    for (auto it = root->members.rbegin(); it != root->members.rend(); ++it) {
      if (it->first == key) return &it->second;
    }
    return nullptr;
  }
};

namespace {

using Json = nlohmann::json;

// Arguments are a flat object with at most a list inside; anything nested far
// deeper is refused rather than built.
constexpr std::size_t max_depth = 64;

// Receives the reader's events in document order and builds the ArgValue tree in parsed.root.
// stack_ holds the open containers, innermost last, and each scalar or container event adds its
// value to the innermost one.
class TreeBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit TreeBuilder(Arguments::Parsed& parsed) : parsed_(parsed) {}

  bool null() override { return add(ArgValue{}); }
  bool boolean(bool value) override {
    ArgValue v{ArgValue::Kind::Boolean};
    v.boolean = value;
    return add(std::move(v));
  }
  bool number_integer(number_integer_t value) override {
    ArgValue v{ArgValue::Kind::Signed};
    v.signed_value = value;
    return add(std::move(v));
  }
  bool number_unsigned(number_unsigned_t value) override {
    ArgValue v{ArgValue::Kind::Unsigned};
    v.unsigned_value = value;
    return add(std::move(v));
  }
  // The parsed double is discarded and only the written text is kept. For example 1.0 becomes
  // Other with text "1.0", which as_integer later rejects as written with a fraction.
  bool number_float(number_float_t, const string_t& written) override {
    ArgValue v{ArgValue::Kind::Other};
    v.text = written;
    return add(std::move(v));
  }
  bool string(string_t& value) override {
    ArgValue v{ArgValue::Kind::String};
    v.text = std::move(value);
    return add(std::move(v));
  }
  bool binary(binary_t&) override { return add(ArgValue{}); }  // never produced by JSON text
  bool start_object(std::size_t) override { return open(ArgValue::Kind::Object); }
  // The key is held until the value event that follows it; add() moves it into that member's pair.
  bool key(string_t& value) override {
    pending_key_ = std::move(value);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(ArgValue::Kind::Array); }
  bool end_array() override { return close(); }
  // Returning false stops the parse, so sax_parse returns false and the constructor discards the
  // partly built root.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    parsed_.parse_error = error.what();
    return false;
  }

 private:
  // A value goes to one of three places: the root when no container is open, the end of an open
  // array, or an open object under the pending key. last_ is left pointing at the new value so
  // that open() can push it.
  bool add(ArgValue value) {
    if (stack_.empty()) {
      parsed_.root = std::move(value);
      last_ = &*parsed_.root;
    } else if (stack_.back()->kind == ArgValue::Kind::Array) {
      stack_.back()->items.push_back(std::move(value));
      last_ = &stack_.back()->items.back();
    } else {
      stack_.back()->members.emplace_back(std::move(pending_key_), std::move(value));
      last_ = &stack_.back()->members.back().second;
    }
    return true;
  }
  // A container's parent never grows while the container is open, so the
  // pointers on the stack stay valid.
  bool open(ArgValue::Kind kind) {
    // The stack counts open containers, so with 64 already open the 65th start is refused. Arrays
    // nested 64 deep still parse, while 65 deep fail with this error text.
    if (stack_.size() >= max_depth) {
      parsed_.parse_error = "nested more than 64 levels deep";
      return false;
    }
    // The container is added to its parent first and then pushed, so the values that follow are
    // placed inside it.
    add(ArgValue{kind});
    stack_.push_back(last_);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Arguments::Parsed& parsed_;
  std::vector<ArgValue*> stack_;
  ArgValue* last_ = nullptr;
  std::string pending_key_;
};

// Used inside rejection reasons. Strings, arrays and objects are named only by their kind, while
// booleans and numbers carry their value. The return after the switch covers a kind value the
// switch does not list.
std::string describe(const ArgValue& value) {
  switch (value.kind) {
    case ArgValue::Kind::Null: return "null";
    case ArgValue::Kind::Boolean: return value.boolean ? "the boolean true" : "the boolean false";
    case ArgValue::Kind::Signed: return "the integer " + std::to_string(value.signed_value);
    case ArgValue::Kind::Unsigned: return "the integer " + std::to_string(value.unsigned_value);
    case ArgValue::Kind::Other: return "the number " + value.text;
    case ArgValue::Kind::String: return "a string";
    case ArgValue::Kind::Array: return "an array";
    case ArgValue::Kind::Object: return "an object";
  }
  return "a value";
}

// For example, key "id", command "get_album_by_id" and reason "missing required key" give "invalid
// argument `id` for command `get_album_by_id`: missing required key".
kmp::Error invalid(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid argument `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return kmp::make_error(std::move(text));
}

// The integer a value holds, or the reason it is not one.
std::optional<std::int64_t> as_integer(const ArgValue& value, std::string& reason) {
  // Unsigned values pass only up to the signed maximum: 9223372036854775807 is accepted and
  // 9223372036854775808 is refused. For Other, any '.', 'e' or 'E' in the written form makes it a
  // fraction or exponent; any other text is reported as out of range.
  switch (value.kind) {
    case ArgValue::Kind::Signed:
      return value.signed_value;
    case ArgValue::Kind::Unsigned:
      if (value.unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(value.unsigned_value);
      }
      reason = "the integer " + std::to_string(value.unsigned_value) + " is out of the signed 64-bit range";
      return std::nullopt;
    case ArgValue::Kind::Other:
      if (value.text.find_first_of(".eE") != std::string::npos) {
        reason = "expected a signed 64-bit integer, found the number " + value.text +
                 " written with a fraction or exponent";
      } else {
        reason = "the integer " + value.text + " is out of the signed 64-bit range";
      }
      return std::nullopt;
    default:
      reason = "expected a signed 64-bit integer, found " + describe(value);
      return std::nullopt;
  }
}

}  // namespace

// Empty or whitespace-only text skips parsing and leaves neither a root nor an error, so every key
// reads as missing. After a failed parse the error gets a fallback text if the reader set none,
// and the partial tree is dropped so that no read sees half a payload.
Arguments::Arguments(std::string_view args_json) {
  auto parsed = std::make_shared<Parsed>();
  if (args_json.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    TreeBuilder builder(*parsed);
    if (!Json::sax_parse(args_json.begin(), args_json.end(), &builder)) {
      if (parsed->parse_error.empty()) parsed->parse_error = "unreadable JSON";
      parsed->root.reset();
    }
  }
  parsed_ = std::move(parsed);
}

namespace {

// The value under `key`, or the error for a payload that is not JSON or a
// missing key (when the key is required).
kmp::Result<const ArgValue*> lookup(const Arguments::Parsed& parsed, std::string_view key, std::string_view command,
                                 bool required) {
  // The parse error is checked first, so invalid JSON fails even a key that is optional. A missing
  // key that is not required comes back as a successful null pointer.
  if (!parsed.parse_error.empty()) {
    return invalid(key, command, "the arguments are not valid JSON: " + parsed.parse_error);
  }
  const ArgValue* value = parsed.find(key);
  if (!value && required) return invalid(key, command, "missing required key");
  return value;
}

}  // namespace

// The double dereference needs no null check, because a required lookup never succeeds with a null
// pointer.
kmp::Result<std::int64_t> Arguments::integer(std::string_view key, std::string_view command) const {
  auto value = lookup(*parsed_, key, command, true);
  if (!value) return kmp::Error{value.error()};
  std::string reason;
  if (auto number = as_integer(**value, reason)) return *number;
  return invalid(key, command, reason);
}

kmp::Result<std::optional<std::int64_t>> Arguments::optional_integer(std::string_view key,
                                                                     std::string_view command) const {
  auto value = lookup(*parsed_, key, command, false);
  if (!value) return kmp::Error{value.error()};
  // A missing key and an explicit null both give an empty optional. For example {"artistId":null}
  // reads as none, while {"artistId":"3"} is rejected with "expected a signed 64-bit integer,
  // found a string".
  if (*value == nullptr || (*value)->kind == ArgValue::Kind::Null) return std::optional<std::int64_t>{};
  std::string reason;
  if (auto number = as_integer(**value, reason)) return std::optional<std::int64_t>{*number};
  return invalid(key, command, reason);
}

kmp::Result<std::string> Arguments::text(std::string_view key, std::string_view command) const {
  auto value = lookup(*parsed_, key, command, true);
  if (!value) return kmp::Error{value.error()};
  if ((*value)->kind != ArgValue::Kind::String) {
    return invalid(key, command, "expected a string, found " + describe(**value));
  }
  return (*value)->text;
}

kmp::Result<bool> Arguments::boolean(std::string_view key, std::string_view command) const {
  auto value = lookup(*parsed_, key, command, true);
  if (!value) return kmp::Error{value.error()};
  if ((*value)->kind != ArgValue::Kind::Boolean) {
    return invalid(key, command, "expected a boolean, found " + describe(**value));
  }
  return (*value)->boolean;
}

// Stops at the first bad element and names its index. For example [1, 2.5] fails with "element 1:
// expected a signed 64-bit integer, found the number 2.5 written with a fraction or exponent".
kmp::Result<std::vector<std::int64_t>> Arguments::integer_list(std::string_view key,
                                                               std::string_view command) const {
  auto value = lookup(*parsed_, key, command, true);
  if (!value) return kmp::Error{value.error()};
  if ((*value)->kind != ArgValue::Kind::Array) {
    return invalid(key, command, "expected an array of signed 64-bit integers, found " + describe(**value));
  }
  std::vector<std::int64_t> list;
  list.reserve((*value)->items.size());
  for (std::size_t i = 0; i < (*value)->items.size(); ++i) {
    std::string reason;
    auto number = as_integer((*value)->items[i], reason);
    if (!number) return invalid(key, command, "element " + std::to_string(i) + ": " + reason);
    list.push_back(*number);
  }
  return list;
}

// Parses the whole text again on each call, so a task that reads two keys parses the text twice.
kmp::Result<std::int64_t> read_integer_arg(std::string_view args_json, std::string_view key,
                                           std::string_view command) {
  return Arguments(args_json).integer(key, command);
}

kmp::Result<bool> read_boolean_arg(std::string_view args_json, std::string_view key, std::string_view command) {
  return Arguments(args_json).boolean(key, command);
}

// A non-null state is passed through unchanged.
kmp::Result<const AppState*> read_state_arg(const AppState* state, std::string_view command) {
  if (state != nullptr) return state;
  std::string text = "application state `state` is not available for command `";
  text += command;
  text += '`';
  return kmp::make_error(std::move(text));
}

}  // namespace commands
