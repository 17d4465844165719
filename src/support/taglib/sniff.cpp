#include <mpegfile.h>

#include <cstring>
#include <string>

#include "support/taglib/internal.hpp"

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

}  // namespace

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
