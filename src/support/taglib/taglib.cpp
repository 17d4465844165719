#include "support/taglib/taglib.hpp"

#include <aifffile.h>
#include <apetag.h>
#include <flacfile.h>
#include <id3v1tag.h>
#include <id3v2framefactory.h>
#include <id3v2tag.h>
#include <infotag.h>
#include <mp4file.h>
#include <mpegfile.h>
#include <mpegheader.h>
#include <oggflacfile.h>
#include <oggpageheader.h>
#include <opusfile.h>
#include <speexfile.h>
#include <tdebuglistener.h>
#include <vorbisfile.h>
#include <wavfile.h>
#include <xingheader.h>

#include <algorithm>

#include "support/taglib/internal.hpp"
#include "support/taglib/read_stream.hpp"

namespace kmp::taglib {
namespace {

// Debian builds TagLib without debug output; this keeps any other build quiet too.
class SilentListener : public TagLib::DebugListener {
 public:
  void printMessage(const TagLib::String&) override {}
};

void silence_debug_output() {
  static SilentListener listener;
  static const bool done = [] {
    TagLib::setDebugListener(&listener);
    return true;
  }();
  (void)done;
}

Error unsupported() { return make_error("Unsupported or damaged audio file"); }
Error too_deep() { return make_error("Damaged audio file: structures nested too deeply"); }

bool starts_with_id3v2(TagLib::IOStream& stream) {
  stream.seek(0);
  return stream.readBlock(3) == TagLib::ByteVector("ID3", 3);
}

void set_duration_ms(AudioFile& out, long long ms) {
  if (ms < 0) ms = 0;
  out.duration_seconds = static_cast<std::uint64_t>(ms / 1000);
  out.duration_nanos = static_cast<std::uint32_t>(ms % 1000) * 1000000u;
}

void set_duration_frames(AudioFile& out, unsigned long long frames, unsigned rate) {
  out.duration_seconds = frames / rate;
  out.duration_nanos = static_cast<std::uint32_t>((frames % rate) * 1000000000ull / rate);
}

// Lax readers (MPEG, WAV, AIFF) accept any bytes as a "valid" file with empty
// properties; a real audio stream has a sample rate or channels.
template <typename Props>
bool has_audio(const Props* p) {
  return p != nullptr && (p->sampleRate() > 0 || p->channels() > 0);
}

// Lossless formats count their frames, which gives the exact duration.
template <typename Props>
void set_lossless(AudioFile& out, const Props& p, unsigned long long frames) {
  const int rate = p.sampleRate();
  if (rate > 0 && frames > 0) {
    out.sample_rate = static_cast<std::uint32_t>(rate);
    set_duration_frames(out, frames, static_cast<unsigned>(rate));
  } else {
    // Without a frame count TagLib's millisecond length stands in.
    if (rate > 0) out.sample_rate = static_cast<std::uint32_t>(rate);
    set_duration_ms(out, p.lengthInMilliseconds());
  }
  if (p.bitsPerSample() > 0 && p.bitsPerSample() <= 255) out.bit_depth = static_cast<std::uint8_t>(p.bitsPerSample());
}

void set_lossy(AudioFile& out, const TagLib::AudioProperties& p) {
  if (p.sampleRate() > 0) out.sample_rate = static_cast<std::uint32_t>(p.sampleRate());
  set_duration_ms(out, p.lengthInMilliseconds());
}

void first_of_mpeg_tags(AudioFile& out, TagLib::MPEG::File& file) {
  if (file.hasID3v2Tag()) {
    out.tag = from_id3v2(*file.ID3v2Tag());
  } else if (file.hasAPETag()) {
    out.tag = from_ape(*file.APETag());
  } else if (file.hasID3v1Tag()) {
    out.tag = from_id3v1(*file.ID3v1Tag());
  }
}

// Sets `out`'s sample rate and length as TagLib's MPEG properties give them;
// false when TagLib reads none. Without a Xing or VBRI header in its first
// frame, TagLib measures a stream up to its last frame, searched back byte by
// byte from before the trailing tags: through the whole file when the end
// holds no frames (a download still filling its preallocated file), through a
// picture or junk appended after the frames. Our own search finds the same
// frame at the speed of reading, and the stream then ends right after the
// headers TagLib reads, so that its search finds that frame at once.
bool read_mpeg_properties(ReadStream& stream, TagLib::MPEG::File& file, AudioFile& out) {
  const long first = file.firstFrameOffset();
  if (first < 0) return false;
  const TagLib::MPEG::Header header(&file, first, false);
  file.seek(first);
  if (!TagLib::MPEG::XingHeader(file.readBlock(static_cast<unsigned long>(header.frameLength()))).isValid()) {
    const auto last = find_mpeg_end(stream, file);
    if (!last) return false;
    if (*last < 0) {
      // No last frame before the trailing tags (an APE tag claiming to start
      // before the first frame): TagLib takes the first frame's sample rate
      // and channels, and no length. Its own search would go through all that
      // stands before the tag's start to find nothing, so its answer is taken
      // from the header here.
      out.sample_rate = static_cast<std::uint32_t>(header.sampleRate());
      return true;
    }
    // TagLib reads the first and the last frame's headers, the header after
    // each (they confirm them), and the first frame whole (for a VBR header). A
    // shorter search than TagLib's own finds nothing that its search would not:
    // every header it checks is read as in the whole file, or not at all.
    const long end = std::max(*last, first + static_cast<long>(header.frameLength())) + 4;
    if (end <= mpeg_end_search_from(file)) stream.end_at(end);
  }
  const TagLib::MPEG::Properties properties(&file);
  if (!has_audio(&properties)) return false;
  set_lossy(out, properties);
  return true;
}

// TagLib's MPEG reader searches the whole file for a first frame: a stream it
// would not find near the start is refused before it searches. Its properties
// are read after its tags, as TagLib itself does.
Result<AudioFile> read_mpeg(ReadStream& stream, AudioFile out) {
  const auto start = find_mpeg_start(stream);
  if (!start) return unsupported();
  if (start->id3v2 >= 0 && id3v2_too_deep(stream, start->id3v2)) return too_deep();
  stream.seek(0);
  TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
  if (!file.isValid() || !read_mpeg_properties(stream, file, out)) return unsupported();
  first_of_mpeg_tags(out, file);
  return out;
}

// Gives TagLib's tag readers a file over our stream without any format logic.
class PlainFile : public TagLib::File {
 public:
  explicit PlainFile(TagLib::IOStream* stream) : TagLib::File(stream) {}
  TagLib::Tag* tag() const override { return nullptr; }
  TagLib::AudioProperties* audioProperties() const override { return nullptr; }
  bool save() override { return false; }
};

// TagLib 1.13 has no ADTS reader: our own frame walk gives the properties. Its
// MPEG reader would find the tags but scans the whole stream byte by byte for
// MPEG frames, so the tags are looked up where they can be: an ID3v2 tag at the
// start, an APE tag and an ID3v1 tag at the end.
Result<AudioFile> read_adts(TagLib::IOStream& stream, AudioFile out) {
  const auto props = read_adts_properties(stream);
  if (!props) return unsupported();
  out.sample_rate = props->sample_rate;
  set_duration_frames(out, props->samples, props->sample_rate);

  PlainFile file(&stream);
  const long length = file.length();
  if (starts_with_id3v2(stream)) {
    if (id3v2_too_deep(stream, 0)) return too_deep();
    TagLib::ID3v2::Tag tag(&file, 0, TagLib::ID3v2::FrameFactory::instance());
    out.tag = from_id3v2(tag);
    return out;
  }
  long end = length;
  bool has_id3v1 = false;
  if (length >= 128) {
    stream.seek(length - 128);
    has_id3v1 = stream.readBlock(3) == TagLib::ByteVector("TAG", 3);
    if (has_id3v1) end -= 128;
  }
  if (end >= 32) {
    stream.seek(end - 32);
    if (stream.readBlock(8) == TagLib::ByteVector("APETAGEX", 8)) {
      TagLib::APE::Tag tag(&file, end - 32);
      out.tag = from_ape(tag);
      return out;
    }
  }
  if (has_id3v1) {
    TagLib::ID3v1::Tag tag(&file, length - 128);
    out.tag = from_id3v1(tag);
  }
  return out;
}

Result<AudioFile> read_flac(TagLib::IOStream& stream, AudioFile out) {
  if (starts_with_id3v2(stream) && id3v2_too_deep(stream, 0)) return too_deep();
  stream.seek(0);
  TagLib::FLAC::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), true);
  const auto* p = file.audioProperties();
  if (!file.isValid() || !has_audio(p)) return unsupported();
  set_lossless(out, *p, p->sampleFrames());
  // Picture blocks belong to the comment block's tag, which exists when either does.
  const auto pictures = file.pictureList();
  if (file.hasXiphComment() || !pictures.isEmpty()) {
    Tag tag = file.hasXiphComment() ? from_xiph(*file.xiphComment()) : Tag{};
    std::vector<Picture> blocks;
    for (const auto* pic : pictures) {
      blocks.push_back(Picture{static_cast<int>(pic->type()), bytes_of(pic->data())});
    }
    blocks.insert(blocks.end(), std::make_move_iterator(tag.pictures.begin()), std::make_move_iterator(tag.pictures.end()));
    tag.pictures = std::move(blocks);
    out.tag = std::move(tag);
  } else if (file.hasID3v2Tag()) {
    out.tag = from_id3v2(*file.ID3v2Tag());
  } else if (file.hasID3v1Tag()) {
    out.tag = from_id3v1(*file.ID3v1Tag());
  }
  return out;
}

template <typename OggFile>
Result<AudioFile> read_ogg(TagLib::IOStream& stream, AudioFile out) {
  OggFile file(&stream, true);
  const auto* p = file.audioProperties();
  if (!file.isValid() || !has_audio(p)) return unsupported();
  set_lossy(out, *p);
  if (file.tag() != nullptr) out.tag = from_xiph(*file.tag());
  return out;
}

Result<AudioFile> read_ogg_flac(TagLib::IOStream& stream, AudioFile out) {
  TagLib::Ogg::FLAC::File file(&stream, true);
  const auto* p = file.audioProperties();
  if (!file.isValid() || !has_audio(p)) return unsupported();
  // A stream written in one pass has no frame count in its header; the last
  // page's granule position counts the samples.
  unsigned long long frames = p->sampleFrames();
  if (frames == 0) {
    if (const auto* last = file.lastPageHeader(); last != nullptr && last->absoluteGranularPosition() > 0) {
      frames = static_cast<unsigned long long>(last->absoluteGranularPosition());
    }
  }
  set_lossless(out, *p, frames);
  if (file.tag() != nullptr) out.tag = from_xiph(*file.tag());
  return out;
}

Result<AudioFile> read_wav(TagLib::IOStream& stream, AudioFile out) {
  if (riff_id3v2_too_deep(stream, false)) return too_deep();
  stream.seek(0);  // TagLib's RIFF reader starts where the stream stands
  TagLib::RIFF::WAV::File file(&stream, true);
  const auto* p = file.audioProperties();
  if (!file.isValid() || !has_audio(p)) return unsupported();
  set_lossless(out, *p, p->sampleFrames());
  if (file.hasID3v2Tag()) {
    out.tag = from_id3v2(*file.ID3v2Tag());
  } else if (file.hasInfoTag()) {
    out.tag = from_riff_info(*file.InfoTag());
  }
  return out;
}

Result<AudioFile> read_aiff(TagLib::IOStream& stream, AudioFile out) {
  if (riff_id3v2_too_deep(stream, true)) return too_deep();
  stream.seek(0);
  TagLib::RIFF::AIFF::File file(&stream, true);
  const auto* p = file.audioProperties();
  if (!file.isValid() || !has_audio(p)) return unsupported();
  set_lossless(out, *p, p->sampleFrames());
  if (file.hasID3v2Tag()) out.tag = from_id3v2(*file.tag());
  return out;
}

Result<AudioFile> read_mp4(TagLib::IOStream& stream, AudioFile out) {
  if (mp4_too_deep(stream)) return too_deep();
  stream.seek(0);
  TagLib::MP4::File file(&stream, true);
  const auto* p = file.audioProperties();
  if (!file.isValid()) return unsupported();
  if (!has_audio(p)) {
    const auto alac = read_alac_properties(stream);
    if (!alac) return unsupported();
    out.sample_rate = alac->sample_rate;
    set_duration_frames(out, alac->duration, alac->timescale);
    if (alac->bit_depth > 0 && alac->bit_depth <= 255) out.bit_depth = static_cast<std::uint8_t>(alac->bit_depth);
    if (file.hasMP4Tag()) out.tag = from_mp4(*file.tag());
    return out;
  }
  set_lossy(out, *p);
  // TagLib reports 16 bits for lossy AAC too; only ALAC has a real bit depth.
  if (p->codec() == TagLib::MP4::Properties::ALAC && p->bitsPerSample() > 0) {
    out.bit_depth = static_cast<std::uint8_t>(p->bitsPerSample());
  }
  if (file.hasMP4Tag()) out.tag = from_mp4(*file.tag());
  return out;
}

Result<AudioFile> read_as(FileType type, ReadStream& stream) {
  AudioFile out;
  out.type = type;
  switch (type) {
    case FileType::Mpeg: return read_mpeg(stream, std::move(out));
    case FileType::Adts: return read_adts(stream, std::move(out));
    case FileType::Flac: return read_flac(stream, std::move(out));
    case FileType::OggVorbis: return read_ogg<TagLib::Ogg::Vorbis::File>(stream, std::move(out));
    case FileType::OggOpus: return read_ogg<TagLib::Ogg::Opus::File>(stream, std::move(out));
    case FileType::OggSpeex: return read_ogg<TagLib::Ogg::Speex::File>(stream, std::move(out));
    case FileType::OggFlac: return read_ogg_flac(stream, std::move(out));
    case FileType::Wav: return read_wav(stream, std::move(out));
    case FileType::Aiff: return read_aiff(stream, std::move(out));
    case FileType::Mp4: return read_mp4(stream, std::move(out));
  }
  return unsupported();
}

}  // namespace

Result<AudioFile> read_audio_file(const std::string& path) {
  silence_debug_output();
  // Only regular files are read: a FIFO or device would block or never end.
  ReadStream stream(path);
  if (!stream.isOpen()) return make_error(stream.error());
  bool ogg_unknown = false;
  auto type = sniff_content(stream, ogg_unknown);
  if (ogg_unknown) return unsupported();
  if (!type) {
    type = type_from_extension(path);
    if (!type) return unsupported();
    // The readers that would search the whole file for their stream search a bounded start here.
    const bool searches = *type == FileType::Flac || *type == FileType::OggVorbis || *type == FileType::OggOpus;
    if (searches && !magic_near_start(stream, *type)) return unsupported();
  }
  // Each reader first checks what TagLib would parse by recursion.
  stream.seek(0);
  return read_as(*type, stream);
}

}  // namespace kmp::taglib
