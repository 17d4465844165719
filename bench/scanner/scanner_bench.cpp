// Folder-scan throughput: builds a library of short files (mixed formats, one
// cover per album) and prints files per second, cold (page cache dropped for
// the files) and warm, for scan_folder against a one-thread TagLib read.
//
//   scanner_bench [work_dir] [files]

#include <fcntl.h>
#include <fileref.h>
#include <tag.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "db/db.hpp"
#include "scanner/cover_keeper.hpp"
#include "scanner/scanner.hpp"
#include "scanner/track_info.hpp"
#include "scanner/walk.hpp"

namespace fs = std::filesystem;

namespace {

int run(const std::string& command) { return std::system(command.c_str()); }

void ffmpeg(const std::string& args) {
  if (run("ffmpeg -hide_banner -loglevel error -nostdin -y " + args) != 0) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", args.c_str());
    std::exit(1);
  }
}

struct Template {
  std::string ext;
  std::string args;
};

// One tagged template per format, then copies retagged per album with TagLib.
void make_library(const fs::path& dir, int files) {
  const fs::path tpl = dir / "templates";
  fs::create_directories(tpl);
  ffmpeg("-f lavfi -i testsrc=s=500x500 -frames:v 1 -q:v 3 " + (tpl / "cover.jpg").string());
  const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -ac 2 ";
  const std::string pic = "-i " + (tpl / "cover.jpg").string() + " -map 0:a -map 1 -c:v copy -disposition:v attached_pic ";
  const std::vector<Template> templates = {
      {"mp3", tone + pic + "-c:a libmp3lame -id3v2_version 3 -metadata:s:v comment=\"Cover (front)\""},
      {"flac", tone + pic + "-c:a flac"},
      {"m4a", tone + pic + "-c:a aac"},
      {"ogg", tone + "-c:a libvorbis"},
      {"opus", tone + "-c:a libopus"},
      {"aif", tone + pic + "-c:a pcm_s16be -write_id3v2 1"},
      {"wav", tone + "-c:a pcm_s16le"},
      {"aac", tone + "-c:a aac -f adts"},
  };
  for (const auto& t : templates) {
    ffmpeg(t.args + " -metadata title=T -metadata album=A -metadata artist=R " + (tpl / ("t." + t.ext)).string());
  }
  const fs::path lib = dir / "library";
  const int per_album = 10;
  for (int i = 0; i < files; ++i) {
    const int album = i / per_album;
    const fs::path folder = lib / ("Artist " + std::to_string(album % 50)) / ("Album " + std::to_string(album));
    fs::create_directories(folder);
    const auto& t = templates[static_cast<std::size_t>(album) % templates.size()];
    const fs::path out = folder / (std::to_string(i % per_album + 1) + " - Song." + t.ext);
    fs::copy_file(tpl / ("t." + t.ext), out, fs::copy_options::overwrite_existing);
    TagLib::FileRef ref(out.c_str(), false);
    if (!ref.isNull() && ref.tag() != nullptr) {
      ref.tag()->setAlbum("Album " + std::to_string(album));
      ref.tag()->setArtist("Artist " + std::to_string(album % 50));
      ref.tag()->setTitle("Song " + std::to_string(i));
      ref.tag()->setTrack(static_cast<unsigned>(i % per_album + 1));
      ref.save();
    }
  }
}

// Evicts the files' pages from the page cache, as after a fresh boot.
void drop_cache(const std::vector<std::string>& files) {
  ::sync();
  for (const auto& f : files) {
    const int fd = ::open(f.c_str(), O_RDONLY);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

double seconds(const std::function<void()>& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "kmp-scanner-bench";
  const int count = argc > 2 ? std::atoi(argv[2]) : 2000;
  if (!fs::exists(dir / "library")) {
    std::printf("generating %d files in %s ...\n", count, (dir / "library").c_str());
    make_library(dir, count);
  }
  const std::string root = (dir / "library").string();
  const auto files = scanner::collect_audio_files(root);
  const double n = static_cast<double>(files.size());
  std::printf("%zu files, %u hardware threads\n", files.size(), std::thread::hardware_concurrency());

  auto scan_once = [&] {
    const std::string db_path = (dir / "bench.db").string();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path + suffix);
    if (!db::init_database(db_path).ok()) std::exit(1);
    const commands::AppState state{db_path};
    auto counted = scanner::scan_folder(state, root);
    if (!counted.ok() || counted.value() == 0) std::fprintf(stderr, "scan failed\n");
  };
  // As the scan reads: covers that cannot be stored are dropped on arrival.
  auto read_parallel = [&] {
    scanner::CoverKeeper keeper;
    (void)scanner::read_tracks_in_parallel(scanner::collect_audio_files(root),
                                           [&keeper](std::size_t i, scanner::TrackInfo& info) { keeper.offer(i, info); });
  };
  auto taglib_one_thread = [&] {
    std::size_t ok = 0;
    for (const auto& f : files) {
      TagLib::FileRef ref(f.c_str(), true);
      if (!ref.isNull() && ref.tag() != nullptr && !ref.tag()->title().isEmpty()) ++ok;
    }
    if (ok == 0) std::fprintf(stderr, "no TagLib reads\n");
  };
  auto ours_one_thread = [&] {
    for (const auto& f : files) (void)scanner::read_track_info(f);
  };

  struct Case {
    const char* name;
    std::function<void()> fn;
  };
  const std::vector<Case> cases = {
      {"scan_folder (walk + parallel read + writes)", scan_once},
      {"walk + parallel read only", read_parallel},
      {"one-thread TagLib FileRef read", taglib_one_thread},
      {"one-thread read_track_info", ours_one_thread},
  };
  std::printf("%-46s %14s %14s\n", "", "cold files/s", "warm files/s");
  for (const auto& c : cases) {
    drop_cache(files);
    const double cold = seconds(c.fn);
    c.fn();  // warm the cache
    const double warm = seconds(c.fn);
    std::printf("%-46s %14.0f %14.0f\n", c.name, n / cold, n / warm);
  }
  return 0;
}
