#pragma once
// Small audio files built byte by byte, for cases that encoders do not write.

#include <cstdint>
#include <string>
#include <vector>

namespace scanner_test {

// `count` silent MPEG-1 Layer III frames, 128 kbit/s, 44100 Hz.
inline std::string mp3_frames(int count = 40) {
  std::string frame(417, '\0');
  frame[0] = '\xFF', frame[1] = '\xFB', frame[2] = '\x90', frame[3] = '\x00';
  std::string out;
  for (int i = 0; i < count; ++i) out += frame;
  return out;
}

// `count` ADTS frames (AAC LC, 44100 Hz, stereo), each one raw block of padding.
inline std::string adts_frames(int count) {
  const std::size_t length = 7 + 9;
  std::string frame(length, '\0');
  frame[0] = '\xFF';
  frame[1] = '\xF1';                                             // MPEG-4, no CRC
  frame[2] = static_cast<char>((1 << 6) | (4 << 2));             // LC, 44100 Hz
  frame[3] = static_cast<char>((2 << 6) | ((length >> 11) & 3));  // stereo
  frame[4] = static_cast<char>((length >> 3) & 0xFF);
  frame[5] = static_cast<char>(((length & 7) << 5) | 0x1F);
  frame[6] = '\xFC';  // buffer fullness, one raw block
  std::string out;
  for (int i = 0; i < count; ++i) out += frame;
  return out;
}

inline std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::string le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// mp3_frames whose first frame holds a VBR header ("Xing" or "VBRI") that
// counts `frames` frames in the whole stream, as VBR encoders write it.
inline std::string mp3_frames_with_vbr_header(const std::string& kind, std::uint32_t frames, int count = 40) {
  const std::uint32_t bytes = frames * 417;
  const std::string header = kind == "Xing" ? "Xing" + be32(3) + be32(frames) + be32(bytes)
                                            : "VBRI" + std::string(6, '\0') + be32(bytes) + be32(frames) + std::string(14, '\0');
  std::string out = mp3_frames(count);
  out.replace(36, header.size(), header);  // after the frame header and the side information
  return out;
}

// One ID3v2.3 frame.
inline std::string id3_frame(const std::string& id, const std::string& body) {
  return id + be32(static_cast<std::uint32_t>(body.size())) + std::string(2, '\0') + body;
}

// A Latin-1 text frame; an empty text gives a frame of just the encoding byte.
inline std::string id3_text(const std::string& id, const std::string& text) {
  return id3_frame(id, std::string(1, '\0') + text);
}

inline std::string id3_picture(int type, const std::string& bytes) {
  return id3_frame("APIC", std::string(1, '\0') + "image/png" + std::string(1, '\0') +
                               std::string(1, static_cast<char>(type)) + std::string(1, '\0') + bytes);
}

// An ID3v2.3 tag holding the frames.
inline std::string id3v2_tag(const std::vector<std::string>& frames) {
  std::string body;
  for (const auto& f : frames) body += f;
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string header = "ID3";
  header += '\x03';
  header += '\0';
  header += '\0';
  header += static_cast<char>((n >> 21) & 0x7F);
  header += static_cast<char>((n >> 14) & 0x7F);
  header += static_cast<char>((n >> 7) & 0x7F);
  header += static_cast<char>(n & 0x7F);
  return header + body;
}

inline std::string synchsafe(std::uint32_t n) {
  return {static_cast<char>((n >> 21) & 0x7F), static_cast<char>((n >> 14) & 0x7F), static_cast<char>((n >> 7) & 0x7F),
          static_cast<char>(n & 0x7F)};
}

// One ID3v2.4 frame.
inline std::string id3v24_frame(const std::string& id, const std::string& body) {
  return id + synchsafe(static_cast<std::uint32_t>(body.size())) + std::string(2, '\0') + body;
}

// An ID3v2.4 tag holding the frames, with its footer when `footer`: as some
// taggers append one after the audio, where TagLib's MPEG reader sees none.
inline std::string id3v24_tag(const std::vector<std::string>& frames, bool footer) {
  std::string body;
  for (const auto& f : frames) body += f;
  const std::string rest = std::string(1, '\0') + (footer ? '\x10' : '\0') + synchsafe(static_cast<std::uint32_t>(body.size()));
  return "ID3\x04" + rest + body + (footer ? "3DI\x04" + rest : "");
}

// An ID3v2.4 front cover frame holding `bytes`.
inline std::string id3v24_picture(const std::string& bytes) {
  return id3v24_frame("APIC", std::string(1, '\0') + "image/jpeg" + std::string(1, '\0') + "\x03" + std::string(1, '\0') + bytes);
}

// `n` bytes that look random, the same for the same seed; `without` a byte
// value that then never occurs.
inline std::string noise(std::size_t n, std::uint64_t seed, int without = -1) {
  std::string out(n, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& c : out) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x >> 56);
    if (static_cast<unsigned char>(c) == without) c = static_cast<char>(without ^ 0x80);
  }
  return out;
}

// A Lyrics3v2 block (which TagLib reads as no tag) holding `lyrics`; an ID3v1
// tag follows it in files.
inline std::string lyrics3v2(const std::string& lyrics) {
  const auto digits = [](std::size_t n, std::size_t width) {
    std::string s = std::to_string(n);
    return std::string(width - s.size(), '0') + s;
  };
  const std::string fields = "IND" + digits(2, 5) + "10" + "LYR" + digits(lyrics.size(), 5) + lyrics;
  return "LYRICSBEGIN" + fields + digits(11 + fields.size(), 6) + "LYRICS200";
}

inline std::string fixed(const std::string& text, std::size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, '\0');
  return out;
}

// An ID3v1.1 tag.
inline std::string id3v1_tag(const std::string& title, const std::string& album, int track) {
  return "TAG" + fixed(title, 30) + fixed("", 30) + fixed(album, 30) + fixed("", 4) + fixed("", 28) +
         std::string(1, '\0') + std::string(1, static_cast<char>(track)) + std::string(1, '\xFF');
}

// An APEv2 tag (footer only) with text items.
inline std::string ape_tag(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string body;
  for (const auto& [key, value] : items) {
    body += le32(static_cast<std::uint32_t>(value.size())) + le32(0) + key + std::string(1, '\0') + value;
  }
  return body + "APETAGEX" + le32(2000) + le32(static_cast<std::uint32_t>(body.size() + 32)) +
         le32(static_cast<std::uint32_t>(items.size())) + le32(0) + std::string(8, '\0');
}

// `depth` MP4 container boxes, each the only child of the one before.
inline std::string nested_boxes(std::size_t depth) {
  std::string out;
  out.reserve(depth * 8);
  for (std::size_t i = 0; i < depth; ++i) out += be32(static_cast<std::uint32_t>((depth - i) * 8)) + "udta";
  return out;
}

// `depth` ID3v2.3 frames `id`, each holding `fields` and then the next; the
// innermost holds `inner`. Written outside in, so that deep chains cost no more
// than their size.
inline std::string nested_frames(std::size_t depth, const std::string& id, const std::string& fields,
                                 const std::string& inner) {
  std::vector<std::uint32_t> sizes(depth);
  std::size_t below = inner.size();
  for (std::size_t i = depth; i-- > 0;) {
    sizes[i] = static_cast<std::uint32_t>(fields.size() + below);
    below += 10 + fields.size();
  }
  std::string out;
  out.reserve(below);
  for (std::size_t i = 0; i < depth; ++i) out += id + be32(sizes[i]) + std::string(2, '\0') + fields;
  return out + inner;
}

// Chapter fields: element id "c", then start and end times and offsets.
inline std::string chapter_fields() { return std::string("c\0", 2) + std::string(16, '\0'); }
// Table of contents fields: element id "t", top-level and ordered, one child "c".
inline std::string toc_fields() { return std::string("t\0\x03\x01" "c\0", 6); }

// A RIFF (little-endian sizes) or IFF file with one more chunk at its end.
inline std::string with_chunk(std::string file, const std::string& id, const std::string& body, bool big_endian) {
  const auto size = static_cast<std::uint32_t>(body.size());
  file += id + (big_endian ? be32(size) : le32(size)) + body;
  if (body.size() % 2 != 0) file += '\0';
  const auto total = static_cast<std::uint32_t>(file.size() - 8);
  file.replace(4, 4, big_endian ? be32(total) : le32(total));
  return file;
}

// The start of a macOS AppleDouble companion ("._name") file.
inline std::string apple_double() {
  std::string out = std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8) + "Mac OS X        ";
  out.resize(4096, '\0');
  return out;
}

}  // namespace scanner_test
