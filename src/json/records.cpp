#include <string_view>
#include <utility>

#include "json/json.hpp"

namespace kmp::json {
namespace {

void append_cover_url(std::string& out, std::int64_t album_id) {
  out += "app://localhost/cover/";
  append_integer(out, album_id);
}

// Replies start with room for a typical small reply and grow as needed.
constexpr std::size_t initial_capacity = 128;

std::string reply_buffer() {
  std::string out;
  out.reserve(initial_capacity);
  return out;
}

// Writes `"key":` with a leading comma for every field but the first. Keys are
// the records' field names: plain ASCII, written as they are.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectWriter() { out_ += '}'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  void integer(std::string_view key, std::int64_t value) {
    name(key);
    append_integer(out_, value);
  }
  void integer(std::string_view key, const std::optional<std::int64_t>& value) {
    name(key);
    if (value) {
      append_integer(out_, *value);
    } else {
      out_ += null_json;
    }
  }
  void text(std::string_view key, std::string_view value) {
    name(key);
    append_string(out_, value);
  }
  void text(std::string_view key, const std::string& value) { text(key, std::string_view(value)); }
  void text(std::string_view key, const std::optional<std::string>& value) {
    text(key, value ? std::optional<std::string_view>(*value) : std::nullopt);
  }
  void text(std::string_view key, const std::optional<std::string_view>& value) {
    name(key);
    if (value) {
      append_string(out_, *value);
    } else {
      out_ += null_json;
    }
  }
  void floating(std::string_view key, double value) {
    name(key);
    append_float(out_, value);
  }
  // The album's cover address, or null when it has no cover or there is no
  // album to point at.
  void cover(std::string_view key, bool has_cover, std::optional<std::int64_t> album_id) {
    name(key);
    if (has_cover && album_id) {
      out_ += '"';
      append_cover_url(out_, *album_id);  // nothing in it is escaped
      out_ += '"';
    } else {
      out_ += null_json;
    }
  }

 private:
  void name(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += key;
    out_ += "\":";
  }

  std::string& out_;
  bool first_ = true;
};

template <typename Record, typename Write>
void serialize_list(std::string& out, const std::vector<Record>& records, Write write) {
  out += '[';
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i != 0) out += ',';
    write(out, records[i]);
  }
  out += ']';
}

template <typename Record, typename Write>
std::string optional_to_json(const std::optional<Record>& record, Write write) {
  if (!record) return std::string(null_json);
  std::string out = reply_buffer();
  write(out, *record);
  return out;
}

}  // namespace

std::string cover_url(std::int64_t album_id) {
  std::string url;
  append_cover_url(url, album_id);
  return url;
}

void serialize_album(std::string& out, const db::Album& album) {
  ObjectWriter object(out);
  object.integer("id", album.id);
  object.text("title", album.title);
  object.integer("artist_id", album.artist_id);
  object.text("artist_name", album.artist_name);
  object.integer("year", album.year);
  object.cover("cover_art", album.has_cover, album.id);
  object.integer("track_count", album.track_count);
  object.floating("duration_secs", album.duration_secs);
}

void serialize_track(std::string& out, const db::TrackView& track) {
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
  object.cover("cover_art", track.has_cover, track.album_id);
}

void serialize_track(std::string& out, const db::Track& track) { serialize_track(out, db::view_of(track)); }

void serialize_artist(std::string& out, const db::Artist& artist) {
  ObjectWriter object(out);
  object.integer("id", artist.id);
  object.text("name", artist.name);
  object.integer("album_count", artist.album_count);
  object.integer("track_count", artist.track_count);
}

void serialize_artist_metadata(std::string& out, const db::ArtistMetadata& metadata) {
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

void serialize_album_list(std::string& out, const std::vector<db::Album>& albums) {
  serialize_list(out, albums, serialize_album);
}

void serialize_track_list(std::string& out, const std::vector<db::Track>& tracks) {
  serialize_list(out, tracks, [](std::string& o, const db::Track& track) { serialize_track(o, track); });
}

TrackListWriter::TrackListWriter() : out_(reply_buffer()) { out_ += '['; }

void TrackListWriter::add(const db::TrackView& track) {
  if (!empty_) out_ += ',';
  empty_ = false;
  serialize_track(out_, track);
}

std::string TrackListWriter::finish() {
  out_ += ']';
  return std::move(out_);
}

void serialize_artist_list(std::string& out, const std::vector<db::Artist>& artists) {
  serialize_list(out, artists, serialize_artist);
}

std::string album_list_to_json(const std::vector<db::Album>& albums) {
  std::string out = reply_buffer();
  serialize_album_list(out, albums);
  return out;
}

std::string track_list_to_json(const std::vector<db::Track>& tracks) {
  std::string out = reply_buffer();
  serialize_track_list(out, tracks);
  return out;
}

std::string artist_list_to_json(const std::vector<db::Artist>& artists) {
  std::string out = reply_buffer();
  serialize_artist_list(out, artists);
  return out;
}

std::string album_to_json(const std::optional<db::Album>& album) {
  return optional_to_json(album, serialize_album);
}

std::string artist_to_json(const std::optional<db::Artist>& artist) {
  return optional_to_json(artist, serialize_artist);
}

std::string artist_metadata_to_json(const std::optional<db::ArtistMetadata>& metadata) {
  return optional_to_json(metadata, serialize_artist_metadata);
}

std::string string_list_to_json(const std::vector<std::string>& texts) {
  std::string out = reply_buffer();
  serialize_list(out, texts, [](std::string& o, const std::string& text) { append_string(o, text); });
  return out;
}

std::string artist_images_to_json(const std::unordered_map<std::int64_t, std::string>& images) {
  std::string out = reply_buffer();
  out += '{';
  bool first = true;
  for (const auto& [artist_id, image_url] : images) {
    if (!first) out += ',';
    first = false;
    out += '"';
    append_integer(out, artist_id);
    out += "\":";
    append_string(out, image_url);
  }
  out += '}';
  return out;
}

std::string count_to_json(std::uint64_t count) {
  std::string out;
  append_unsigned(out, count);
  return out;
}

}  // namespace kmp::json
