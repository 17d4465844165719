/*
 * Turns the library's records into reply text by writing them through a TextBuffer. Each record
 * writer opens an ObjectWriter, which puts the braces and the `"key":` framing, then calls one
 * typed field method per field in field order; write_list wraps any record writer in an array. The
 * public functions differ only in where the text lives. The serialize_ forms move the caller's
 * string into a buffer and move the grown text back. The _to_json forms start from a fresh reply
 * buffer, and TrackListWriter keeps one buffer open across its calls.
 */
#include <string_view>
#include <utility>

#include "json/json.hpp"

namespace kmp::json {
namespace {

// Replies start with room for a typical small reply and grow as needed.
constexpr std::size_t initial_capacity = 128;

// An empty string with initial_capacity reserved, which TextBuffer then takes as the text to
// continue after.
std::string reply_buffer() {
  std::string out;
  out.reserve(initial_capacity);
  return out;
}

// The cover address has no character that a JSON string escapes.
void write_cover_url(TextBuffer& out, std::int64_t album_id) {
  out.put("app://localhost/cover/");
  write_integer(out, album_id);
}

// Writes `"key":` with a leading comma for every field but the first. Keys are
// the records' field names (literals of plain ASCII), written as they are.
class ObjectWriter {
 public:
  // The opening brace goes out on construction and the closing one on destruction. All fields must
  // therefore be written while the writer is in scope, and the '}' lands when the record function
  // returns.
  explicit ObjectWriter(TextBuffer& out) : out_(out) { out_.put('{'); }
  ~ObjectWriter() { out_.put('}'); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  template <std::size_t N>
  void integer(const char (&key)[N], std::int64_t value) {
    name(key);
    write_integer(out_, value);
  }
  // An absent value still writes its key, followed by null, so every key is present in every
  // object.
  template <std::size_t N>
  void integer(const char (&key)[N], const std::optional<std::int64_t>& value) {
    name(key);
    if (value) {
      write_integer(out_, *value);
    } else {
      out_.put(null_json);
    }
  }
  template <std::size_t N>
  void text(const char (&key)[N], std::string_view value) {
    name(key);
    write_string(out_, value);
  }
  template <std::size_t N>
  void text(const char (&key)[N], const std::string& value) {
    text(key, std::string_view(value));
  }
  // Turns an optional string into an optional view so both optional forms share one writer; the
  // view points into `value`, which outlives the call.
  template <std::size_t N>
  void text(const char (&key)[N], const std::optional<std::string>& value) {
    text(key, value ? std::optional<std::string_view>(*value) : std::nullopt);
  }
  template <std::size_t N>
  void text(const char (&key)[N], const std::optional<std::string_view>& value) {
    name(key);
    if (value) {
      write_string(out_, *value);
    } else {
      out_.put(null_json);
    }
  }
  template <std::size_t N>
  void floating(const char (&key)[N], double value) {
    name(key);
    write_float(out_, value);
  }
  // The album's cover address, or null when it has no cover or there is no
  // album to point at.
  template <std::size_t N>
  void cover(const char (&key)[N], bool has_cover, std::optional<std::int64_t> album_id) {
    name(key);
    // Both conditions must hold. A track with has_cover set but no album_id writes null, because
    // the address is built from the album's id.
    if (has_cover && album_id) {
      out_.put('"');
      write_cover_url(out_, *album_id);
      out_.put('"');
    } else {
      out_.put(null_json);
    }
  }

 private:
  template <std::size_t N>
  void name(const char (&key)[N]) {
    constexpr std::size_t length = N - 1;  // without the literal's NUL
    // Four bytes beyond the key: the possible comma, two quotes and the colon. Example: the first
    // key "id" (N is 3, length 2) writes "id": and a following "title" writes ,"title":.
    char* at = out_.room(length + 4);
    if (!first_) *at++ = ',';
    // Cleared after the first key, so every later key gets its leading comma.
    first_ = false;
    *at++ = '"';
    std::memcpy(at, key, length);
    at += length;
    *at++ = '"';
    *at++ = ':';
    // The bytes went straight into the room returned above, so the cursor is moved past them here.
    out_.wrote_up_to(at);
  }

  TextBuffer& out_;
  // Set only until the first key is written; each record gets its own writer, so each object
  // starts fresh.
  bool first_ = true;
};

void write_album(TextBuffer& out, const db::Album& album) {
  ObjectWriter object(out);
  object.integer("id", album.id);
  object.text("title", album.title);
  object.integer("artist_id", album.artist_id);
  object.text("artist_name", album.artist_name);
  object.integer("year", album.year);
  // An album's cover address is built from the album's own id.
  object.cover("cover_art", album.has_cover, album.id);
  object.integer("track_count", album.track_count);
  object.floating("duration_secs", album.duration_secs);
}

void write_track(TextBuffer& out, const db::TrackView& track) {
  ObjectWriter object(out);
  object.integer("id", track.id);
  object.text("title", track.title);
  object.integer("album_id", track.album_id);
  object.text("album_title", track.album_title);
  object.integer("artist_id", track.artist_id);
  object.text("artist_name", track.artist_name);
  object.integer("track_number", track.track_number);
  object.floating("duration_secs", track.duration_secs);
  object.text("file_path", track.file_path);
  object.text("format", track.format);
  object.integer("sample_rate", track.sample_rate);
  object.integer("bit_depth", track.bit_depth);
  // A track's cover is its album's, addressed through the track's album_id.
  object.cover("cover_art", track.has_cover, track.album_id);
}

// The owned Track goes through db::view_of, so both track forms share one writer and give the same
// text.
void write_owned_track(TextBuffer& out, const db::Track& track) { write_track(out, db::view_of(track)); }

void write_artist(TextBuffer& out, const db::Artist& artist) {
  ObjectWriter object(out);
  object.integer("id", artist.id);
  object.text("name", artist.name);
  object.integer("album_count", artist.album_count);
  object.integer("track_count", artist.track_count);
}

void write_artist_metadata(TextBuffer& out, const db::ArtistMetadata& metadata) {
  ObjectWriter object(out);
  object.integer("artist_id", metadata.artist_id);
  object.text("image_url", metadata.image_url);
  object.text("bio", metadata.bio);
  object.text("summary", metadata.summary);
  object.text("url", metadata.url);
  object.integer("listeners", metadata.listeners);
  object.integer("playcount", metadata.playcount);
  object.integer("fetched_at", metadata.fetched_at);
}

// Gives write_string the (buffer, record) shape that write_list expects, for the string list.
void write_text(TextBuffer& out, const std::string& text) { write_string(out, text); }

template <typename Record, typename Write>
void write_list(TextBuffer& out, const std::vector<Record>& records, Write write) {
  out.put('[');
  for (std::size_t i = 0; i < records.size(); ++i) {
    // A comma goes before every element but the first: no records give [], two give [a,b].
    if (i != 0) out.put(',');
    write(out, records[i]);
  }
  out.put(']');
}

// Appends through a buffer over `out` and hands the text back.
template <typename Value, typename Write>
void append_to(std::string& out, const Value& value, Write write) {
  // The caller's text moves into the buffer, which writes after it; take() then moves the whole
  // text back, so `out` holds nothing usable while `write` runs.
  TextBuffer buffer(std::move(out));
  write(buffer, value);
  out = buffer.take();
}

template <typename Value, typename Write>
std::string reply_of(const Value& value, Write write) {
  // A fresh buffer for every reply, started from reply_buffer's reserved string.
  TextBuffer out(reply_buffer());
  write(out, value);
  return out.take();
}

template <typename Record, typename Write>
std::string list_to_json(const std::vector<Record>& records, Write write) {
  // The lambda adapts write_list to the one-value shape reply_of takes, with the per-record writer
  // captured.
  return reply_of(records, [&](TextBuffer& out, const std::vector<Record>& list) { write_list(out, list, write); });
}

template <typename Record, typename Write>
std::string optional_to_json(const std::optional<Record>& record, Write write) {
  // An absent record answers null directly, without building a buffer.
  if (!record) return std::string(null_json);
  return reply_of(*record, write);
}

}  // namespace

std::string cover_url(std::int64_t album_id) {
  // The bare address over an empty buffer, without the quotes that the JSON writers around
  // write_cover_url add.
  TextBuffer url;
  write_cover_url(url, album_id);
  return url.take();
}

void serialize_album(std::string& out, const db::Album& album) { append_to(out, album, write_album); }
void serialize_track(std::string& out, const db::TrackView& track) { append_to(out, track, write_track); }
void serialize_track(std::string& out, const db::Track& track) { append_to(out, track, write_owned_track); }
void serialize_artist(std::string& out, const db::Artist& artist) { append_to(out, artist, write_artist); }
void serialize_artist_metadata(std::string& out, const db::ArtistMetadata& metadata) {
  append_to(out, metadata, write_artist_metadata);
}

void serialize_album_list(std::string& out, const std::vector<db::Album>& albums) {
  append_to(out, albums, [](TextBuffer& o, const std::vector<db::Album>& list) { write_list(o, list, write_album); });
}

void serialize_track_list(std::string& out, const std::vector<db::Track>& tracks) {
  append_to(out, tracks,
            [](TextBuffer& o, const std::vector<db::Track>& list) { write_list(o, list, write_owned_track); });
}

void serialize_artist_list(std::string& out, const std::vector<db::Artist>& artists) {
  append_to(out, artists,
            [](TextBuffer& o, const std::vector<db::Artist>& list) { write_list(o, list, write_artist); });
}

// The array opens at construction, so a writer finished with no add gives [].
TrackListWriter::TrackListWriter() : out_(reply_buffer()) { out_.put('['); }

void TrackListWriter::add(const db::TrackView& track) {
  // empty_ stays true until the first add, so a comma goes before every object but the first.
  if (!empty_) out_.put(',');
  empty_ = false;
  write_track(out_, track);
}

std::string TrackListWriter::finish() {
  // Closes the array, then take() ends the buffer's use, so neither add nor finish may follow.
  out_.put(']');
  return out_.take();
}

std::string album_list_to_json(const std::vector<db::Album>& albums) { return list_to_json(albums, write_album); }
std::string track_list_to_json(const std::vector<db::Track>& tracks) {
  return list_to_json(tracks, write_owned_track);
}
std::string artist_list_to_json(const std::vector<db::Artist>& artists) {
  return list_to_json(artists, write_artist);
}

std::string album_to_json(const std::optional<db::Album>& album) { return optional_to_json(album, write_album); }
std::string artist_to_json(const std::optional<db::Artist>& artist) {
  return optional_to_json(artist, write_artist);
}
std::string artist_metadata_to_json(const std::optional<db::ArtistMetadata>& metadata) {
  return optional_to_json(metadata, write_artist_metadata);
}

std::string string_list_to_json(const std::vector<std::string>& texts) { return list_to_json(texts, write_text); }

std::string artist_images_to_json(const std::unordered_map<std::int64_t, std::string>& images) {
  return reply_of(images, [](TextBuffer& out, const std::unordered_map<std::int64_t, std::string>& map) {
    out.put('{');
    bool first = true;
    // Ids go inside quotes because JSON keys are strings; digits and a minus sign need no
    // escaping. Example: {7 -> "x"} gives {"7":"x"}.
    for (const auto& [artist_id, image_url] : map) {
      if (!first) out.put(',');
      first = false;
      out.put('"');
      write_integer(out, artist_id);
      out.put("\":");
      write_string(out, image_url);
    }
    out.put('}');
  });
}

std::string count_to_json(std::uint64_t count) {
  // Starts from an empty string with no reserve, since the whole reply is at most 20 digits.
  TextBuffer out;
  write_unsigned(out, count);
  return out.take();
}

}  // namespace kmp::json
