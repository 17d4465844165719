// Tag items read at frame/field level. TagLib's generic accessors cannot tell an
// empty item from a missing one, and its property map gives an empty list for an
// empty ID3v2 text frame.

#include <apetag.h>
#include <attachedpictureframe.h>
#include <flacpicture.h>
#include <id3v1tag.h>
#include <id3v2tag.h>
#include <infotag.h>
#include <mp4tag.h>
#include <textidentificationframe.h>
#include <xiphcomment.h>

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "support/taglib/internal.hpp"

namespace kmp::taglib {
namespace {

std::string utf8(const TagLib::String& s) { return s.to8Bit(true); }

Item text_item(std::string text) { return Item{true, std::move(text)}; }

// The number part of a "N/M" track field, as ID3v2 and APE define it.
Item number_part(Item item) {
  if (item.is_text) {
    const auto slash = item.text.find('/');
    if (slash != std::string::npos) item.text.resize(slash);
  }
  return item;
}

std::optional<Item> id3v2_item(const TagLib::ID3v2::Tag& tag, const char* id) {
  const auto& map = tag.frameListMap();
  const auto it = map.find(id);
  if (it == map.end() || it->second.isEmpty()) return std::nullopt;
  // A frame may hold several NUL-separated texts; each is an item of its own,
  // so the first text is the first item (toString() would join them with spaces).
  if (const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(it->second.front())) {
    const auto fields = text->fieldList();
    return text_item(fields.isEmpty() ? std::string() : utf8(fields.front()));
  }
  return Item{};
}

std::optional<Item> xiph_item(const TagLib::Ogg::XiphComment& tag, const char* key) {
  const auto& map = tag.fieldListMap();
  const auto it = map.find(key);
  if (it == map.end() || it->second.isEmpty()) return std::nullopt;
  return text_item(utf8(it->second.front()));
}

std::optional<Item> ape_item(const TagLib::APE::Tag& tag, const char* key) {
  const auto& map = tag.itemListMap();
  const auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  const auto& item = it->second;
  if (item.type() != TagLib::APE::Item::Text) return Item{};
  const auto values = item.values();
  return text_item(values.isEmpty() ? std::string() : utf8(values.front()));
}

std::optional<Item> mp4_item(const TagLib::MP4::Tag& tag, const char* key) {
  if (!tag.contains(key)) return std::nullopt;
  const auto item = tag.item(key);
  const auto list = item.toStringList();
  if (!item.isValid() || list.isEmpty()) return Item{};
  return text_item(utf8(list.front()));
}

std::optional<Item> info_item(const TagLib::RIFF::Info::Tag& tag, const char* id) {
  const auto map = tag.fieldListMap();
  const auto it = map.find(id);
  if (it == map.end()) return std::nullopt;
  return text_item(utf8(it->second));
}

// ID3v1 fields have a fixed width, so an empty one is an unset one.
std::optional<Item> id3v1_text(const TagLib::String& s) {
  if (s.isEmpty()) return std::nullopt;
  return text_item(utf8(s));
}

std::optional<Item> id3v1_number(unsigned int n) {
  if (n == 0) return std::nullopt;
  return text_item(std::to_string(n));
}

}  // namespace

SharedBytes::SharedBytes(std::string owned) {
  auto owner = std::make_shared<const std::string>(std::move(owned));
  view_ = *owner;
  owner_ = std::move(owner);
}

SharedBytes bytes_of(const TagLib::ByteVector& v) {
  // A copy of a ByteVector shares its buffer; only the non-const data() would
  // make it copy the bytes.
  auto owner = std::make_shared<const TagLib::ByteVector>(v);
  const std::string_view view(owner->data(), owner->size());
  return SharedBytes(std::move(owner), view);
}

Tag from_id3v2(const TagLib::ID3v2::Tag& tag) {
  Tag out;
  out.title = id3v2_item(tag, "TIT2");
  out.artist = id3v2_item(tag, "TPE1");
  out.album_artist = id3v2_item(tag, "TPE2");
  out.album = id3v2_item(tag, "TALB");
  if (auto n = id3v2_item(tag, "TRCK")) out.track_number = number_part(std::move(*n));
  // TagLib turns a version 2.3 TYER frame into TDRC while it parses; a TYER
  // frame is left only where a version 2.4 tag carries one anyway.
  out.year = id3v2_item(tag, "TYER");
  out.recording_date = id3v2_item(tag, "TDRC");
  const auto& map = tag.frameListMap();
  if (const auto it = map.find("APIC"); it != map.end()) {
    for (const auto* frame : it->second) {
      if (const auto* pic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
        out.pictures.push_back(Picture{static_cast<int>(pic->type()), bytes_of(pic->picture())});
      }
    }
  }
  return out;
}

Tag from_ape(const TagLib::APE::Tag& tag) {
  Tag out;
  out.title = ape_item(tag, "TITLE");
  out.artist = ape_item(tag, "ARTIST");
  out.album_artist = ape_item(tag, "ALBUM ARTIST");
  out.album = ape_item(tag, "ALBUM");
  if (auto n = ape_item(tag, "TRACK")) out.track_number = number_part(std::move(*n));
  out.year = ape_item(tag, "YEAR");
  static constexpr std::array<std::pair<const char*, int>, 21> kCovers = {{
      {"COVER ART (OTHER)", 0},        {"COVER ART (PNG ICON)", 1},          {"COVER ART (ICON)", 2},
      {"COVER ART (FRONT)", 3},        {"COVER ART (BACK)", 4},              {"COVER ART (LEAFLET)", 5},
      {"COVER ART (MEDIA)", 6},        {"COVER ART (LEAD ARTIST)", 7},       {"COVER ART (ARTIST)", 8},
      {"COVER ART (CONDUCTOR)", 9},    {"COVER ART (BAND)", 10},             {"COVER ART (COMPOSER)", 11},
      {"COVER ART (LYRICIST)", 12},    {"COVER ART (RECORDING LOCATION)", 13}, {"COVER ART (DURING RECORDING)", 14},
      {"COVER ART (DURING PERFORMANCE)", 15}, {"COVER ART (VIDEO CAPTURE)", 16}, {"COVER ART (FISH)", 17},
      {"COVER ART (ILLUSTRATION)", 18}, {"COVER ART (BAND LOGO)", 19},       {"COVER ART (PUBLISHER LOGO)", 20},
  }};
  // APE items carry no order of their own; the numbering order stands in for it.
  const auto& map = tag.itemListMap();
  for (const auto& [key, type] : kCovers) {
    const auto it = map.find(key);
    if (it == map.end() || it->second.type() != TagLib::APE::Item::Binary) continue;
    const auto data = it->second.binaryData();
    const int nul = data.find('\0');
    if (nul < 0) continue;
    out.pictures.push_back(Picture{type, bytes_of(data.mid(static_cast<unsigned int>(nul) + 1))});
  }
  return out;
}

Tag from_id3v1(const TagLib::ID3v1::Tag& tag) {
  Tag out;
  out.title = id3v1_text(tag.title());
  out.artist = id3v1_text(tag.artist());
  out.album = id3v1_text(tag.album());
  out.track_number = id3v1_number(tag.track());
  out.year = id3v1_number(tag.year());
  return out;
}

Tag from_xiph(const TagLib::Ogg::XiphComment& tag) {
  Tag out;
  out.title = xiph_item(tag, "TITLE");
  out.artist = xiph_item(tag, "ARTIST");
  out.album_artist = xiph_item(tag, "ALBUMARTIST");
  out.album = xiph_item(tag, "ALBUM");
  out.track_number = xiph_item(tag, "TRACKNUMBER");
  out.year = xiph_item(tag, "YEAR");
  out.recording_date = xiph_item(tag, "DATE");
  for (const auto* pic : const_cast<TagLib::Ogg::XiphComment&>(tag).pictureList()) {
    out.pictures.push_back(Picture{static_cast<int>(pic->type()), bytes_of(pic->data())});
  }
  return out;
}

Tag from_mp4(const TagLib::MP4::Tag& tag) {
  Tag out;
  out.title = mp4_item(tag, "\251nam");
  out.artist = mp4_item(tag, "\251ART");
  out.album_artist = mp4_item(tag, "aART");
  out.album = mp4_item(tag, "\251alb");
  if (tag.contains("trkn")) {
    const int number = tag.item("trkn").toIntPair().first;
    if (number > 0) out.track_number = text_item(std::to_string(number));
  }
  out.recording_date = mp4_item(tag, "\251day");
  if (tag.contains("covr")) {
    for (const auto& art : tag.item("covr").toCoverArtList()) out.pictures.push_back(Picture{0, bytes_of(art.data())});
  }
  return out;
}

Tag from_riff_info(const TagLib::RIFF::Info::Tag& tag) {
  Tag out;
  out.title = info_item(tag, "INAM");
  out.artist = info_item(tag, "IART");
  out.album = info_item(tag, "IPRD");
  out.track_number = info_item(tag, "IPRT");
  out.recording_date = info_item(tag, "ICRD");
  return out;
}

}  // namespace kmp::taglib
