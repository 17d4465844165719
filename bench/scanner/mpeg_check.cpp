// MPEG reading against a plain TagLib read, for comparing two builds
// (bench/scanner/mpeg_compare builds this program against each and runs both):
//   mpeg_check make <folder>                 writes a set of MP3 files: every MPEG
//                                            version and sample rate, CBR and VBR,
//                                            with and without a Xing/Info header,
//                                            each followed by what collections hold
//                                            after the last frame (tags, pictures,
//                                            junk, zeros, a download's zeros)
//   mpeg_check stored <folder> <work dir>   the tracks a scan of <folder> stores,
//                                            one line per track, sorted by path
//   mpeg_check taglib <folder>               what a plain TagLib read gives for
//                                            each .mp3 file, in the same form
//   mpeg_check time <work dir>               how long reading a few frames followed
//                                            by 1 GiB of zeros (a sparse file, as a
//                                            preallocating download leaves it), and
//                                            by 256 MiB of junk, takes: the median
//                                            of five reads each, page cache warm
//   mpeg_check end <work dir> [reads]        how long reading 1 s of frames followed
//                                            by 256 MiB of short runs of 0xFF bytes,
//                                            and by 256 MiB of random bytes, takes:
//                                            one line per file, the median of
//                                            [reads] (7) reads, page cache warm
//                                            (bench/scanner/mpeg_end_times)
// A line holds: path, title, duration in ms, sample rate.

#include <mpegfile.h>
#include <tag.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.hpp"
#include "db/db.hpp"
#include "scanner/scanner.hpp"
#include "support/taglib/taglib.hpp"
#include "byte_fixtures.hpp"

namespace fs = std::filesystem;
using namespace scanner_test;

namespace {

std::string line(const std::string& path, const std::string& title, long long ms, long long rate) {
  return path + "\t" + title + "\t" + std::to_string(ms) + "\t" + std::to_string(rate);
}

std::vector<std::string> mp3_files(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".mp3") out.push_back(entry.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

int stored(const fs::path& folder, const fs::path& work) {
  fs::create_directories(work);
  const std::string db_path = (work / "mpeg_check.db").string();
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path + suffix);
  if (!db::init_database(db_path)) return 1;
  const commands::AppState state{db_path};
  if (const auto count = scanner::scan_folder(state, folder.string()); !count) {
    std::fprintf(stderr, "scan: %s\n", count.error().c_str());
    return 1;
  }
  auto conn = db::open_connection(db_path);
  if (!conn) return 1;
  const auto tracks = db::get_tracks(conn.value(), std::nullopt, std::nullopt);
  if (!tracks) return 1;
  std::vector<std::string> lines;
  for (const auto& t : tracks.value()) {
    lines.push_back(line(t.file_path, t.title, std::llround(t.duration_secs * 1000), t.sample_rate.value_or(0)));
  }
  std::sort(lines.begin(), lines.end());
  for (const auto& l : lines) std::printf("%s\n", l.c_str());
  return 0;
}

int taglib(const fs::path& folder) {
  const auto files = mp3_files(folder);
  std::vector<std::string> lines(files.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
        TagLib::MPEG::File file(files[i].c_str(), true);
        const auto* p = file.audioProperties();
        if (!file.isValid() || p == nullptr || (p->sampleRate() == 0 && p->channels() == 0)) {
          lines[i] = files[i] + "\t(not read)";
          continue;
        }
        lines[i] = line(files[i], file.tag()->title().to8Bit(true), p->lengthInMilliseconds(), p->sampleRate());
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& l : lines) std::printf("%s\n", l.c_str());
  return 0;
}

int time_reads(const fs::path& work) {
  fs::create_directories(work);
  const fs::path zeros = work / "frames_then_1GiB_zeros.mp3";
  const fs::path junk = work / "frames_then_256MiB_junk.mp3";
  {
    std::ofstream(zeros, std::ios::binary) << mp3_frames(100);
    fs::resize_file(zeros, std::uintmax_t{1} << 30);
    std::ofstream out(junk, std::ios::binary);
    out << mp3_frames(100);
    for (int i = 0; i < 256; ++i) out << noise(1 << 20, i + 1);
  }
  for (const auto& path : {zeros, junk}) {
    std::vector<double> times;
    std::string outcome;
    for (int run = 0; run < 5; ++run) {
      const auto start = std::chrono::steady_clock::now();
      const auto result = kmp::taglib::read_audio_file(path.string());
      times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      outcome = result ? "stored, " + std::to_string(result.value().duration_seconds * 1000 +
                                                     result.value().duration_nanos / 1000000) + " ms"
                       : "refused: " + result.error();
    }
    std::sort(times.begin(), times.end());
    std::printf("%-30s %8.3f s  (%s)\n", path.filename().c_str(), times[2], outcome.c_str());
  }
  fs::remove(zeros);
  fs::remove(junk);
  return 0;
}

// What the end search passes over after the last frame: 0xFF bytes in runs
// shorter than a word, or none but by chance. The files are made once, named
// by their content.
int time_end_search(const fs::path& work, int reads) {
  fs::create_directories(work);
  struct Tail {
    std::string name, label, unit;  // random bytes when the unit is empty
  };
  const std::vector<Tail> tails = {
      {"ff7_00", "FF FF FF FF FF FF FF 00", std::string(7, '\xFF') + '\0'},
      {"ff3_00", "FF FF FF 00", std::string(3, '\xFF') + '\0'},
      {"ff2_00", "FF FF 00", std::string(2, '\xFF') + '\0'},
      {"ff_00", "FF 00", std::string(1, '\xFF') + '\0'},
      {"random", "random bytes", ""},
  };
  constexpr std::size_t kTail = std::size_t{256} << 20;
  for (const auto& [name, label, unit] : tails) {
    const fs::path path = work / ("1s_then_256MiB_" + name + ".mp3");
    if (fs::exists(path) && fs::file_size(path) > kTail) continue;
    std::ofstream out(path, std::ios::binary);
    out << mp3_frames(38);  // 0.99 s
    for (std::size_t i = 0; i < 256; ++i) {
      std::string mib = unit.empty() ? noise(1 << 20, i + 1) : std::string();
      while (mib.size() < (std::size_t{1} << 20)) mib += unit;
      out << mib;
    }
  }
  for (const auto& [name, label, unit] : tails) {
    const fs::path path = work / ("1s_then_256MiB_" + name + ".mp3");
    std::vector<double> times;
    std::string outcome;
    for (int run = 0; run < reads; ++run) {
      const auto start = std::chrono::steady_clock::now();
      const auto result = kmp::taglib::read_audio_file(path.string());
      times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      outcome = result ? std::to_string(result.value().duration_seconds * 1000 + result.value().duration_nanos / 1000000) + " ms"
                       : "refused";
    }
    std::sort(times.begin(), times.end());
    std::printf("%s\t%.3f\t%s\n", label.c_str(), times[times.size() / 2], outcome.c_str());
  }
  return 0;
}

// An ID3v2.4 tag titled "Appended" holding a picture of `picture` bytes.
std::string appended_id3v2(std::size_t picture, bool footer) {
  return id3v24_tag({id3v24_frame("TIT2", std::string(1, '\3') + "Appended"), id3v24_picture(noise(picture, picture))}, footer);
}

std::string id3v1(const std::string& title) { return id3v1_tag(title, "", 1); }

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int make_set(const fs::path& folder) {
  fs::create_directories(folder);
  struct Encoding {
    std::string name, args;
  };
  std::vector<Encoding> encodings;
  for (const int rate : {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000}) {
    const std::string kbps = rate >= 32000 ? "128k" : rate >= 16000 ? "64k" : "32k";
    const std::string r = std::to_string(rate);
    encodings.push_back({r + "_cbr_plain", "-ar " + r + " -b:a " + kbps + " -write_xing 0"});
    encodings.push_back({r + "_cbr_info", "-ar " + r + " -b:a " + kbps});
    encodings.push_back({r + "_vbr_plain", "-ar " + r + " -q:a 4 -write_xing 0"});
    encodings.push_back({r + "_vbr_xing", "-ar " + r + " -q:a 4"});
  }
  // Long enough for a download's zeros, or the zeros after them, to pass 1 MiB.
  encodings.push_back({"44100_cbr_plain_long", "-ar 44100 -b:a 128k -write_xing 0 -t 120"});
  encodings.push_back({"48000_cbr_plain_long", "-ar 48000 -b:a 192k -write_xing 0 -t 120"});
  encodings.push_back({"22050_cbr_plain_long", "-ar 22050 -b:a 64k -write_xing 0 -t 300"});
  encodings.push_back({"44100_vbr_xing_long", "-ar 44100 -q:a 4 -t 120"});
  const fs::path encoded = folder / "encoded";
  fs::create_directories(encoded);
  for (const auto& e : encodings) {
    const fs::path out = encoded / (e.name + ".mp3");
    if (fs::exists(out)) continue;
    const std::string command = "ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=300' -t 3 -c:a libmp3lame " + e.args +
                                " -metadata title=" + e.name + " '" + out.string() + "'";
    if (std::system(command.c_str()) != 0) return 1;
  }
  struct Tail {
    std::string name;
    std::function<std::string(const std::string& audio)> bytes;
  };
  const auto after = [](std::string tail) { return [tail](const std::string& audio) { return audio + tail; }; };
  const std::vector<Tail> tails = {
      {"nothing", after("")},
      {"id3v1", after(id3v1("One"))},
      {"ape", after(ape_tag({{"Title", "Ape"}}))},
      {"ape_id3v1", after(ape_tag({{"Title", "Ape"}}) + id3v1("One"))},
      {"lyrics_id3v1", after(lyrics3v2("la la") + id3v1("One"))},
      {"id3v2_footer_2MiB", after(appended_id3v2(2 << 20, true))},
      {"id3v2_1_5MiB_id3v1", after(appended_id3v2(3 << 19, false) + id3v1("One"))},
      {"id3v2_footer_1_8MiB_id3v1", after(appended_id3v2(1800 << 10, true) + id3v1("One"))},
      {"ape_cover_lyrics_id3v1", after(ape_tag({{"Cover Art (Front)", noise(2 << 20, 5)}}) + lyrics3v2("la") + id3v1("One"))},
      {"junk_100B", after(noise(100, 1))},
      {"junk_64KiB", after(noise(64 << 10, 2))},
      {"junk_1_1MiB", after(noise(1100 << 10, 3))},
      {"junk_5MiB_id3v1", after(noise(5 << 20, 4) + id3v1("One"))},
      {"zeros_1_5MiB", after(std::string(3 << 19, '\0'))},
      {"zeros_3MiB_ape", after(std::string(3 << 20, '\0') + ape_tag({{"Title", "Ape"}}))},
      {"no_ff_2MiB", after(noise(2 << 20, 6, 0xFF))},
      // The first 30 % of the file, then zeros to its full size.
      {"download_30pct", [](const std::string& audio) {
         std::string out = audio.substr(0, audio.size() * 3 / 10);
         out.resize(audio.size(), '\0');
         return out;
       }},
  };
  for (const auto& e : encodings) {
    const std::string audio = read_all(encoded / (e.name + ".mp3"));
    for (const auto& t : tails) {
      std::ofstream(folder / (e.name + "+" + t.name + ".mp3"), std::ios::binary) << t.bytes(audio);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 3) return make_set(argv[2]);
  if (mode == "stored" && argc == 4) return stored(argv[2], argv[3]);
  if (mode == "taglib" && argc == 3) return taglib(argv[2]);
  if (mode == "time" && argc == 3) return time_reads(argv[2]);
  if (mode == "end" && (argc == 3 || argc == 4)) return time_end_search(argv[2], argc == 4 ? std::max(1, std::atoi(argv[3])) : 7);
  std::fprintf(stderr, "usage: mpeg_check make <folder> | stored <folder> <work dir> | taglib <folder> | time <work dir> | end <work dir> [reads]\n");
  return 2;
}
