/*
 * Builds the scanner's audio fixtures with ffmpeg. make_tone turns a one-second lavfi sine input,
 * any picture inputs, stream maps and the caller's arguments into a single ffmpeg command. make
 * uses it to write each format into one directory, tagging most files through with_tags. The PNGs
 * are drawn first because later tones attach them, and the mismatched-extension copies come last
 * because they copy finished tones. format_fixtures passes make to the shared fixture helper.
 */
#include "fixtures.hpp"

#include <gtest/gtest.h>

#include "support/testing.hpp"

namespace scanner_test {

namespace fs = std::filesystem;

// Input 0 is the tone and inputs 1..n are the pictures, mapped in order, so {blue, red} makes blue
// video stream v:0 and red v:1; callers' "-metadata:s:v:N" options count on that order.
void make_tone(const fs::path& out, const std::vector<std::string>& args, const std::vector<fs::path>& pictures) {
  std::vector<std::string> all = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1"};
  for (const auto& p : pictures) all.insert(all.end(), {"-i", p.string()});
  // Forces a stereo output regardless of the sine source.
  all.insert(all.end(), {"-map", "0:a", "-ac", "2"});
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    all.insert(all.end(), {"-map", std::to_string(i + 1)});
  }
  // Video options appear only when pictures exist; copying keeps each attached picture's bytes as
  // they are in the PNG file.
  if (!pictures.empty()) all.insert(all.end(), {"-c:v", "copy", "-disposition:v", "attached_pic"});
  // Caller arguments follow the maps and precede the output path, so they set the codec, sample
  // format, muxer and tags for this output.
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(out.string());
  kmp::testing::ffmpeg(all);
}

namespace {

// Flag/value pairs giving the tag values that format_fixtures' readers expect.
const std::vector<std::string> kTags = {"-metadata", "title=T",          "-metadata", "artist=A",
                                        "-metadata", "album_artist=AA",  "-metadata", "album=AL",
                                        "-metadata", "track=3",          "-metadata", "date=2004"};

// Takes the arguments by value and appends the tags after them.
std::vector<std::string> with_tags(std::vector<std::string> args) {
  args.insert(args.end(), kTags.begin(), kTags.end());
  return args;
}

void make(const fs::path& dir) {
  using kmp::testing::ffmpeg;
  // Single-frame 8x8 solid images, distinguishable by their bytes.
  for (const auto& [name, colour] : {std::pair{"red.png", "red"}, {"blue.png", "blue"}, {"green.png", "green"}}) {
    ffmpeg({"-f", "lavfi", "-i", std::string("color=") + colour + ":s=8x8", "-frames:v", "1", (dir / name).string()});
  }
  const auto red = dir / "red.png", blue = dir / "blue.png", green = dir / "green.png";
  // ID3v2 picture types come from the stream's comment.
  make_tone(dir / "tone.mp3",
            with_tags({"-c:a", "libmp3lame", "-id3v2_version", "3", "-metadata:s:v:0", "comment=Cover (back)",
                       "-metadata:s:v:1", "comment=Cover (front)"}),
            {blue, red});
  make_tone(dir / "tone.flac",
            with_tags({"-c:a", "flac", "-metadata:s:v:0", "comment=Cover (back)", "-metadata:s:v:1",
                       "comment=Cover (front)"}),
            {blue, red});
  make_tone(dir / "tone24.flac", with_tags({"-c:a", "flac", "-sample_fmt", "s32"}));
  make_tone(dir / "tone.wav", with_tags({"-c:a", "pcm_s16le"}));
  make_tone(dir / "tone24.WAVE", with_tags({"-c:a", "pcm_s24le", "-f", "wav"}));
  make_tone(dir / "tone.ogg", with_tags({"-c:a", "libvorbis"}));
  make_tone(dir / "tone.opus", with_tags({"-c:a", "libopus"}));
  make_tone(dir / "tone.oga", with_tags({"-c:a", "flac", "-f", "ogg"}));
  // No tags here.
  make_tone(dir / "tone.aac", {"-c:a", "aac", "-f", "adts"});
  // Green becomes v:0 and is labelled the back cover; red, v:1, gets no comment.
  make_tone(dir / "tone.m4a", with_tags({"-c:a", "aac", "-metadata:s:v:0", "comment=Cover (back)"}), {green, red});
  make_tone(dir / "tone.alac", with_tags({"-c:a", "alac", "-sample_fmt", "s32p", "-f", "ipod"}));
  // FFmpeg's plain MP4 layout adds a box after the ALAC description.
  make_tone(dir / "mp4layout.alac", with_tags({"-c:a", "alac", "-sample_fmt", "s32p", "-f", "mp4"}));
  make_tone(dir / "tone16.m4a", with_tags({"-c:a", "alac", "-sample_fmt", "s16p"}));
  make_tone(dir / "tone.aif", with_tags({"-c:a", "pcm_s16be", "-write_id3v2", "1", "-f", "aiff"}), {red});
  make_tone(dir / "tone24.aiff", with_tags({"-c:a", "pcm_s24be", "-write_id3v2", "1"}));
  // Dropping all metadata gives a FLAC with no tags.
  make_tone(dir / "untagged.flac", {"-c:a", "flac", "-map_metadata", "-1"});
  // Content that does not match the extension.
  fs::copy_file(dir / "tone.flac", dir / "flac_data.mp3");
  fs::copy_file(dir / "tone24.aiff", dir / "aiff_data.wav");
  fs::copy_file(dir / "tone.mp3", dir / "mp3_data.m4a");
  fs::copy_file(dir / "tone.opus", dir / "opus_data.ogg");
  fs::copy_file(dir / "tone.opus", dir / "opus_data.oga");
  fs::copy_file(dir / "tone.oga", dir / "oggflac_data.ogg");
}

}  // namespace

fs::path format_fixtures() { return kmp::testing::shared_fixture_dir("scanner-formats", 3, make); }

}  // namespace scanner_test
