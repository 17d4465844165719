#pragma once
// The reply writer: the JSON text that every command answers with. Compact (no
// space or line break anywhere), records as objects whose keys follow the
// record's field order, every key always present and an absent value as null.
// Writing into memory cannot fail, so these functions return the text itself.
//
// Cover pictures never travel inside a reply: an Album or Track whose album has
// a cover carries `cover_art` as "app://localhost/cover/<album_id>", which the
// shell answers with the picture's bytes (commands::load_cover); otherwise null.
//
// Pure functions of their arguments; any thread. The caller owns the returned
// text.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/db.hpp"

namespace kmp::json {

// ---------------------------------------------------------------------------
// Output buffer

// The text being written: appends at a cursor inside a std::string whose size
// runs a little ahead of the text, so that each small piece costs a compare
// and a copy. Large texts grow in big steps of address space backed, where the
// kernel offers them, by huge pages: a reply of many megabytes is written into
// fresh memory, and page faults, not copying, are then its main cost. One
// thread at a time.
class TextBuffer {
 public:
  // Continues after the text already in `text`.
  explicit TextBuffer(std::string text = {});
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  void put(char c) {
    if (cursor_ == end_) extend(1);
    *cursor_++ = c;
  }
  void put(std::string_view text) {
    char* at = room(text.size());
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    cursor_ = at + text.size();
  }
  // Where to write at least `n` more bytes; then say where the text ends.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - cursor_) < n) extend(n);
    return cursor_;
  }
  void wrote_up_to(char* end) { cursor_ = end; }

  // The text written, without the room ahead of it. Ends the buffer's use.
  std::string take();

 private:
  void extend(std::size_t n);

  std::string text_;
  char* cursor_;
  char* end_;
};

// ---------------------------------------------------------------------------
// Scalars, appended to `out`

// A JSON string: quotes, backslash escapes for '"', '\\' and the control
// characters below U+0020 (\b \t \n \f \r by name, the others as \u00xx in
// lower case); every other byte ('/', U+007F, non-ASCII) unchanged.
void append_string(std::string& out, std::string_view text);
void write_string(TextBuffer& out, std::string_view text);

// Plain decimal digits, a minus sign first when negative; never an exponent.
void append_integer(std::string& out, std::int64_t value);
void append_unsigned(std::string& out, std::uint64_t value);
void write_integer(TextBuffer& out, std::int64_t value);
void write_unsigned(TextBuffer& out, std::uint64_t value);

// The float form of durations: NaN and infinities as null; zero as 0.0 (and
// -0.0); otherwise the shortest digits that read back as the same double,
// without exponent when the power of ten of the first digit lies in -5..15,
// always showing a point (180.0, 215.5, 0.00001, 1000000000000000.0), else as
// d[.ddd] then e+E or e-E (1e+16, 1e-6, 5e-324).
void append_float(std::string& out, double value);
void write_float(TextBuffer& out, double value);

// "app://localhost/cover/<album_id>": the address the shell serves an album's
// cover picture under.
std::string cover_url(std::int64_t album_id);

// ---------------------------------------------------------------------------
// Records, appended to `out`

// {"id","title","artist_id","artist_name","year","cover_art","track_count","duration_secs"}
void serialize_album(std::string& out, const db::Album& album);
// {"id","title","album_id","album_title","artist_id","artist_name","track_number",
//  "duration_secs","file_path","format","sample_rate","bit_depth","cover_art"}
void serialize_track(std::string& out, const db::TrackView& track);
void serialize_track(std::string& out, const db::Track& track);
// {"id","name","album_count","track_count"}
void serialize_artist(std::string& out, const db::Artist& artist);
// {"artist_id","image_url","bio","summary","url","listeners","playcount","fetched_at"}
void serialize_artist_metadata(std::string& out, const db::ArtistMetadata& metadata);

// Arrays of records in the list's order; an empty list is [].
void serialize_album_list(std::string& out, const std::vector<db::Album>& albums);
void serialize_track_list(std::string& out, const std::vector<db::Track>& tracks);
void serialize_artist_list(std::string& out, const std::vector<db::Artist>& artists);

// A track-list reply written one track at a time, as the rows are read, so no
// list of records is built: the same text as track_list_to_json.
class TrackListWriter {
 public:
  TrackListWriter();
  // Appends one object; the view may be released once this returns.
  void add(const db::TrackView& track);
  // The finished array; call once.
  std::string finish();

 private:
  TextBuffer out_;
  bool empty_ = true;
};

// ---------------------------------------------------------------------------
// Whole replies

std::string album_list_to_json(const std::vector<db::Album>& albums);
std::string track_list_to_json(const std::vector<db::Track>& tracks);
std::string artist_list_to_json(const std::vector<db::Artist>& artists);

// The object, or null when absent.
std::string album_to_json(const std::optional<db::Album>& album);
std::string artist_to_json(const std::optional<db::Artist>& artist);
std::string artist_metadata_to_json(const std::optional<db::ArtistMetadata>& metadata);

// An array of strings in the list's order (the watched folders).
std::string string_list_to_json(const std::vector<std::string>& texts);

// An object whose keys are the artist ids in decimal (minus sign included) and
// whose values are the picture addresses; entries in the map's iteration order,
// which callers must not rely on. An empty map is {}.
std::string artist_images_to_json(const std::unordered_map<std::int64_t, std::string>& images);

// A count in decimal (the scan replies).
std::string count_to_json(std::uint64_t count);

// The reply of a command whose value is nothing.
inline constexpr std::string_view null_json = "null";

}  // namespace kmp::json
