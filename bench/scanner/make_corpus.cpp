// Builds the scan benchmark's library once: 10,000 tracks in 1,000 albums,
// every track tagged and carrying its album's JPEG cover (about 150 KB, distinct
// per album). Formats by share of tracks: mp3 50 %, flac 25 %, m4a 10 %, ogg,
// opus and wav 5 % each. Audio is one second of tone, made once per format with
// ffmpeg; each track is a copy of its format's template, tagged with TagLib.
//
//   scan_corpus <dir> [albums] [tracks per album]
//
// The library is written to <dir>.partial and renamed to <dir> when complete, so
// an interrupted run never leaves a corpus that looks finished.

#include <fileref.h>
#include <flacfile.h>
#include <flacpicture.h>
#include <id3v2tag.h>
#include <attachedpictureframe.h>
#include <textidentificationframe.h>
#include <mp4file.h>
#include <mpegfile.h>
#include <opusfile.h>
#include <tag.h>
#include <vorbisfile.h>
#include <wavfile.h>
#include <xiphcomment.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Any nonzero exit ends the whole program with status 1. The .partial folder is left behind, and
// the next run removes it.
void ffmpeg(const std::string& args) {
  const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y " + args;
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", args.c_str());
    std::exit(1);
  }
}

// Reads the file as raw bytes. A file that cannot be opened yields an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Track slot (index within 20) to format: 10 mp3, 5 flac, 2 m4a, 1 each of the rest.
const char* format_of_track(int track) {
  // The track index counts across albums, so with 10 tracks per album, even albums are all mp3 and
  // odd albums hold 5 flac, 2 m4a, ogg, opus and wav.
  static const char* const kSlots[20] = {"mp3", "mp3",  "mp3",  "mp3", "mp3",  "mp3", "mp3",
                                         "mp3", "mp3",  "mp3",  "flac", "flac", "flac", "flac",
                                         "flac", "m4a", "m4a", "ogg", "opus", "wav"};
  return kSlots[track % 20];
}

// The base picture with a comment segment naming the album right after the
// start-of-image marker: a valid JPEG whose bytes differ per album.
std::string album_cover(const std::string& base, int album) {
  // The segment is FF FE, then a big-endian length that counts its own two bytes plus the note.
  // "kmp bench album 7" is 17 characters, so the length is 19 (00 13). It is spliced in after the
  // two start-of-image bytes.
  const std::string note = "kmp bench album " + std::to_string(album);
  const std::size_t length = note.size() + 2;
  std::string segment = "\xFF\xFE";
  segment.push_back(static_cast<char>(length >> 8));
  segment.push_back(static_cast<char>(length & 0xFF));
  segment += note;
  return base.substr(0, 2) + segment + base.substr(2);
}

struct TrackTags {
  std::string title, artist, album_artist, album;
  unsigned number = 0, year = 0;
};

// The explicit length keeps every byte, including zero bytes inside the JPEG data.
TagLib::ByteVector bytes_of(const std::string& s) { return TagLib::ByteVector(s.data(), static_cast<unsigned>(s.size())); }
TagLib::String text(const std::string& s) { return TagLib::String(s, TagLib::String::UTF8); }

// Only the fields every tag type shares; each format stores the album artist its own way.
void set_common(TagLib::Tag* tag, const TrackTags& t) {
  tag->setTitle(text(t.title));
  tag->setArtist(text(t.artist));
  tag->setAlbum(text(t.album));
  tag->setTrack(t.number);
  tag->setYear(t.year);
}

// Album artist goes in a TPE2 frame, and the cover goes in a front-cover picture frame. Frames are
// heap-allocated because addFrame hands them over to the tag.
void tag_id3v2(TagLib::ID3v2::Tag* tag, const TrackTags& t, const std::string& cover) {
  set_common(tag, t);
  auto* tpe2 = new TagLib::ID3v2::TextIdentificationFrame("TPE2", TagLib::String::UTF8);
  tpe2->setText(text(t.album_artist));
  tag->addFrame(tpe2);
  auto* pic = new TagLib::ID3v2::AttachedPictureFrame;
  pic->setMimeType("image/jpeg");
  pic->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
  pic->setPicture(bytes_of(cover));
  tag->addFrame(pic);
}

TagLib::FLAC::Picture* flac_picture(const std::string& cover) {
  auto* pic = new TagLib::FLAC::Picture;
  pic->setType(TagLib::FLAC::Picture::FrontCover);
  pic->setMimeType("image/jpeg");
  pic->setData(bytes_of(cover));
  return pic;
}

// Used for both Ogg Vorbis and Opus; the picture is added to the comment as a FLAC-style picture
// block.
void tag_xiph(TagLib::Ogg::XiphComment* tag, const TrackTags& t, const std::string& cover) {
  set_common(tag, t);
  tag->addField("ALBUMARTIST", text(t.album_artist));
  tag->addPicture(flac_picture(cover));
}

// Files are opened without reading audio properties, since only tags are written. Any extension
// not matched above is tagged as WAV. The result of save is the success flag.
bool write_tags(const fs::path& file, const std::string& ext, const TrackTags& t, const std::string& cover) {
  const char* path = file.c_str();
  if (ext == "mp3") {
    TagLib::MPEG::File f(path, false);
    tag_id3v2(f.ID3v2Tag(true), t, cover);
    // StripOthers removes any other tag types, so the file holds only the ID3v2 tag.
    return f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers);
  }
  if (ext == "flac") {
    TagLib::FLAC::File f(path, false);
    // Passing true creates the Vorbis comment if the template has none.
    set_common(f.xiphComment(true), t);
    f.xiphComment(true)->addField("ALBUMARTIST", text(t.album_artist));
    f.addPicture(flac_picture(cover));
    return f.save();
  }
  if (ext == "m4a") {
    TagLib::MP4::File f(path, false);
    set_common(f.tag(), t);
    // aART holds the album artist, and covr holds a list with the one JPEG.
    f.tag()->setItem("aART", TagLib::StringList(text(t.album_artist)));
    TagLib::MP4::CoverArtList covers;
    covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, bytes_of(cover)));
    f.tag()->setItem("covr", covers);
    return f.save();
  }
  if (ext == "ogg") {
    TagLib::Ogg::Vorbis::File f(path, false);
    tag_xiph(f.tag(), t, cover);
    return f.save();
  }
  if (ext == "opus") {
    TagLib::Ogg::Opus::File f(path, false);
    tag_xiph(f.tag(), t, cover);
    return f.save();
  }
  TagLib::RIFF::WAV::File f(path, false);
  tag_id3v2(f.ID3v2Tag(), t, cover);
  return f.save(TagLib::RIFF::WAV::File::ID3v2);
}

void make_templates(const fs::path& dir) {
  fs::create_directories(dir);
  // Noise compresses badly, so a 600x600 picture at this quality is ~150 KB.
  ffmpeg("-f lavfi -i \"nullsrc=s=600x600,geq=lum='random(1)*255':cb=128:cr=128\" -frames:v 1 -q:v 9 " +
         (dir / "cover.jpg").string());
  // One second of a 440 Hz stereo tone; -map_metadata -1 keeps ffmpeg's metadata out of the
  // templates, so only the tags written later are present.
  const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -ac 2 -map_metadata -1 ";
  const std::vector<std::pair<std::string, std::string>> formats = {
      {"mp3", "-c:a libmp3lame -b:a 128k"}, {"flac", "-c:a flac"},  {"m4a", "-c:a aac"},
      {"ogg", "-c:a libvorbis"},           {"opus", "-c:a libopus"}, {"wav", "-c:a pcm_s16le"},
  };
  for (const auto& [ext, codec] : formats) ffmpeg(tone + codec + " " + (dir / ("t." + ext)).string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: scan_corpus <dir> [albums] [tracks per album]\n");
    return 2;
  }
  const fs::path out = argv[1];
  // atoi turns a non-numeric count into 0. With 0 albums, no tracks are made and the empty corpus
  // is still renamed into place.
  const int albums = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int per_album = argc > 3 ? std::atoi(argv[3]) : 10;
  // Any existing path counts as a finished corpus, whatever it holds.
  if (fs::exists(out)) {
    std::printf("corpus already at %s\n", out.c_str());
    return 0;
  }
  const fs::path partial = out.string() + ".partial";
  // Clears what an interrupted run left behind.
  fs::remove_all(partial);
  const fs::path templates = partial / "templates";
  make_templates(templates);
  const std::string base_cover = read_file(templates / "cover.jpg");
  std::printf("cover template: %zu bytes\n", base_cover.size());

  // `next` hands each album index to exactly one thread. `failed` stops the other threads once
  // their current album is done.
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  auto worker = [&] {
    for (int album; (album = next.fetch_add(1)) < albums && !failed;) {
      const std::string cover = album_cover(base_cover, album);
      // Every tenth album is a compilation: its track artists differ.
      const bool compilation = album % 10 == 9;
      // Album numbers wrap at 200 artists, so albums 7 and 207 share "Artist 7" and its folder.
      const std::string album_artist = compilation ? "Various Artists" : "Artist " + std::to_string(album % 200);
      const fs::path folder = partial / "library" / album_artist / ("Album " + std::to_string(album));
      fs::create_directories(folder);
      for (int n = 0; n < per_album; ++n) {
        const int track = album * per_album + n;
        const std::string ext = format_of_track(track);
        TrackTags t;
        t.title = "Song " + std::to_string(track);
        t.artist = compilation ? "Guest " + std::to_string(track % 500) : album_artist;
        t.album_artist = album_artist;
        t.album = "Album " + std::to_string(album);
        t.number = static_cast<unsigned>(n + 1);
        t.year = static_cast<unsigned>(1960 + album % 60);
        // Track numbers are zero-padded to two digits: n = 8 gives "09", and n = 9 gives "10".
        const fs::path file = folder / ((n < 9 ? "0" : "") + std::to_string(n + 1) + " - " + t.title + "." + ext);
        // Each track starts as a byte copy of its format's template and is then tagged in place.
        fs::copy_file(templates / ("t." + ext), file, fs::copy_options::overwrite_existing);
        if (!write_tags(file, ext, t, cover)) {
          std::fprintf(stderr, "tagging failed: %s\n", file.c_str());
          failed = true;
          return;
        }
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  if (failed) return 1;
  // Reached only when no thread failed, so the final name appears only for a complete corpus.
  fs::rename(partial, out);
  std::printf("corpus of %d tracks in %d albums at %s\n", albums * per_album, albums, out.c_str());
  return 0;
}
