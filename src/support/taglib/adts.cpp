/*
 * Estimates the sample rate and sample count of a raw ADTS stream by walking its frame headers;
 * each header's frame length gives the next header's offset. read_adts_properties buffers the
 * stream in 64 KiB blocks and hands each 7-byte header to parse_header. The walk stops at the
 * first header that fails to parse or changes the sample rate.
 */
#include <array>

#include "support/taglib/internal.hpp"

namespace kmp::taglib {
namespace {

constexpr std::array<std::uint32_t, 13> kSampleRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                         22050, 16000, 12000, 11025, 8000,  7350};

struct Header {
  std::uint32_t sample_rate;
  std::size_t frame_length;
  unsigned blocks;
};

std::optional<Header> parse_header(const unsigned char* h) {
  // Checks the 12-bit sync word and zero layer bits; the ID and protection bits are ignored.
  if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return std::nullopt;
  const unsigned rate_index = (h[2] >> 2) & 0x0F;
  if (rate_index >= kSampleRates.size()) return std::nullopt;
  // The 13-bit frame length spans the low 2 bits of byte 3, all of byte 4 and the top 3 bits of
  // byte 5.
  const std::size_t length = ((h[3] & 0x03u) << 11) | (std::size_t{h[4]} << 3) | (h[5] >> 5);
  // A length below the 7-byte header would keep the walk from moving past the header.
  if (length < 7) return std::nullopt;
  return Header{kSampleRates[rate_index], length, (h[6] & 0x03u) + 1};
}

}  // namespace

std::optional<AdtsProperties> read_adts_properties(TagLib::IOStream& stream) {
  const long start = skip_id3v2(stream);
  const long file_size = stream.length();
  AdtsProperties props;
  // Headers are read in large blocks; a frame is at most 8 KiB long.
  constexpr long kBlock = 1 << 16;
  TagLib::ByteVector block;
  long block_start = start;
  long pos = start;
  bool first = true;
  while (pos + 7 <= file_size) {
    // The block is read again whenever the whole 7-byte header at pos is not inside the buffered
    // block.
    if (pos < block_start || pos + 7 > block_start + static_cast<long>(block.size())) {
      stream.seek(pos);
      block = stream.readBlock(kBlock);
      block_start = pos;
      if (block.size() < 7) break;
    }
    const auto* h = reinterpret_cast<const unsigned char*>(block.data()) + (pos - block_start);
    const auto header = parse_header(h);
    // Trailing tags (APE, ID3v1) end the stream.
    if (!header || (!first && header->sample_rate != props.sample_rate)) break;
    if (first) props.sample_rate = header->sample_rate;
    first = false;
    // For example, h[6] & 3 == 0 means one raw data block, which adds 1024 samples.
    props.samples += std::uint64_t{header->blocks} * 1024;
    pos += static_cast<long>(header->frame_length);
  }
  if (first) return std::nullopt;
  return props;
}

}  // namespace kmp::taglib
