// Crafted and damaged files: nesting that would exhaust a reading thread's stack,
// and files with an audio name but no audio stream that a reader would search
// from end to end. Each must become that file's error and nothing more, after a
// bounded amount of reading. A stream whose last frame stands far before the end
// of its file, as in a download still in progress, is read as TagLib reads it,
// reading the file once.

#include <chapterframe.h>
#include <gtest/gtest.h>
#include <id3v2tag.h>
#include <mp4atom.h>
#include <mpegfile.h>
#include <tableofcontentsframe.h>
#include <tbytevectorstream.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "byte_fixtures.hpp"
#include "commands/commands.hpp"
#include "db/db.hpp"
#include "fixtures.hpp"
#include "scanner/scanner.hpp"
#include "scanner/track_info.hpp"
#include "support/taglib/internal.hpp"
#include "support/testing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace scanner_test;
using kmp::taglib::kMaxNesting;
using kmp::taglib::kStreamSearch;
using kmp::testing::read_file;
using kmp::testing::TempDir;
using kmp::testing::write_file;

constexpr std::size_t kCrashDepth = 50000;  // far beyond what a thread's stack holds

// Encoder output without tags of its own, for containers that get a crafted tag.
fs::path plain_fixtures() {
  return kmp::testing::shared_fixture_dir("scanner-hostile", 1, [](const fs::path& dir) {
    make_tone(dir / "plain.wav", {"-c:a", "pcm_s16le", "-map_metadata", "-1", "-fflags", "+bitexact"});
    make_tone(dir / "plain.aiff", {"-c:a", "pcm_s16be", "-map_metadata", "-1", "-fflags", "+bitexact"});
    make_tone(dir / "plain.flac", {"-c:a", "flac", "-map_metadata", "-1", "-fflags", "+bitexact"});
  });
}

std::string tone_m4a() { return read_file(format_fixtures() / "tone.m4a"); }

// An ID3v2.3 tag titled "Top" holding `chapters` after its title.
std::string titled_tag(const std::string& chapters) { return id3v2_tag({id3_text("TIT2", "Top"), chapters}); }

std::string chapters(std::size_t depth) {
  return nested_frames(depth, "CHAP", chapter_fields(), id3_text("TIT2", "Chapter"));
}

std::string contents(std::size_t depth) {
  return nested_frames(depth, "CTOC", toc_fields(), nested_frames(1, "CHAP", chapter_fields(), id3_text("TIT2", "C")));
}

// The same ID3v2 tag in every container whose reader reads one.
struct Container {
  std::string name;
  std::function<std::string(const std::string& tag)> wrap;
};

std::vector<Container> id3v2_containers() {
  const auto dir = plain_fixtures();
  return {
      {"mp3", [](const std::string& tag) { return tag + mp3_frames(); }},
      {"aac", [](const std::string& tag) { return tag + adts_frames(43); }},
      {"flac", [dir](const std::string& tag) { return tag + read_file(dir / "plain.flac"); }},
      {"wav", [dir](const std::string& tag) { return with_chunk(read_file(dir / "plain.wav"), "id3 ", tag, false); }},
      {"aiff", [dir](const std::string& tag) { return with_chunk(read_file(dir / "plain.aiff"), "ID3 ", tag, true); }},
  };
}

constexpr std::uintmax_t kGiB = std::uintmax_t{1} << 30;

// An interrupted download: a file of the song's full size whose first
// `head.size()` bytes have arrived, the rest still zeros.
std::function<void(const fs::path&)> download(const std::string& head) {
  return [head](const fs::path& p) { kmp::testing::write_with_hole(p, head, kGiB); };
}

struct Hostile {
  std::string name;
  std::function<void(const fs::path&)> write;
};

std::vector<Hostile> hostile_files() {
  const auto bytes = [](std::string data) { return [data](const fs::path& p) { write_file(p, data); }; };
  const std::string boxes = nested_boxes(60000);
  // The content decides the reader: MP4 boxes under other audio names too.
  const std::string bare_mp4 = be32(16) + "ftypM4A " + be32(0) + boxes;
  std::vector<Hostile> out = {
      {"boxes.m4a", bytes(tone_m4a() + boxes)},
      {"boxes.mp3", bytes(bare_mp4)},
      {"boxes.flac", bytes(bare_mp4)},
      {"contents.mp3", bytes(titled_tag(contents(kCrashDepth)) + mp3_frames())},
      {"zeros.mp3", download("")},
      {"zeros.flac", download("")},
      {"zeros.ogg", download("")},
  };
  const std::string deep_tag = titled_tag(chapters(kCrashDepth));
  for (const auto& c : id3v2_containers()) out.push_back({"chapters." + c.name, bytes(c.wrap(deep_tag))});
  return out;
}

TEST(HostileFiles, EachIsSkippedWhileTheFileBesideItIsScanned) {
  TempDir tmp;
  const auto db_path = (tmp / "library.db").string();
  ASSERT_TRUE(db::init_database(db_path).ok());
  const commands::AppState state{db_path};
  const auto normal = id3v2_tag({id3_text("TIT2", "Normal")}) + mp3_frames();
  std::vector<std::string> expected;
  for (const auto& file : hostile_files()) {
    SCOPED_TRACE(file.name);
    const auto folder = tmp / ("folder-" + file.name);
    fs::create_directory(folder);
    file.write(folder / file.name);
    write_file(folder / "normal.mp3", normal);
    const auto before = kmp::testing::bytes_read_by_process();
    const auto count = scanner::scan_folder(state, folder.string());
    const auto read = kmp::testing::bytes_read_by_process() - before;
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(count.value(), 1u);
    // A few searches of the bounded length, where a walk of the file would read gigabytes.
    EXPECT_LT(read, 8 * kStreamSearch);
    expected.push_back((folder / "normal.mp3").string());
  }
  auto conn = db::open_connection(db_path);
  ASSERT_TRUE(conn.ok());
  const auto tracks = db::get_tracks(conn.value(), std::nullopt, std::nullopt);
  ASSERT_TRUE(tracks.ok());
  std::vector<std::string> paths;
  for (const auto& t : tracks.value()) {
    EXPECT_EQ(t.title, "Normal");
    paths.push_back(t.file_path);
  }
  std::sort(paths.begin(), paths.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths, expected);
}

TEST(HostileFiles, RealisticNestingAndLeadingBytesStillRead) {
  TempDir tmp;
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string> title;
  };
  std::vector<Case> cases = {
      {"boxes8.m4a", tone_m4a() + nested_boxes(8), "T"},
      {"contents.mp3", titled_tag(contents(1)) + mp3_frames(), "Top"},
      // A large cover: the tag's size says where the audio starts.
      {"cover.mp3", id3v2_tag({id3_text("TIT2", "Cover"), id3_picture(3, std::string(3 << 20, 'p'))}) + mp3_frames(),
       "Cover"},
      // Bytes between the tag and the first frame, and before a stream without a tag.
      {"padded.mp3", id3v2_tag({id3_text("TIT2", "Padded")}) + std::string(4000, '\0') + mp3_frames(), "Padded"},
      {"junk.mp3", std::string(60000, 'x') + mp3_frames(), std::nullopt},
      {"junk.flac", std::string(60000, 'x') + read_file(plain_fixtures() / "plain.flac"), std::nullopt},
      {"junk.ogg", std::string(60000, 'x') + read_file(format_fixtures() / "tone.ogg"), "T"},
      // Bytes between the last frame and the trailing tag, or the end of the file.
      {"trailing.mp3", mp3_frames() + std::string(60000, '\0') + id3v1_tag("Trailing", "", 1), "Trailing"},
      {"trailing_junk.mp3", id3v2_tag({id3_text("TIT2", "Junk")}) + mp3_frames() + std::string(60000, 'x'), "Junk"},
  };
  for (const auto& c : id3v2_containers()) cases.push_back({"chapters." + c.name, c.wrap(titled_tag(chapters(2))), "Top"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(tmp / c.name, c.bytes);
    const auto result = scanner::read_track_info((tmp / c.name).string());
    ASSERT_TRUE(std::holds_alternative<scanner::TrackInfo>(result)) << std::get<std::string>(result);
    const auto& info = std::get<scanner::TrackInfo>(result);
    // FLAC files take their title from their own comment block, which has none here.
    EXPECT_EQ(info.title, c.name == "chapters.flac" ? std::nullopt : c.title);
    EXPECT_GT(info.duration_secs, 0.5);
  }
}

TEST(HostileFiles, AStreamStartingFarFromTheStartOfItsFileIsNotAudio) {
  TempDir tmp;
  const std::string far(4 << 20, 'x');
  const std::vector<std::pair<std::string, std::string>> files = {
      {"far.mp3", far + mp3_frames()},
      {"far_after_tag.mp3", id3v2_tag({id3_text("TIT2", "t")}) + std::string(4 << 20, '\0') + mp3_frames()},
      {"far.flac", far + read_file(plain_fixtures() / "plain.flac")},
      {"far.ogg", far + read_file(format_fixtures() / "tone.ogg")},
  };
  for (const auto& [name, bytes] : files) {
    write_file(tmp / name, bytes);
    EXPECT_TRUE(std::holds_alternative<std::string>(scanner::read_track_info((tmp / name).string()))) << name;
  }
}

// The frames that have arrived, then the zeros of the rest of the file: stored
// as TagLib reads it, with the length of those frames, after reading the file
// once; the scan after the download has completed stores the whole length.
TEST(HostileFiles, ADownloadInProgressIsStoredWithTheFramesThatArrived) {
  TempDir tmp;
  const auto db_path = (tmp / "library.db").string();
  ASSERT_TRUE(db::init_database(db_path).ok());
  const commands::AppState state{db_path};
  const std::string tag = id3v2_tag({id3_text("TIT2", "Partial")});
  const std::string arrived = tag + mp3_frames(40);
  const std::string complete = tag + mp3_frames(400);
  const auto length_by_taglib = [&](const std::string& bytes) {
    write_file(tmp / "reference.mp3", bytes);
    return TagLib::MPEG::File((tmp / "reference.mp3").c_str(), true).audioProperties()->lengthInMilliseconds() / 1000.0;
  };
  const auto stored_duration = [&] {
    auto conn = db::open_connection(db_path);
    const auto tracks = db::get_tracks(conn.value(), std::nullopt, std::nullopt);
    EXPECT_EQ(tracks.value().size(), 1u);
    EXPECT_EQ(tracks.value().at(0).title, "Partial");
    return tracks.value().at(0).duration_secs;
  };
  const auto folder = tmp / "music";
  fs::create_directory(folder);
  download(arrived)(folder / "song.mp3");

  const auto before = kmp::testing::bytes_read_by_process();
  const auto count = scanner::scan_folder(state, folder.string());
  const auto read = kmp::testing::bytes_read_by_process() - before;
  ASSERT_TRUE(count.ok()) << count.error();
  EXPECT_EQ(count.value(), 1u);
  EXPECT_LT(read, kGiB + 8 * kStreamSearch);
  EXPECT_NEAR(stored_duration(), length_by_taglib(arrived), 1e-9);

  write_file(folder / "song.mp3", complete);
  ASSERT_TRUE(scanner::scan_folder(state, folder.string()).ok());
  EXPECT_NEAR(stored_duration(), length_by_taglib(complete), 1e-9);
}

// With a VBR header in its first frame, TagLib takes a stream's length from the
// header and never searches for its end: such a download reads as its header
// says, after as little reading as a complete file.
TEST(HostileFiles, ADownloadWithAVbrHeaderReadsAsItsHeaderSays) {
  TempDir tmp;
  for (const std::string kind : {"Xing", "VBRI"}) {
    SCOPED_TRACE(kind);
    const auto path = tmp / (kind + ".mp3");
    download(mp3_frames_with_vbr_header(kind, 10000))(path);
    const auto before = kmp::testing::bytes_read_by_process();
    const auto result = scanner::read_track_info(path.string());
    EXPECT_LT(kmp::testing::bytes_read_by_process() - before, 8 * kStreamSearch);
    const auto* info = std::get_if<scanner::TrackInfo>(&result);
    ASSERT_NE(info, nullptr) << std::get<std::string>(result);
    // 10,000 frames of 1152 samples at 44100 Hz, to the millisecond.
    EXPECT_DOUBLE_EQ(info->duration_secs, 261.224);
  }
}

// ---- The limit is where TagLib's own nesting says it is -----------------------

class MemoryFile : public TagLib::File {
 public:
  explicit MemoryFile(TagLib::IOStream* stream) : TagLib::File(stream) {}
  TagLib::Tag* tag() const override { return nullptr; }
  TagLib::AudioProperties* audioProperties() const override { return nullptr; }
  bool save() override { return false; }
};

std::size_t atom_depth(const TagLib::MP4::AtomList& top) {
  std::size_t deepest = 0;
  std::vector<std::pair<const TagLib::MP4::Atom*, std::size_t>> todo;
  for (const auto* a : top) todo.emplace_back(a, 1);
  while (!todo.empty()) {
    const auto [atom, depth] = todo.back();
    todo.pop_back();
    if (!atom->children.isEmpty()) deepest = std::max(deepest, depth);
    for (const auto* c : atom->children) todo.emplace_back(c, depth + 1);
  }
  return deepest;
}

// How deep TagLib itself nests the container boxes of `bytes`.
std::size_t taglib_box_depth(const std::string& bytes) {
  TagLib::ByteVectorStream stream(TagLib::ByteVector(bytes.data(), static_cast<unsigned>(bytes.size())));
  MemoryFile file(&stream);
  const TagLib::MP4::Atoms atoms(&file);
  return atom_depth(atoms.atoms);
}

std::size_t frame_depth(const TagLib::ID3v2::FrameList& top) {
  std::size_t deepest = 0;
  std::vector<std::pair<const TagLib::ID3v2::Frame*, std::size_t>> todo;
  for (const auto* f : top) todo.emplace_back(f, 0);
  while (!todo.empty()) {
    const auto [frame, depth] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, depth);
    TagLib::ID3v2::FrameList inner;
    if (const auto* chap = dynamic_cast<const TagLib::ID3v2::ChapterFrame*>(frame)) inner = chap->embeddedFrameList();
    if (const auto* toc = dynamic_cast<const TagLib::ID3v2::TableOfContentsFrame*>(frame)) inner = toc->embeddedFrameList();
    for (const auto* f : inner) todo.emplace_back(f, depth + 1);
  }
  return deepest;
}

// How deep TagLib itself nests the chapter frames of the tag at the start of `bytes`.
std::size_t taglib_chapter_depth(const std::string& bytes) {
  TagLib::ByteVectorStream stream(TagLib::ByteVector(bytes.data(), static_cast<unsigned>(bytes.size())));
  MemoryFile file(&stream);
  const TagLib::ID3v2::Tag tag(&file, 0);
  return frame_depth(tag.frameList());
}

std::string box(const std::string& type, const std::string& body) {
  return be32(static_cast<std::uint32_t>(8 + body.size())) + type + body;
}

// MP4 layouts TagLib reads in different ways: each gives `n` nested containers.
struct BoxStyle {
  std::string name;
  std::function<std::string(std::size_t n)> chain;
};

std::vector<BoxStyle> box_styles() {
  const auto repeat = [](std::function<std::string(std::size_t level, const std::string& inner)> wrap) {
    return [wrap](std::size_t n) {
      std::string inner = box("free", "");
      for (std::size_t level = n; level-- > 0;) inner = wrap(level, inner);
      return inner;
    };
  };
  const std::vector<std::string> names = {"moov", "trak", "mdia", "minf", "stbl", "udta", "moof", "traf"};
  return {
      {"containers", repeat([names](std::size_t l, const std::string& in) { return box(names[l % names.size()], in); })},
      {"64-bit sizes", repeat([](std::size_t, const std::string& in) {
         return be32(1) + "udta" + be32(0) + be32(static_cast<std::uint32_t>(16 + in.size())) + in;
       })},
      // A meta box is a full box, unless its first child follows its header directly.
      {"meta boxes", repeat([](std::size_t l, const std::string& in) {
         return l % 2 == 0 ? box("meta", std::string(4, '\0') + in) : box("ilst", in);
       })},
      {"apple meta boxes", repeat([](std::size_t l, const std::string& in) {
         return l % 2 == 0 ? box("meta", in) : box("ilst", in);
       })},
      {"sample descriptions", repeat([](std::size_t, const std::string& in) { return box("stsd", std::string(8, '\0') + in); })},
      // Size 0: the box runs to the end of the file.
      {"open-ended", [repeat](std::size_t n) {
         return be32(0) + "moov" + repeat([](std::size_t, const std::string& in) { return box("udta", in); })(n - 1);
       }},
  };
}

TEST(NestingLimit, MatchesTheDepthTagLibBuildsForEveryBoxLayout) {
  TempDir tmp;
  const std::string m4a = tone_m4a();
  for (const auto& style : box_styles()) {
    SCOPED_TRACE(style.name);
    for (const std::size_t n : {kMaxNesting, kMaxNesting + 1}) {
      const std::string bytes = m4a + style.chain(n);
      ASSERT_EQ(taglib_box_depth(bytes), n);
      write_file(tmp / "a.m4a", bytes);
      const auto result = scanner::read_track_info((tmp / "a.m4a").string());
      EXPECT_EQ(std::holds_alternative<scanner::TrackInfo>(result), n <= kMaxNesting) << n;
    }
  }
}

// A zlib stream of stored (uncompressed) blocks, which any inflater reads.
std::string zlib_stored(const std::string& data) {
  std::string out = "\x78\x01";
  std::uint32_t a = 1, b = 0;
  for (const unsigned char ch : data) {
    a = (a + ch) % 65521;
    b = (b + a) % 65521;
  }
  for (std::size_t at = 0; at == 0 || at < data.size(); at += 65535) {
    const auto len = static_cast<std::uint16_t>(std::min<std::size_t>(65535, data.size() - at));
    out += static_cast<char>(at + len >= data.size() ? 1 : 0);
    out += {static_cast<char>(len & 0xFF), static_cast<char>(len >> 8), static_cast<char>(~len & 0xFF),
            static_cast<char>((~len >> 8) & 0xFF)};
    out += data.substr(at, len);
  }
  return out + be32((b << 16) | a);
}

// ID3v2 encodings TagLib reads in different ways.
struct Id3Style {
  std::string name;
  int version = 3;
  bool toc = false;
  bool compressed = false;
  bool length_indicator = false;
  bool frame_unsync = false;
  bool tag_unsync = false;
  bool extended_header = false;
  bool plain_size = false;  // the outermost chapter of a version 4 tag sized as in version 3
};

std::uint32_t from_synchsafe(std::uint32_t n) {
  return ((n >> 24) & 0x7F) << 21 | ((n >> 16) & 0x7F) << 14 | ((n >> 8) & 0x7F) << 7 | (n & 0x7F);
}

// A chapter frame whose plain size also reads as a smaller synchsafe one that
// cuts its embedded frames short: only the frame that follows at the plain
// size shows which is meant.
std::string plainly_sized_chapter(const std::string& inner) {
  std::string fields = chapter_fields() + inner;
  const auto is_id = [](const std::string& id) {
    return id.size() == 4 && std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isupper(c) || std::isdigit(c); });
  };
  for (;;) {
    const auto size = static_cast<std::uint32_t>(fields.size());
    const std::uint32_t cut = from_synchsafe(size);
    if (size > 127 && (size & 0x80808080u) == 0 && cut + 100 < inner.size() && !is_id(fields.substr(cut, 4))) break;
    fields += '\0';
  }
  return "CHAP" + be32(static_cast<std::uint32_t>(fields.size())) + std::string(2, '\0') + fields;
}

std::string styled_frame(const Id3Style& s, const std::string& id, const std::string& fields) {
  std::string body = fields;
  char flags = 0;
  if (s.version == 3 && s.compressed) {
    flags = '\x80';
    body = be32(static_cast<std::uint32_t>(fields.size())) + zlib_stored(fields);
  } else if (s.version == 4) {
    if (s.compressed) flags |= 0x08 | 0x01;
    if (s.length_indicator) flags |= 0x01;
    if (s.frame_unsync) flags |= 0x02;
    if (s.compressed) {
      body = synchsafe(static_cast<std::uint32_t>(fields.size())) + zlib_stored(fields);
    } else if (s.length_indicator) {
      body = synchsafe(static_cast<std::uint32_t>(fields.size())) + fields;
    }
  }
  const auto size = static_cast<std::uint32_t>(body.size());
  return id + (s.version == 4 ? synchsafe(size) : be32(size)) + std::string(1, '\0') + flags + body;
}

std::string styled_tag(const Id3Style& s, std::size_t depth) {
  std::string inner = styled_frame(s, "TIT2", std::string("\0Chapter", 8));
  for (std::size_t i = s.plain_size ? 1 : 0; i < depth; ++i) {
    inner = s.toc ? styled_frame(s, "CTOC", toc_fields() + inner) : styled_frame(s, "CHAP", chapter_fields() + inner);
  }
  if (s.plain_size) inner = plainly_sized_chapter(inner) + styled_frame(s, "TIT3", std::string("\0Sub", 4));
  std::string body = styled_frame(s, "TIT2", std::string("\0Top", 4)) + inner;
  char flags = 0;
  if (s.tag_unsync) flags |= '\x80';
  if (s.extended_header) {
    flags |= 0x40;
    body = synchsafe(6) + "\x01" + std::string(1, '\0') + body;
  }
  return "ID3" + std::string(1, static_cast<char>(s.version)) + std::string(1, '\0') + flags +
         synchsafe(static_cast<std::uint32_t>(body.size())) + body;
}

TEST(NestingLimit, MatchesTheDepthTagLibBuildsForEveryChapterEncoding) {
  TempDir tmp;
  const std::vector<Id3Style> styles = {
      {"version 3"},
      {"version 3, tables of contents", 3, true},
      {"version 3, compressed", 3, false, true},
      {"version 3, unsynchronised tag", 3, false, false, false, false, true},
      {"version 4", 4},
      {"version 4, tables of contents", 4, true},
      {"version 4, compressed", 4, false, true},
      {"version 4, length indicators", 4, false, false, true},
      {"version 4, unsynchronised frames", 4, false, false, false, true},
      {"version 4, extended header", 4, false, false, false, false, false, true},
      {"version 4, a plain frame size", 4, false, false, false, false, false, false, true},
  };
  for (const auto& style : styles) {
    SCOPED_TRACE(style.name);
    for (const std::size_t n : {kMaxNesting, kMaxNesting + 1}) {
      const std::string bytes = styled_tag(style, n) + mp3_frames();
      ASSERT_EQ(taglib_chapter_depth(bytes), n);
      write_file(tmp / "a.mp3", bytes);
      const auto result = scanner::read_track_info((tmp / "a.mp3").string());
      const auto* info = std::get_if<scanner::TrackInfo>(&result);
      EXPECT_EQ(info != nullptr, n <= kMaxNesting) << n;
      if (info != nullptr) {
        EXPECT_EQ(info->title, std::optional<std::string>("Top"));
      }
    }
  }
}

}  // namespace
