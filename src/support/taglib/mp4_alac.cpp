// ALAC sample descriptions that TagLib 1.13 cannot read: it accepts only an
// entry of exactly the classic size, so one followed by another box (such as
// the bit-rate box that FFmpeg's MP4 muxer adds) gives no properties at all.

#include <cstdint>
#include <string_view>

#include "support/taglib/internal.hpp"

namespace kmp::taglib {
namespace {

struct Box {
  std::string_view type;
  std::size_t body;  // offset of the payload in the buffer
  std::size_t end;
};

std::uint32_t u32(const TagLib::ByteVector& d, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(d.data()) + at;
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint64_t u64(const TagLib::ByteVector& d, std::size_t at) {
  return (std::uint64_t{u32(d, at)} << 32) | u32(d, at + 4);
}

// The child box of `type` within [begin, end), or nullopt.
std::optional<Box> find_child(const TagLib::ByteVector& d, std::size_t begin, std::size_t end, std::string_view type) {
  for (std::size_t at = begin; at + 8 <= end;) {
    std::uint64_t size = u32(d, at);
    std::size_t header = 8;
    if (size == 1) {
      if (at + 16 > end) return std::nullopt;
      size = u64(d, at + 8);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < header || size > end - at) return std::nullopt;
    const std::string_view box_type(d.data() + at + 4, 4);
    if (box_type == type) return Box{box_type, at + header, at + static_cast<std::size_t>(size)};
    at += static_cast<std::size_t>(size);
  }
  return std::nullopt;
}

// Reads the top-level moov box into memory.
TagLib::ByteVector read_moov(TagLib::IOStream& stream) {
  const long length = stream.length();
  for (long at = 0; at + 8 <= length;) {
    stream.seek(at);
    const TagLib::ByteVector header = stream.readBlock(16);
    if (header.size() < 8) break;
    std::uint64_t size = u32(header, 0);
    if (size == 1 && header.size() >= 16) size = u64(header, 8);
    if (size == 0) size = static_cast<std::uint64_t>(length - at);
    if (size < 8) break;
    if (std::string_view(header.data() + 4, 4) == "moov") {
      if (size > (64u << 20)) break;  // far beyond any real sample table
      stream.seek(at);
      return stream.readBlock(static_cast<std::size_t>(size));
    }
    at += static_cast<long>(size);
  }
  return {};
}

}  // namespace

std::optional<AlacProperties> read_alac_properties(TagLib::IOStream& stream) {
  const TagLib::ByteVector moov = read_moov(stream);
  if (moov.size() < 8) return std::nullopt;
  const std::size_t end = moov.size();
  // Every track is tried: the first with an ALAC description wins.
  for (std::size_t at = 8; at < end;) {
    const auto trak = find_child(moov, at, end, "trak");
    if (!trak) break;
    at = trak->end;
    const auto mdia = find_child(moov, trak->body, trak->end, "mdia");
    if (!mdia) continue;
    const auto mdhd = find_child(moov, mdia->body, mdia->end, "mdhd");
    const auto minf = find_child(moov, mdia->body, mdia->end, "minf");
    if (!mdhd || !minf) continue;
    const auto stbl = find_child(moov, minf->body, minf->end, "stbl");
    if (!stbl) continue;
    const auto stsd = find_child(moov, stbl->body, stbl->end, "stsd");
    // Full box header (4) and entry count (4), then the first sample entry;
    // its own fields take 28 bytes before the child boxes.
    if (!stsd || stsd->body + 8 + 36 > stsd->end) continue;
    const auto entry = find_child(moov, stsd->body + 8, stsd->end, "alac");
    if (!entry || entry->body + 28 > entry->end) continue;
    const auto config = find_child(moov, entry->body + 28, entry->end, "alac");
    // Version and flags (4), then the ALAC specific configuration (24 bytes).
    if (!config || config->body + 4 + 24 > config->end) continue;
    const std::size_t c = config->body + 4;
    AlacProperties props;
    props.bit_depth = static_cast<unsigned char>(moov[static_cast<unsigned>(c + 5)]);
    props.channels = static_cast<unsigned char>(moov[static_cast<unsigned>(c + 9)]);
    props.sample_rate = u32(moov, c + 20);
    const std::size_t m = mdhd->body;
    if (m + 4 > mdhd->end) continue;
    const bool v1 = moov[static_cast<unsigned>(m)] == 1;
    if (m + (v1 ? 32 : 20) > mdhd->end) continue;
    props.timescale = u32(moov, m + (v1 ? 20 : 12));
    props.duration = v1 ? u64(moov, m + 24) : u32(moov, m + 16);
    if (props.sample_rate == 0 || props.timescale == 0) continue;
    return props;
  }
  return std::nullopt;
}

}  // namespace kmp::taglib
