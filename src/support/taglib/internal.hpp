#pragma once
// Private pieces of the TagLib layer.

#include <tiostream.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "support/taglib/taglib.hpp"

namespace TagLib {
class ByteVector;
namespace ID3v1 { class Tag; }
namespace ID3v2 { class Tag; }
namespace APE { class Tag; }
namespace Ogg { class XiphComment; }
namespace MP4 { class Tag; }
namespace MPEG { class File; }
namespace RIFF::Info { class Tag; }
}  // namespace TagLib

namespace kmp::taglib {

class ReadStream;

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

// How far past any leading tags a reader may search for the start of its audio
// stream. TagLib's readers would search the whole file, so a large file with an
// audio name and no audio took minutes. Real files start their stream right
// after their tags, or after a few KiB of padding or junk; 1 MiB leaves room
// for much worse damage and costs milliseconds.
constexpr long kStreamSearch = 1L << 20;

// Where an MPEG audio stream starts, found as TagLib's MPEG reader finds it
// (an ID3v2 tag before the first frame, then the first frame that the next
// frame header confirms), but giving up after kStreamSearch bytes of search.
struct MpegStart {
  long id3v2 = -1;  // the tag TagLib reads, or -1
  long first_frame = 0;
};
std::optional<MpegStart> find_mpeg_start(TagLib::IOStream& stream);

// Where TagLib's MPEG reader starts its search for the last frame of `file`:
// one byte before an APE tag, else before an ID3v1 tag, else the file's end.
long mpeg_end_search_from(TagLib::MPEG::File& file);

// What TagLib's MPEG reader takes for the offset of the last frame of
// `file`'s stream (MPEG::File::lastFrameOffset: the frame after the last one
// that the next frame header confirms, searched back from
// mpeg_end_search_from), -1 when it finds none as TagLib says, or nullopt
// when the file cannot be read that far. The whole stream may be searched, as
// TagLib does, but block by block in a small buffer and from 0xFF byte to
// 0xFF byte, a word at a time where they stand close: at the speed of reading
// it, where TagLib's own search takes about two minutes a GiB. `file` reads
// `stream`.
std::optional<long> find_mpeg_end(ReadStream& stream, TagLib::MPEG::File& file);

// TagLib's FLAC and Ogg readers take their stream's first magic ("fLaC" after
// any ID3v2 tag, "OggS") wherever it stands. For a file whose content named no
// type, this says whether the magic stands within the same bounded search.
bool magic_near_start(TagLib::IOStream& stream, FileType type);

// Nesting checks for what TagLib parses by recursion (MP4 boxes, ID3v2
// chapter frames that embed frames): true when the file nests deeper than
// kMaxNesting, so TagLib must not read it. Real files nest MP4 boxes under
// ten deep and chapter frames one or two deep.
constexpr std::size_t kMaxNesting = 64;
bool mp4_too_deep(TagLib::IOStream& stream);
// The ID3v2 tag at `offset`, read as TagLib reads a tag there.
bool id3v2_too_deep(TagLib::IOStream& stream, long offset);
// Every ID3v2 chunk of a RIFF (WAV) or, big-endian, IFF (AIFF) file.
bool riff_id3v2_too_deep(TagLib::IOStream& stream, bool big_endian);

// The bytes of `v`, sharing its buffer.
SharedBytes bytes_of(const TagLib::ByteVector& v);

Tag from_id3v2(const TagLib::ID3v2::Tag& tag);
Tag from_ape(const TagLib::APE::Tag& tag);
Tag from_id3v1(const TagLib::ID3v1::Tag& tag);
Tag from_xiph(const TagLib::Ogg::XiphComment& tag);
Tag from_mp4(const TagLib::MP4::Tag& tag);
Tag from_riff_info(const TagLib::RIFF::Info::Tag& tag);

}  // namespace kmp::taglib
