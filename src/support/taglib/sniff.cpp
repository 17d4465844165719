#include <apefooter.h>
#include <apetag.h>
#include <id3v2header.h>
#include <mpegfile.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "support/taglib/internal.hpp"
#include "support/taglib/read_stream.hpp"

namespace kmp::taglib {
namespace {

bool starts_with(const TagLib::ByteVector& data, std::size_t at, const char* magic) {
  const std::size_t n = std::strlen(magic);
  return data.size() >= at + n && std::memcmp(data.data() + at, magic, n) == 0;
}

unsigned char byte_at(const TagLib::ByteVector& data, std::size_t at) {
  return static_cast<unsigned char>(data[static_cast<unsigned int>(at)]);
}

std::optional<FileType> ogg_codec(const TagLib::ByteVector& page, bool& unknown) {
  if (page.size() < 27) return std::nullopt;
  const std::size_t packet = 27 + byte_at(page, 26);
  if (starts_with(page, packet, "\x01vorbis")) return FileType::OggVorbis;
  if (starts_with(page, packet, "OpusHead")) return FileType::OggOpus;
  if (starts_with(page, packet, "Speex   ")) return FileType::OggSpeex;
  if (starts_with(page, packet, "\x7f" "FLAC")) return FileType::OggFlac;
  unknown = true;
  return std::nullopt;
}

// TagLib's MPEG frame sync: 0xFF, then a byte with its top three bits set that is not 0xFF.
bool frame_sync(unsigned char b0, unsigned char b1) { return b0 == 0xFF && b1 != 0xFF && (b1 & 0xE0) == 0xE0; }

// The length of the frame whose header starts at `h`, or 0 when TagLib's MPEG
// header check refuses it.
unsigned frame_length(const unsigned char* h) {
  static constexpr int kBitrates[2][3][16] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
  static constexpr int kRates[3][4] = {{44100, 48000, 32000, 0}, {22050, 24000, 16000, 0}, {11025, 12000, 8000, 0}};
  static constexpr int kSamples[3][2] = {{384, 384}, {1152, 1152}, {1152, 576}};
  static constexpr int kPadding[3] = {4, 1, 1};
  if (!frame_sync(h[0], h[1])) return 0;
  const int version_bits = (h[1] >> 3) & 3;  // 0: MPEG 2.5, 2: MPEG 2, 3: MPEG 1
  if (version_bits == 1) return 0;
  const int version = version_bits == 3 ? 0 : version_bits == 2 ? 1 : 2;
  const int layer_bits = (h[1] >> 1) & 3;  // 3: layer I, 2: layer II, 1: layer III
  if (layer_bits == 0) return 0;
  const int layer = 3 - layer_bits;
  const int bitrate = kBitrates[version == 0 ? 0 : 1][layer][h[2] >> 4];
  const int rate = kRates[version][(h[2] >> 2) & 3];
  if (bitrate == 0 || rate == 0) return 0;
  const int length = kSamples[layer][version == 0 ? 0 : 1] * bitrate * 125 / rate + ((h[2] & 2) ? kPadding[layer] : 0);
  return static_cast<unsigned>(length);
}

// Longer than any frame, with room for the header that follows it.
constexpr long kLongestFrame = 4096;

// The length of the frame whose header starts at `h` when that length leads to
// a header of the same version, layer and sample rate, as TagLib checks a frame
// it searches for; else 0. The `room` bytes from `h` on are all there are, or
// reach past the next header.
unsigned confirmed_frame(const unsigned char* h, long room) {
  if (room < 4) return 0;
  const unsigned length = frame_length(h);
  if (length == 0 || room < static_cast<long>(length) + 4) return 0;
  const auto u32 = [](const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  };
  constexpr std::uint32_t kMask = 0xFFFE0C00;
  return (u32(h) & kMask) == (u32(h + length) & kMask) ? length : 0;
}

// 0x80 in each byte of `v` that is zero, and 0 in every other byte.
constexpr std::uint64_t zero_bytes(std::uint64_t v) {
  constexpr std::uint64_t k7F = 0x7F7F7F7F7F7F7F7Full;
  return ~(((v & k7F) + k7F) | v | k7F);
}

// The 8 bytes at `p`, the first one lowest.
std::uint64_t load_word(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Of the frame syncs that start before `syncs` in `bytes`, the last one whose
// frame the next header confirms: the offset of that next frame, or -1. The
// `room` bytes from `bytes` on exist, past `syncs` at least. Between 0xFF
// bytes memrchr jumps; where they stand close, as in runs of any length, a
// word is checked at once for a 0xFF followed by a byte with its top three
// bits set but not 0xFF.
long last_confirmed_frame(const unsigned char* bytes, long syncs, long room) {
  constexpr std::uint64_t kTop3 = 0xE0E0E0E0E0E0E0E0ull;
  for (long at = syncs; at > 0;) {
    if (at < 8) {
      for (long i = at - 1; i >= 0; --i) {
        if (frame_sync(bytes[i], bytes[i + 1])) {
          if (const unsigned length = confirmed_frame(bytes + i, room - i)) return i + static_cast<long>(length);
        }
      }
      return -1;
    }
    // The 0xFF bytes of the word before `at`; with none, the word that ends
    // with the next one.
    const std::uint64_t ff = zero_bytes(~load_word(bytes + at - 8));
    if (ff == 0) {
      const void* next = ::memrchr(bytes, 0xFF, static_cast<std::size_t>(at - 8));
      if (next == nullptr) return -1;
      at = static_cast<const unsigned char*>(next) - bytes + 1;
      continue;
    }
    // The byte after each byte of the word.
    const std::uint64_t second = load_word(bytes + at - 7);
    for (std::uint64_t sync = ff & zero_bytes(~second & kTop3) & ~zero_bytes(~second); sync != 0;) {
      const int bit = 63 - std::countl_zero(sync);
      const long i = at - 8 + bit / 8;
      if (const unsigned length = confirmed_frame(bytes + i, room - i)) return i + static_cast<long>(length);
      sync &= ~(std::uint64_t{0xFF} << (bit & ~7));
    }
    at -= 8;
  }
  return -1;
}

// A stretch of the stream, read block by block as far as the search gets, with
// room after it to check the frame that follows any frame header inside it.
class Stretch {
 public:
  Stretch(TagLib::IOStream& stream, long from, long length)
      : stream_(stream), from_(from), cap_(length + kLongestFrame) {}

  // Whether the byte at `offset` exists; reads on as needed.
  bool has(long offset) {
    while (offset >= end() && !done_) grow();
    return offset < end();
  }
  // Only after has(offset).
  unsigned char at(long offset) const { return static_cast<unsigned char>(data_[static_cast<std::size_t>(offset - from_)]); }

  // confirmed_frame at `offset`, reading on as far as it needs.
  unsigned frame_at(long offset) {
    if (!has(offset + 3)) return 0;
    if (const unsigned length = frame_length(ptr(offset))) has(offset + length + 3);
    return confirmed_frame(ptr(offset), end() - offset);
  }

 private:
  long end() const { return from_ + static_cast<long>(data_.size()); }
  const unsigned char* ptr(long offset) const {
    return reinterpret_cast<const unsigned char*>(data_.data()) + (offset - from_);
  }
  void grow() {
    // Most streams start right away: begin small, then read larger blocks.
    const long want = std::min(std::max(16L << 10, static_cast<long>(data_.size())), cap_ - static_cast<long>(data_.size()));
    if (want <= 0) {
      done_ = true;
      return;
    }
    stream_.seek(end());
    const TagLib::ByteVector block = stream_.readBlock(static_cast<unsigned long>(want));
    data_.append(block.data(), block.size());
    if (static_cast<long>(block.size()) < want) done_ = true;
  }

  TagLib::IOStream& stream_;
  long from_;
  long cap_;
  std::string data_;
  bool done_ = false;
};

// Where TagLib's reading of the ID3v2 tag at `at` leaves off: after that tag and
// every tag that follows it directly. Each following tag costs 10 bytes of
// `budget`; -1 when the budget runs out.
long id3v2_end(TagLib::IOStream& stream, long at, long& budget) {
  stream.seek(at);
  long end = at + static_cast<long>(TagLib::ID3v2::Header(stream.readBlock(10)).completeTagSize());
  for (;;) {
    stream.seek(end);
    const TagLib::ByteVector next = stream.readBlock(10);
    if (next.size() < 10 || !next.startsWith(TagLib::ID3v2::Header::fileIdentifier())) return end;
    if ((budget -= 10) < 0) return -1;
    end += static_cast<long>(TagLib::ID3v2::Header(next).completeTagSize());
  }
}

}  // namespace

bool magic_near_start(TagLib::IOStream& stream, FileType type) {
  long budget = kStreamSearch;
  long from = 0;
  std::string_view magic = "OggS";
  if (type == FileType::Flac) {
    magic = "fLaC";
    stream.seek(0);
    if (stream.readBlock(3) == TagLib::ID3v2::Header::fileIdentifier()) from = id3v2_end(stream, 0, budget);
    if (from < 0) return false;
  }
  // Blocks overlap by the magic's length less one, so that none is missed at a seam.
  constexpr long kBlock = 64 * 1024;
  const long overlap = static_cast<long>(magic.size()) - 1;
  for (long at = from; at < from + budget; at += kBlock - overlap) {
    stream.seek(at);
    const TagLib::ByteVector block = stream.readBlock(static_cast<unsigned long>(std::min(kBlock, from + budget - at + overlap)));
    if (std::string_view(block.data(), block.size()).find(magic) != std::string_view::npos) return true;
    if (static_cast<long>(block.size()) <= overlap) break;
  }
  return false;
}

std::optional<MpegStart> find_mpeg_start(TagLib::IOStream& stream) {
  MpegStart out;
  long budget = kStreamSearch;
  stream.seek(0);
  if (stream.readBlock(3) == TagLib::ID3v2::Header::fileIdentifier()) {
    out.id3v2 = 0;
  } else {
    // Before the first frame a tag may stand anywhere: whichever comes first decides.
    Stretch head(stream, 0, kStreamSearch);
    bool frame = head.frame_at(0) != 0;
    for (long at = 1; !frame && at < kStreamSearch && head.has(at); ++at) {
      frame = frame_sync(head.at(at - 1), head.at(at)) && head.frame_at(at - 1) != 0;
      if (!frame && at >= 2 && head.at(at - 2) == 'I' && head.at(at - 1) == 'D' && head.at(at) == '3') {
        out.id3v2 = at - 2;
        break;
      }
    }
    if (!frame && out.id3v2 < 0) return std::nullopt;
  }

  long start = 0;
  if (out.id3v2 >= 0) {
    start = id3v2_end(stream, out.id3v2, budget);
    if (start < 0) return std::nullopt;
  }
  Stretch body(stream, start, budget);
  for (long at = start + 1; at < start + budget && body.has(at); ++at) {
    if (frame_sync(body.at(at - 1), body.at(at)) && body.frame_at(at - 1) != 0) {
      out.first_frame = at - 1;
      return out;
    }
  }
  return std::nullopt;
}

long mpeg_end_search_from(TagLib::MPEG::File& file) {
  long end = file.length();
  if (file.hasID3v1Tag()) end -= 128;
  if (file.hasAPETag()) end -= static_cast<long>(file.APETag()->footer()->completeTagSize());
  if (file.hasID3v1Tag() || file.hasAPETag()) --end;
  return end;
}

std::optional<long> find_mpeg_end(ReadStream& stream, TagLib::MPEG::File& file) {
  const long end = mpeg_end_search_from(file);
  if (end < 2) return -1;  // no room for a frame sync
  // Blocks are read backwards, each into the buffer right before the first
  // bytes of the block read before it (at first, of what follows `end`): room
  // to check the frame that follows any header in the block. They grow, as the
  // last frame is usually in the last few KiB.
  constexpr long kBlock = 64L << 10;
  constexpr long kAfter = kLongestFrame;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kBlock + kAfter);
  char* const after = buffer.get() + kBlock;
  long room_after = static_cast<long>(stream.read_at(end, after, kAfter));
  for (long hi = end, lo, size = 4L << 10; hi > 0; hi = lo, size = std::min(2 * size, kBlock)) {
    lo = std::max(0L, hi - size);
    const auto n = static_cast<std::size_t>(hi - lo);
    char* const block = after - n;
    if (stream.read_at(lo, block, n) != n) return std::nullopt;  // the file was cut short while being read
    // TagLib takes a frame sync whose two bytes both lie before `end`, the last one first.
    const long syncs = hi == end ? hi - lo - 1 : hi - lo;
    if (const long found = last_confirmed_frame(reinterpret_cast<const unsigned char*>(block), syncs,
                                                static_cast<long>(n) + room_after);
        found >= 0) {
      return lo + found;
    }
    // The next block's followers are this block's first bytes.
    room_after = std::min(kAfter, static_cast<long>(n) + room_after);
    std::memmove(after, block, static_cast<std::size_t>(room_after));
  }
  return -1;
}

long skip_id3v2(TagLib::IOStream& stream) {
  long offset = 0;
  // Some files carry more than one tag back to back.
  for (int i = 0; i < 8; ++i) {
    stream.seek(offset);
    const TagLib::ByteVector header = stream.readBlock(10);
    if (header.size() < 10 || !starts_with(header, 0, "ID3")) break;
    long size = 0;
    for (std::size_t k = 6; k < 10; ++k) {
      const unsigned char b = byte_at(header, k);
      if (b & 0x80) return offset;
      size = (size << 7) | b;
    }
    offset += 10 + size + ((byte_at(header, 5) & 0x10) ? 10 : 0);
  }
  return offset;
}

std::optional<FileType> sniff_content(TagLib::IOStream& stream, bool& ogg_unknown) {
  ogg_unknown = false;
  stream.seek(0);
  const TagLib::ByteVector start = stream.readBlock(12);
  if (starts_with(start, 0, "RIFF") && starts_with(start, 8, "WAVE")) return FileType::Wav;
  if (starts_with(start, 0, "FORM") && (starts_with(start, 8, "AIFF") || starts_with(start, 8, "AIFC")))
    return FileType::Aiff;
  if (starts_with(start, 4, "ftyp")) return FileType::Mp4;
  if (starts_with(start, 0, "OggS")) {
    stream.seek(0);
    return ogg_codec(stream.readBlock(27 + 255 + 8), ogg_unknown);
  }

  const long body = skip_id3v2(stream);
  stream.seek(body);
  const TagLib::ByteVector head = stream.readBlock(4);
  if (starts_with(head, 0, "fLaC")) return FileType::Flac;
  if (head.size() >= 2 && byte_at(head, 0) == 0xFF) {
    const unsigned char b1 = byte_at(head, 1);
    if ((b1 & 0xF6) == 0xF0) return FileType::Adts;                        // layer bits 00
    if ((b1 & 0xE0) == 0xE0 && (b1 & 0x06) != 0) return FileType::Mpeg;    // layers I-III
  }
  // MPEG streams may start after some padding; TagLib looks for two frames.
  stream.seek(0);
  if (TagLib::MPEG::File::isSupported(&stream)) return FileType::Mpeg;
  return std::nullopt;
}

std::optional<FileType> type_from_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  for (char& ch : ext) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  if (ext == "mp3") return FileType::Mpeg;
  if (ext == "aac") return FileType::Adts;
  if (ext == "flac") return FileType::Flac;
  if (ext == "ogg" || ext == "oga") return FileType::OggVorbis;
  if (ext == "opus") return FileType::OggOpus;
  if (ext == "wav" || ext == "wave") return FileType::Wav;
  if (ext == "aif" || ext == "aiff") return FileType::Aiff;
  if (ext == "m4a" || ext == "alac") return FileType::Mp4;
  return std::nullopt;
}

}  // namespace kmp::taglib
