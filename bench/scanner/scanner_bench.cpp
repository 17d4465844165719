// Folder-scan benchmark on a prepared library (bench/scanner/run makes one):
//   1. the full scan through add_watched_folder and the real dispatcher, against
//      a plain TagLib read of the same files on 8 threads (tags, audio
//      properties, the first picture); goal: scan <= 1.5 x read;
//   2. the scan's peak resident size above the size before it; goal <= 64 MiB;
//   3. the resident size after the scan above the size before it; goal <= 32 MiB;
// and, as a check of the writes' short transactions, how long an
// artist-information save on another connection waits during a scan.
// The page cache is warm (the files are read once before anything is timed).
// Three scans measure memory (the process's first scan among them, whose time
// is printed apart); then five scans and five plain reads take turns, and the
// ratio is of their medians.
//
//   scanner_bench <library dir> <work dir>
// The database of the last scan stays at <work dir>/scan.db.

#include <attachedpictureframe.h>
#include <fileref.h>
#include <flacfile.h>
#include <id3v2tag.h>
#include <mp4file.h>
#include <mpegfile.h>
#include <opusfile.h>
#include <tag.h>
#include <vorbisfile.h>
#include <wavfile.h>
#include <xiphcomment.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.hpp"
#include "db/db.hpp"
#include "scanner/read_ahead.hpp"
#include "scanner/scanner.hpp"
#include "scanner/worker_pool.hpp"
#include "scanner/walk.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kReadThreads = 8;
constexpr int kRuns = 5;
// Scans that measure memory, the process's first scan among them.
constexpr int kMemoryRuns = 3;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Sets the peak resident size back to the current one.
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// The first picture's bytes, by the file's own tag API (what a player reading
// covers would do with TagLib alone).
std::string first_picture(TagLib::File* file) {
  auto id3_picture = [](TagLib::ID3v2::Tag* tag) -> std::string {
    if (tag == nullptr) return {};
    const auto& frames = tag->frameListMap()["APIC"];
    if (frames.isEmpty()) return {};
    const auto* pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frames.front());
    return pic ? std::string(pic->picture().data(), pic->picture().size()) : std::string();
  };
  auto flac_list = [](const TagLib::List<TagLib::FLAC::Picture*>& list) -> std::string {
    if (list.isEmpty()) return {};
    return std::string(list.front()->data().data(), list.front()->data().size());
  };
  if (auto* f = dynamic_cast<TagLib::MPEG::File*>(file)) return id3_picture(f->ID3v2Tag());
  if (auto* f = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) return id3_picture(f->ID3v2Tag());
  if (auto* f = dynamic_cast<TagLib::FLAC::File*>(file)) return flac_list(f->pictureList());
  if (auto* f = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) return flac_list(f->tag()->pictureList());
  if (auto* f = dynamic_cast<TagLib::Ogg::Opus::File*>(file)) return flac_list(f->tag()->pictureList());
  if (auto* f = dynamic_cast<TagLib::MP4::File*>(file)) {
    const auto covers = f->tag()->item("covr").toCoverArtList();
    if (covers.isEmpty()) return {};
    return std::string(covers.front().data().data(), covers.front().data().size());
  }
  return {};
}

// Reads every file on kReadThreads threads; returns how many gave a picture.
std::size_t plain_taglib_read(const std::vector<std::string>& files) {
  std::atomic<std::size_t> next{0}, pictures{0};
  auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
      TagLib::FileRef ref(files[i].c_str(), true, TagLib::AudioProperties::Average);
      if (ref.isNull()) continue;
      const TagLib::Tag* tag = ref.tag();
      std::string fields;
      if (tag != nullptr) {
        fields = tag->title().to8Bit(true) + tag->artist().to8Bit(true) + tag->album().to8Bit(true);
        fields += std::to_string(tag->track() + tag->year());
      }
      if (const auto* props = ref.audioProperties()) {
        fields += std::to_string(props->lengthInMilliseconds() + props->sampleRate());
      }
      if (!first_picture(ref.file()).empty()) pictures.fetch_add(1);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kReadThreads; ++t) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  return pictures.load();
}

void warm_page_cache(const std::vector<std::string>& files) {
  std::vector<char> buffer(1 << 20);
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
    }
  }
}

std::string fresh_database(const fs::path& work, const std::string& name) {
  const std::string db_path = (work / name).string();
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path + suffix);
  if (auto init = db::init_database(db_path); !init) {
    std::fprintf(stderr, "init_database: %s\n", init.error().c_str());
    std::exit(1);
  }
  return db_path;
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// add_watched_folder through the dispatcher, as the page sends it.
std::string add_watched_folder(const std::string& db_path, const std::string& folder) {
  const commands::AppState state{db_path};
  commands::Services services;
  services.scan_folder = scanner::scan_folder;
  std::optional<commands::Reply> reply;
  commands::dispatch_command(&state, services, "add_watched_folder", "{\"path\":" + json_string(folder) + "}",
                             [&](commands::Reply r) { reply = std::move(r); });
  if (!reply || !reply->ok) {
    std::fprintf(stderr, "add_watched_folder failed: %s\n", reply ? reply->text.c_str() : "no reply");
    std::exit(1);
  }
  return reply->text;
}

// The scan replies before the rest of its log is copied into the database
// file; that copy is waited for outside the timed reply, before the next run
// replaces the files. Returns how long it still took.
std::vector<double> finish_times;
void wait_for_log_copy() {
  const auto start = Clock::now();
  db::wait_for_background_finish();
  finish_times.push_back(seconds_since(start));
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Saves artist information every 20 ms on a connection of its own while `busy`
// holds; returns each save's duration in milliseconds (a failed save is -1).
std::vector<double> save_while(const std::string& db_path, std::int64_t artist_id, const std::atomic<bool>& busy) {
  std::vector<double> waits;
  auto conn = db::open_connection(db_path);
  if (!conn) return waits;
  while (busy) {
    const auto start = Clock::now();
    auto saved = db::save_artist_metadata(*conn, artist_id, "https://example.org/a.jpg", "bio", "summary",
                                          "https://example.org/a", std::nullopt, std::nullopt);
    waits.push_back(saved ? seconds_since(start) * 1000.0 : -1.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return waits;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: scanner_bench <library dir> <work dir>\n");
    return 2;
  }
  const std::string root = argv[1];
  const fs::path work = argv[2];
  fs::create_directories(work);
  const auto files = scanner::collect_audio_files(root);
  std::printf("%zu files under %s, %u hardware threads\n", files.size(), root.c_str(),
              std::thread::hardware_concurrency());
  warm_page_cache(files);

  // Memory first, in a process that has done nothing else yet.
  const long before = status_kib("VmRSS");
  const bool peak_reset = reset_peak();
  const std::string db_path = fresh_database(work, "scan.db");
  std::vector<double> scan_times;
  auto start = Clock::now();
  const std::string count = add_watched_folder(db_path, root);
  scan_times.push_back(seconds_since(start));
  const long peak = status_kib("VmHWM");
  const long after = status_kib("VmRSS");
  wait_for_log_copy();

  for (int run = 1; run < kMemoryRuns; ++run) {
    const std::string again = fresh_database(work, "scan.db");
    start = Clock::now();
    (void)add_watched_folder(again, root);
    scan_times.push_back(seconds_since(start));
    wait_for_log_copy();
  }
  const long after_runs = status_kib("VmRSS");

  // The timed runs: scans and plain reads take turns, so that a change in the
  // machine's load falls on both alike.
  const std::vector<double> first_scans = scan_times;
  scan_times.clear();
  std::vector<double> read_times;
  std::size_t pictures = 0;
  for (int run = 0; run < kRuns; ++run) {
    start = Clock::now();
    pictures = plain_taglib_read(files);
    read_times.push_back(seconds_since(start));
    const std::string again = fresh_database(work, "scan.db");
    start = Clock::now();
    (void)add_watched_folder(again, root);
    scan_times.push_back(seconds_since(start));
    wait_for_log_copy();
  }

  // Where the scan's time goes: the walk, and the walk with our reads alone.
  std::vector<double> walk_times, our_read_times;
  for (int run = 0; run < kRuns; ++run) {
    start = Clock::now();
    const auto listed = scanner::collect_audio_files(root);
    walk_times.push_back(seconds_since(start));
    scanner::ReadAhead reads(listed, 16 * scanner::worker_count(), 24u << 20);
    for (std::size_t i = 0; i < listed.size(); ++i) (void)reads.take_next();
    our_read_times.push_back(seconds_since(start));
  }

  // A rescan of the same library while another connection saves artist information.
  std::vector<double> waits;
  {
    std::atomic<bool> busy{true};
    std::thread saver([&] { waits = save_while(db_path, 1, busy); });
    (void)add_watched_folder(db_path, root);
    db::wait_for_background_finish();
    busy = false;
    saver.join();
  }
  const bool all_saved = !waits.empty() && std::none_of(waits.begin(), waits.end(), [](double w) { return w < 0; });
  const double worst_wait = waits.empty() ? 0.0 : *std::max_element(waits.begin(), waits.end());
  const double median_wait = waits.empty() ? 0.0 : median(waits);

  const double scan = median(scan_times), read = median(read_times);
  std::printf("scan reply: %s tracks; plain read found %zu pictures\n", count.c_str(), pictures);
  std::printf("%-52s %10s %10s %8s\n", "", "measured", "goal", "");
  auto line = [](const char* name, double value, const char* unit, double goal) {
    std::printf("%-52s %8.2f %s %6.2f %s %s\n", name, value, unit, goal, unit, value <= goal ? "ok" : "MISSED");
  };
  auto runs = [](const std::vector<double>& times) {
    std::string out;
    for (double t : times) out += (out.empty() ? "" : " ") + std::to_string(t).substr(0, 5);
    return out;
  };
  std::printf("%-52s %8.2f s    (%s)\n", "add_watched_folder scan (median of 5)", scan, runs(scan_times).c_str());
  std::printf("%-52s %8.2f s\n", "   then the log copied after the reply (median)", median(finish_times));
  std::printf("%-52s %8.2f s    (%s)\n", "plain TagLib read, 8 threads (median of 5)", read, runs(read_times).c_str());
  std::printf("%-52s %8.2f s    (%s)\n", "the process's first scans, not counted above", first_scans.front(),
              runs(first_scans).c_str());
  std::printf("%-52s %8.2f s\n", "   of which the walk (median of 5)", median(walk_times));
  std::printf("%-52s %8.2f s\n", "   walk + our reads on the pool, no writes (median)", median(our_read_times));
  line("1. scan / plain read", scan / read, "x  ", 1.5);
  if (!peak_reset) std::printf("   (peak not reset: /proc/self/clear_refs not writable; peak is since start)\n");
  line("2. peak RSS during the scan - RSS before", mib(peak - before), "MiB", 64);
  line("3. RSS after the scan - RSS before", mib(after - before), "MiB", 32);
  std::printf("%-52s %8.2f MiB\n", "   RSS after 3 scans - RSS before the first", mib(after_runs - before));
  std::printf("%-52s %8zu saves, median %.0f ms, worst %.0f ms, %s\n", "artist-information saves during a rescan",
              waits.size(), median_wait, worst_wait, all_saved ? "all succeeded" : "SOME FAILED");
  std::printf("scanned database: %s\n", db_path.c_str());
  return 0;
}
