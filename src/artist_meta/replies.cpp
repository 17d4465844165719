#include "artist_meta/replies.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <span>

namespace artist_meta {
namespace {

// A record shape: its fields in declared order, each with its kind. Lists hold
// records of one shape.
enum class Kind { Text, Unsigned, Record, List };
struct Shape;
struct Field {
  std::string_view name;
  Kind kind;
  const Shape* shape;  // Record and List only
};
struct Shape {
  std::span<const Field> fields;
};

// What a reading produces before it is turned into the typed records.
struct Value {
  enum class Type { None, Text, Unsigned, Record, List } type = Type::None;
  std::string text;
  std::uint64_t number = 0;
  std::vector<Value> items;  // a record's fields in declared order, or a list's elements
};

// SAX handler that checks every value against the expected shape as it arrives.
// Returning false from any event ends the parse as a failure.
class ShapeReader {
 public:
  ShapeReader(const Shape& root, Value& result) : root_(root), result_(result) {}

  bool null() {
    return scalar([](const Slot& slot) {
      if (!slot.optional) return false;
      slot.out->type = Value::Type::None;
      return true;
    });
  }
  bool boolean(bool) { return scalar([](const Slot&) { return false; }); }
  bool number_integer(std::int64_t) { return scalar([](const Slot&) { return false; }); }
  bool number_float(double, const std::string&) { return scalar([](const Slot&) { return false; }); }
  bool number_unsigned(std::uint64_t number) {
    return scalar([number](const Slot& slot) {
      if (slot.kind != Kind::Unsigned) return false;
      slot.out->type = Value::Type::Unsigned;
      slot.out->number = number;
      return true;
    });
  }
  bool string(std::string& text) {
    return scalar([&text](const Slot& slot) {
      if (slot.kind != Kind::Text) return false;
      slot.out->type = Value::Type::Text;
      slot.out->text = std::move(text);
      return true;
    });
  }
  bool binary(nlohmann::json::binary_t&) { return false; }

  bool start_object(std::size_t) {
    if (in_skipped()) return ++stack_.back().depth, true;
    const Slot slot = next_slot();
    if (slot.mode == Slot::Mode::Fail) return false;
    if (slot.mode == Slot::Mode::Skip) return push_skip(), true;
    if (slot.kind != Kind::Record) return false;
    open_record(slot);
    stack_.push_back(Frame{Frame::Type::Object, slot.shape, slot.out});
    return true;
  }

  bool start_array(std::size_t) {
    if (in_skipped()) return ++stack_.back().depth, true;
    const Slot slot = next_slot();
    if (slot.mode == Slot::Mode::Fail) return false;
    if (slot.mode == Slot::Mode::Skip) return push_skip(), true;
    if (slot.kind == Kind::Record) {
      open_record(slot);
      stack_.push_back(Frame{Frame::Type::Array, slot.shape, slot.out});
      return true;
    }
    if (slot.kind == Kind::List) {
      slot.out->type = Value::Type::List;
      stack_.push_back(Frame{Frame::Type::List, slot.shape, slot.out});
      return true;
    }
    return false;
  }

  bool key(std::string& name) {
    if (in_skipped()) return true;
    if (stack_.empty() || stack_.back().type != Frame::Type::Object) return false;
    Frame& frame = stack_.back();
    frame.pending = -1;
    const auto fields = frame.shape->fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != name) continue;
      const std::uint32_t bit = 1u << i;
      if (frame.seen & bit) return false;  // a field named twice, even after a null
      frame.seen |= bit;
      frame.pending = static_cast<int>(i);
      break;
    }
    frame.has_pending = true;
    return true;
  }

  bool end_object() {
    if (in_skipped()) return close_skipped(), true;
    if (stack_.empty() || stack_.back().type != Frame::Type::Object) return false;
    stack_.pop_back();
    value_done();
    return true;
  }

  bool end_array() {
    if (in_skipped()) return close_skipped(), true;
    if (stack_.empty()) return false;
    const Frame& frame = stack_.back();
    if (frame.type == Frame::Type::Array && frame.index != frame.shape->fields.size()) return false;
    if (frame.type != Frame::Type::Array && frame.type != Frame::Type::List) return false;
    stack_.pop_back();
    value_done();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool complete() const { return done_ && stack_.empty(); }

 private:
  struct Frame {
    enum class Type { Object, Array, List, Skip } type;
    const Shape* shape = nullptr;
    Value* out = nullptr;
    std::uint32_t seen = 0;    // Object: fields already given
    std::size_t index = 0;     // Array: next element's field
    int pending = -1;          // Object: field of the member being read, -1 to skip
    bool has_pending = false;  // Object: a key has been read
    std::size_t depth = 0;     // Skip: open containers
  };

  // Where the next value goes and what it must be.
  struct Slot {
    enum class Mode { Fail, Skip, Read } mode = Mode::Fail;
    Kind kind = Kind::Text;
    const Shape* shape = nullptr;
    bool optional = false;
    Value* out = nullptr;
  };

  bool in_skipped() const { return !stack_.empty() && stack_.back().type == Frame::Type::Skip; }

  static Slot field_slot(const Field& field, Value* out) {
    return Slot{Slot::Mode::Read, field.kind, field.shape, true, out};
  }

  // Called once per value; for a list it appends the element being started.
  Slot next_slot() {
    if (stack_.empty()) {
      if (done_) return {};
      return Slot{Slot::Mode::Read, Kind::Record, &root_, false, &result_};
    }
    Frame& frame = stack_.back();
    switch (frame.type) {
      case Frame::Type::Object:
        if (!frame.has_pending) return {};
        if (frame.pending < 0) return Slot{Slot::Mode::Skip};
        return field_slot(frame.shape->fields[frame.pending], &frame.out->items[frame.pending]);
      case Frame::Type::Array:
        if (frame.index >= frame.shape->fields.size()) return {};
        return field_slot(frame.shape->fields[frame.index], &frame.out->items[frame.index]);
      case Frame::Type::List:
        frame.out->items.emplace_back();
        return Slot{Slot::Mode::Read, Kind::Record, frame.shape, false, &frame.out->items.back()};
      case Frame::Type::Skip:
        return Slot{Slot::Mode::Skip};
    }
    return {};
  }

  template <typename Store>
  bool scalar(Store store) {
    if (in_skipped()) return true;
    const Slot slot = next_slot();
    if (slot.mode == Slot::Mode::Fail) return false;
    if (slot.mode == Slot::Mode::Read && !store(slot)) return false;
    value_done();
    return true;
  }

  static void open_record(const Slot& slot) {
    slot.out->type = Value::Type::Record;
    slot.out->items.assign(slot.shape->fields.size(), Value{});
  }

  void push_skip() {
    Frame frame{Frame::Type::Skip};
    frame.depth = 1;
    stack_.push_back(frame);
  }

  void close_skipped() {
    if (--stack_.back().depth > 0) return;
    stack_.pop_back();
    value_done();
  }

  // One whole value has been read into its place.
  void value_done() {
    if (stack_.empty()) {
      done_ = true;
      return;
    }
    Frame& frame = stack_.back();
    if (frame.type == Frame::Type::Object) frame.has_pending = false;
    if (frame.type == Frame::Type::Array) ++frame.index;
  }

  const Shape& root_;
  Value& result_;
  std::vector<Frame> stack_;
  bool done_ = false;
};

bool read_shape(std::string_view body, const Shape& shape, Value& out) {
  // The JSON library skips a leading byte-order mark silently; these replies
  // must not have one.
  if (body.starts_with("\xEF\xBB\xBF")) return false;
  // Its lexer also takes a NUL byte for the end of the input, so "{}\0junk"
  // would pass. A raw NUL is never valid anywhere in these bodies (not white
  // space, not allowed raw inside a string), so refusing it outright is exact.
  if (body.find('\0') != std::string_view::npos) return false;
  ShapeReader reader(shape, out);
  try {
    // An iterator range (never a C string): bytes after a NUL still count.
    const bool parsed =
        nlohmann::json::sax_parse(body.begin(), body.end(), &reader, nlohmann::json::input_format_t::json, true, false);
    return parsed && reader.complete();
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

// ---- shapes of the two replies ----

constexpr Field kSearchResultFields[] = {{"title", Kind::Text, nullptr}, {"pageid", Kind::Unsigned, nullptr}};
constexpr Shape kSearchResult{kSearchResultFields};
constexpr Field kSearchQueryFields[] = {{"search", Kind::List, &kSearchResult}};
constexpr Shape kSearchQuery{kSearchQueryFields};
constexpr Field kSearchResponseFields[] = {{"query", Kind::Record, &kSearchQuery}};
constexpr Shape kSearchResponse{kSearchResponseFields};

constexpr Field kThumbnailFields[] = {{"source", Kind::Text, nullptr}};
constexpr Shape kThumbnail{kThumbnailFields};
constexpr Field kPageUrlsFields[] = {{"page", Kind::Text, nullptr}};
constexpr Shape kPageUrls{kPageUrlsFields};
constexpr Field kContentUrlsFields[] = {{"desktop", Kind::Record, &kPageUrls}};
constexpr Shape kContentUrls{kContentUrlsFields};
constexpr Field kSummaryFields[] = {{"title", Kind::Text, nullptr},
                                    {"extract", Kind::Text, nullptr},
                                    {"thumbnail", Kind::Record, &kThumbnail},
                                    {"content_urls", Kind::Record, &kContentUrls}};
constexpr Shape kSummary{kSummaryFields};

std::optional<std::string> as_text(Value& value) {
  if (value.type != Value::Type::Text) return std::nullopt;
  return std::move(value.text);
}

std::optional<std::uint64_t> as_unsigned(const Value& value) {
  if (value.type != Value::Type::Unsigned) return std::nullopt;
  return value.number;
}

}  // namespace

kmp::Result<WikiSearchResponse> read_search_reply(std::string_view body) {
  Value root;
  if (!read_shape(body, kSearchResponse, root)) return kmp::make_error(std::string(kDecodeError));
  WikiSearchResponse reply;
  Value& query = root.items[0];
  if (query.type != Value::Type::Record) return reply;
  reply.query.emplace();
  Value& list = query.items[0];
  if (list.type != Value::Type::List) return reply;
  auto& hits = reply.query->search.emplace();
  hits.reserve(list.items.size());
  for (Value& hit : list.items) {
    hits.push_back(WikiSearchResult{as_text(hit.items[0]), as_unsigned(hit.items[1])});
  }
  return reply;
}

kmp::Result<WikipediaSummary> read_summary_reply(std::string_view body) {
  Value root;
  if (!read_shape(body, kSummary, root)) return kmp::make_error(std::string(kDecodeError));
  WikipediaSummary summary;
  summary.title = as_text(root.items[0]);
  summary.extract = as_text(root.items[1]);
  if (Value& thumbnail = root.items[2]; thumbnail.type == Value::Type::Record) {
    summary.thumbnail = WikipediaThumbnail{as_text(thumbnail.items[0])};
  }
  if (Value& urls = root.items[3]; urls.type == Value::Type::Record) {
    auto& content = summary.content_urls.emplace();
    if (Value& desktop = urls.items[0]; desktop.type == Value::Type::Record) {
      content.desktop = WikipediaPageUrls{as_text(desktop.items[0])};
    }
  }
  return summary;
}

std::optional<std::string> first_hit_title(const WikiSearchResponse& reply) {
  if (!reply.query || !reply.query->search || reply.query->search->empty()) return std::nullopt;
  return reply.query->search->front().title;
}

}  // namespace artist_meta
