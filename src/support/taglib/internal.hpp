#pragma once
// Private pieces of the TagLib layer.

#include <tiostream.h>

#include <optional>
#include <string_view>

#include "support/taglib/taglib.hpp"

namespace TagLib {
namespace ID3v1 { class Tag; }
namespace ID3v2 { class Tag; }
namespace APE { class Tag; }
namespace Ogg { class XiphComment; }
namespace MP4 { class Tag; }
namespace RIFF::Info { class Tag; }
}  // namespace TagLib

namespace kmp::taglib {

// What the content says the type is; nullopt when it names none. Sets `ogg_unknown`
// when the stream is Ogg with a codec we do not read.
std::optional<FileType> sniff_content(TagLib::IOStream& stream, bool& ogg_unknown);
std::optional<FileType> type_from_extension(std::string_view path);

struct AdtsProperties {
  std::uint32_t sample_rate = 0;
  std::uint64_t samples = 0;
};
// Walks the ADTS frame headers after any leading ID3v2 tag; nullopt when the
// first header is not a valid ADTS header.
std::optional<AdtsProperties> read_adts_properties(TagLib::IOStream& stream);

struct AlacProperties {
  std::uint32_t sample_rate = 0;
  std::uint32_t bit_depth = 0;
  std::uint32_t channels = 0;
  std::uint32_t timescale = 0;  // of the track's media duration
  std::uint64_t duration = 0;
};
// The properties of the first ALAC track of an MP4 file, read from its sample
// description directly; nullopt when there is none.
std::optional<AlacProperties> read_alac_properties(TagLib::IOStream& stream);

// Offset of the first byte after the ID3v2 tags at the start of the stream.
long skip_id3v2(TagLib::IOStream& stream);

Tag from_id3v2(const TagLib::ID3v2::Tag& tag);
Tag from_ape(const TagLib::APE::Tag& tag);
Tag from_id3v1(const TagLib::ID3v1::Tag& tag);
Tag from_xiph(const TagLib::Ogg::XiphComment& tag);
Tag from_mp4(const TagLib::MP4::Tag& tag);
Tag from_riff_info(const TagLib::RIFF::Info::Tag& tag);

}  // namespace kmp::taglib
