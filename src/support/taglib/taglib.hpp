#pragma once
// Reading audio files with TagLib 1.13, read-only, plus what that version lacks:
// the file type is taken from the content before the extension, files without
// real audio properties are refused, ADTS (.aac) streams get our own properties
// reader, and tag items are read frame by frame so that an empty item stays
// apart from an absent one. Every TagLib quirk of the program lives here.
//
// Known limit: TagLib 1.13 drops Vorbis-comment fields whose value is empty, so
// in FLAC and Ogg files an empty item reads as absent.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result/result.hpp"

namespace kmp::taglib {

enum class FileType { Mpeg, Adts, Flac, OggVorbis, OggOpus, OggSpeex, OggFlac, Wav, Aiff, Mp4 };

// One tag item as stored: a text (UTF-8), or a value of some other kind.
struct Item {
  bool is_text = false;
  std::string text;
};

// Bytes left where the reader put them and shared, not copied: a picture is
// copied out only by a caller that keeps it (a scan stores few of the pictures
// it reads, and copying each one out cost more than reading it).
class SharedBytes {
 public:
  SharedBytes() = default;
  SharedBytes(std::string owned);  // NOLINT(google-explicit-constructor): a picture given whole
  SharedBytes(const char* owned) : SharedBytes(std::string(owned)) {}  // NOLINT(google-explicit-constructor)
  // `view` lies in a buffer that `owner` keeps alive.
  SharedBytes(std::shared_ptr<const void> owner, std::string_view view) : owner_(std::move(owner)), view_(view) {}

  std::string_view view() const { return view_; }
  std::size_t size() const { return view_.size(); }
  std::string str() const { return std::string(view_); }

 private:
  std::shared_ptr<const void> owner_;
  std::string_view view_;
};

// An attached picture; `type` uses the ID3v2/FLAC picture-type numbers (3 is
// the front cover). Pictures without a type of their own (MP4) are 0, "other".
struct Picture {
  int type = 0;
  SharedBytes bytes;
};

// The first item under each generic key of one tag, and its pictures in order.
struct Tag {
  std::optional<Item> title;
  std::optional<Item> artist;
  std::optional<Item> album_artist;
  std::optional<Item> album;
  std::optional<Item> track_number;  // the number part of an "N/M" field
  std::optional<Item> year;
  std::optional<Item> recording_date;
  std::vector<Picture> pictures;
};

struct AudioFile {
  FileType type = FileType::Mpeg;
  // The tag of the type's primary kind when the file has one, else the first
  // tag the file has (in the order below), else none.
  std::optional<Tag> tag;
  std::uint64_t duration_seconds = 0;
  std::uint32_t duration_nanos = 0;
  std::optional<std::uint32_t> sample_rate;  // Hz; absent when unknown
  std::optional<std::uint8_t> bit_depth;     // lossless formats only
};

// Opens `path` read-only, detects its type (content first, then the extension),
// reads tags, pictures and audio properties, and closes it. Fails with a short
// description when the file cannot be opened or is not a regular file, or holds
// no supported or no intact audio stream. Hostile files fail too, before TagLib
// parses them: structures nested deeper than any real file's (TagLib would
// recurse until the thread's stack ends), and streams that do not start within
// the first MiB after the leading tags (TagLib would search the whole file).
// Any thread; calls on different files may run at once. The caller owns the
// result; its pictures share buffers that only it refers to, so it stays on one
// thread at a time like any value.
kmp::Result<AudioFile> read_audio_file(const std::string& path);

}  // namespace kmp::taglib
