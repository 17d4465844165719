// Depth checks for the structures that TagLib 1.13 parses by recursion without
// any limit: MP4 boxes (every container box builds its children) and ID3v2
// chapter frames (CHAP and CTOC build the frames embedded in them). One file
// nested tens of thousands deep would overflow the reading thread's stack and
// end the process. Each check walks the headers TagLib is about to walk, with
// the same rules, in a loop with an explicit stack, and reads only headers:
// payloads are skipped by seeking, and only chapter frames are read whole,
// because the frames they embed are their payload.

#include <id3v2extendedheader.h>
#include <id3v2frame.h>
#include <id3v2header.h>
#include <id3v2synchdata.h>
#include <rifffile.h>

#include <algorithm>
#include <array>
#include <climits>
#include <string_view>
#include <vector>

#include "support/taglib/internal.hpp"

namespace kmp::taglib {
namespace {

using TagLib::ByteVector;

// ---- MP4 boxes -----------------------------------------------------------

// The boxes TagLib descends into; every other box is skipped whole.
constexpr std::array<std::string_view, 11> kContainers = {"moov", "udta", "mdia", "meta", "ilst", "stbl",
                                                          "minf", "moof", "traf", "trak", "stsd"};
// A meta box is a full box (version and flags before its children) unless one
// of these follows its header directly, as Apple writes it.
constexpr std::array<std::string_view, 5> kMetaChildren = {"hdlr", "ilst", "mhdr", "ctry", "lang"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, const ByteVector& name) {
  const std::string_view text(name.data(), name.size());
  return std::find(names.begin(), names.end(), text) != names.end();
}

long saturating_add(long a, long long b) { return b > LONG_MAX - a ? LONG_MAX : static_cast<long>(a + b); }

// ---- ID3v2 frames --------------------------------------------------------

// A run of bytes: either in memory, or a range of the stream read on demand
// so that the frames of a tag can be walked without reading their payloads.
class Bytes {
 public:
  explicit Bytes(ByteVector data) : data_(std::move(data)), size_(data_.size()) {}
  Bytes(TagLib::IOStream& stream, long base, unsigned size) : stream_(&stream), base_(base), size_(size) {}

  unsigned size() const { return size_; }

  // Up to `n` bytes at `at`; fewer at the end, none past it.
  ByteVector read(unsigned at, unsigned n) const {
    if (at >= size_) return {};
    n = std::min(n, size_ - at);
    if (stream_ == nullptr) return data_.mid(at, n);
    stream_->seek(base_ + static_cast<long>(at));
    return stream_->readBlock(n);
  }

 private:
  ByteVector data_;
  TagLib::IOStream* stream_ = nullptr;
  long base_ = 0;
  unsigned size_ = 0;
};

// The frame header rules and field decoding are TagLib's own, reached through
// a frame subclass because its header class is not public.
class FrameProbe final : public TagLib::ID3v2::Frame {
 public:
  struct Head {
    bool valid = false;
    bool embeds = false;   // CHAP or CTOC
    bool whole = false;    // the field data may reach past the frame (compressed or with a length indicator)
    bool unsync = false;   // the frame's own unsynchronisation flag
    unsigned size = 0;     // of the frame's data, without its header
  };

  static unsigned header_size(unsigned version) { return Header::size(version); }

  // The frame header at `at`, judged as TagLib's frame factory judges it.
  static Head head(const Bytes& bytes, unsigned at, unsigned version) {
    Head out;
    const unsigned header_bytes = Header::size(version);
    const unsigned remaining = bytes.size() - at;
    const ByteVector raw = bytes.read(at, header_bytes);
    const Header header(raw, version);
    unsigned size = header.frameSize();
    // Some writers put plain sizes into version 4 frames: TagLib takes the
    // plain size when only it lands on the next frame's identifier. Offsets
    // wrap as TagLib's unsigned arithmetic does.
    if (version > 3 && size > 127) {
      const auto is_id = [&](unsigned offset) { return offset < remaining && valid_id(bytes.read(at + offset, 4)); };
      if (!is_id(size + 10)) {
        const unsigned plain = raw.toUInt(4U, true);
        if (is_id(plain + 10)) size = plain;
      }
    }
    ByteVector id = header.frameID();
    if (id.size() != (version < 3 ? 3u : 4u) || size <= (header.dataLengthIndicator() ? 4u : 0u) || size > remaining) {
      return out;
    }
    // Version 3 tags from iTunes hold version 2 frames, whose identifiers have three letters.
    if (version == 3 && id[3] == '\0') id = id.mid(0, 3);
    for (const char ch : id) {
      if ((ch < 'A' || ch > 'Z') && (ch < '0' || ch > '9')) return out;
    }
    out.valid = true;
    out.embeds = id == "CHAP" || id == "CTOC";
    out.whole = header.compression() || header.dataLengthIndicator();
    out.unsync = header.unsynchronisation();
    out.size = size;
    return out;
  }

  // The fields of the frame whose header starts `frame`, decoded as TagLib
  // decodes them (decompressed, cut to a length indicator).
  static ByteVector fields(const ByteVector& frame, unsigned version, unsigned size) {
    auto* header = new Header(frame.mid(0, Header::size(version)), version);
    header->setFrameSize(size);
    const FrameProbe probe(header);
    return probe.fieldData(frame);
  }

  TagLib::String toString() const override { return {}; }

 private:
  explicit FrameProbe(Header* header) : Frame(header) {}
  void parseFields(const ByteVector&) override {}
  ByteVector renderFields() const override { return {}; }

  static bool valid_id(const ByteVector& id) {
    if (id.size() != 4) return false;
    return std::all_of(id.begin(), id.end(), [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'); });
  }
};

// Where a NUL-terminated Latin-1 text starting at `at` ends; TagLib leaves the
// position where it was when there is no terminator.
unsigned after_text(const ByteVector& data, unsigned at) {
  const int end = data.find(ByteVector(1, '\0'), at);
  return end < static_cast<int>(at) ? at : static_cast<unsigned>(end) + 1;
}

// Where the frames embedded in a CHAP or CTOC frame's fields begin, or
// nothing when TagLib would look for none.
std::optional<unsigned> embedded_start(const ByteVector& id, const ByteVector& fields) {
  const unsigned size = fields.size();
  unsigned pos = 0;
  if (id == "CHAP") {
    if (size < 18) return std::nullopt;
    pos = after_text(fields, 0) + 16;  // element id, then start and end times and offsets
  } else {
    if (size < 6) return std::nullopt;
    pos = after_text(fields, 0);
    const unsigned count = pos + 1 < size ? static_cast<unsigned char>(fields[pos + 1]) : 0;
    pos += 2;  // flags, entry count
    for (unsigned i = 0; i < count && pos < size; ++i) pos = after_text(fields, pos);
  }
  if (pos >= size) return std::nullopt;
  return pos;
}

// A run of frames being walked: frames start at `pos` while it is below `limit`.
struct Run {
  Bytes bytes;
  unsigned pos;
  unsigned limit;
  bool padding_ends;  // a zero byte where a frame would start ends the run (tag level only)
  std::size_t depth;  // chapter frames around this run
};

bool frames_too_deep(Run top, unsigned version, bool tag_unsync) {
  const unsigned header_bytes = FrameProbe::header_size(version);
  std::vector<Run> runs;
  runs.push_back(std::move(top));
  while (!runs.empty()) {
    Run& run = runs.back();
    if (run.pos >= run.limit) {
      runs.pop_back();
      continue;
    }
    const unsigned at = run.pos;
    const ByteVector first = run.bytes.read(at, 1);
    if (first.isEmpty() || (run.padding_ends && first[0] == '\0')) {
      runs.pop_back();
      continue;
    }
    const auto head = FrameProbe::head(run.bytes, at, version);
    if (!head.valid) {
      runs.pop_back();
      continue;
    }
    run.pos = at + head.size + header_bytes;
    if (!head.embeds) continue;

    ByteVector frame;
    if (version > 3 && (tag_unsync || head.unsync)) {
      frame = run.bytes.read(at, header_bytes) +
              TagLib::ID3v2::SynchData::decode(run.bytes.read(at + header_bytes, head.size));
    } else {
      frame = run.bytes.read(at, head.whole ? run.bytes.size() - at : header_bytes + head.size);
    }
    const ByteVector id = frame.mid(0, 4);
    const ByteVector fields = FrameProbe::fields(frame, version, head.size);
    const auto start = embedded_start(id, fields);
    if (!start || fields.size() - *start < header_bytes) continue;
    const std::size_t depth = run.depth + 1;
    if (depth > kMaxNesting) return true;
    const unsigned limit = fields.size() - header_bytes;
    runs.push_back(Run{Bytes(fields), *start, limit, false, depth});
  }
  return false;
}

// TagLib's chunk list of a RIFF (WAV) or IFF (AIFF) file.
class Chunks final : public TagLib::RIFF::File {
 public:
  Chunks(TagLib::IOStream* stream, bool big_endian) : TagLib::RIFF::File(stream, big_endian ? BigEndian : LittleEndian) {}

  std::vector<long> id3_offsets() const {
    std::vector<long> out;
    for (unsigned i = 0; i < chunkCount(); ++i) {
      const ByteVector name = chunkName(i);
      if (name == "ID3 " || name == "id3 ") out.push_back(static_cast<long>(chunkOffset(i)));
    }
    return out;
  }

  TagLib::Tag* tag() const override { return nullptr; }
  TagLib::AudioProperties* audioProperties() const override { return nullptr; }
  bool save() override { return false; }
};

}  // namespace

bool mp4_too_deep(TagLib::IOStream& stream) {
  const long end = stream.length();
  std::vector<long> open;  // where each container being walked ends
  long pos = 0;
  while (true) {
    while (!open.empty() && pos >= open.back()) open.pop_back();
    if (open.empty() && pos > end - 8) return false;
    stream.seek(pos);
    const ByteVector header = stream.readBlock(8);
    // A box TagLib cannot read ends its whole walk.
    if (header.size() != 8) return false;
    long children = pos + 8;
    long long length = header.toUInt(0U, true);
    if (length == 0) {
      length = end - pos;  // the last box, up to the end of the file
    } else if (length == 1) {
      const ByteVector large = stream.readBlock(8);
      children += static_cast<long>(large.size());
      length = large.toLongLong(true);
    }
    if (length < 8) return false;
    const ByteVector name = header.mid(4, 4);
    if (!one_of(kContainers, name)) {
      pos = saturating_add(pos, length);
      continue;
    }
    if (name == "meta") {
      stream.seek(children);
      if (!one_of(kMetaChildren, stream.readBlock(8).mid(4, 4))) children += 4;
    } else if (name == "stsd") {
      children += 8;  // version, flags and entry count
    }
    open.push_back(saturating_add(pos, length));
    if (open.size() > kMaxNesting) return true;
    pos = children;
  }
}

bool id3v2_too_deep(TagLib::IOStream& stream, long offset) {
  stream.seek(offset);
  const TagLib::ID3v2::Header header(stream.readBlock(TagLib::ID3v2::Header::size()));
  if (header.tagSize() == 0) return false;
  const long body_at = offset + static_cast<long>(TagLib::ID3v2::Header::size());
  const long available = std::max(0L, stream.length() - body_at);
  const unsigned version = header.majorVersion();
  Bytes body(stream, body_at, static_cast<unsigned>(std::min<long>(header.tagSize(), available)));
  if (header.unsynchronisation() && version <= 3) body = Bytes(TagLib::ID3v2::SynchData::decode(body.read(0, body.size())));

  unsigned pos = 0;
  unsigned length = body.size();
  if (header.extendedHeader()) {
    TagLib::ID3v2::ExtendedHeader extended;
    extended.setData(body.read(0, 4));
    if (extended.size() <= body.size()) pos += extended.size();
  }
  if (header.footerPresent() && length >= 10) length -= 10;
  // Unsigned like TagLib's bound: a body shorter than a frame header gives a
  // bound that wraps, and the walk then ends where the bytes end.
  const unsigned limit = length - FrameProbe::header_size(version);
  return frames_too_deep(Run{std::move(body), pos, limit, true, 0}, version, header.unsynchronisation());
}

bool riff_id3v2_too_deep(TagLib::IOStream& stream, bool big_endian) {
  std::vector<long> offsets;
  {
    stream.seek(0);  // the chunk reader starts where the stream stands
    const Chunks chunks(&stream, big_endian);
    offsets = chunks.id3_offsets();
  }
  return std::any_of(offsets.begin(), offsets.end(), [&](long at) { return id3v2_too_deep(stream, at); });
}

}  // namespace kmp::taglib
