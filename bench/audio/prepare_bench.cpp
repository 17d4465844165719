// Time to prepare a 5-minute 16-bit/44.1 kHz stereo AIFF and a 5-minute 24-bit
// ALAC file for playback, against ffmpeg's own conversion of the same file
// (`ffmpeg -i in -c:a pcm_s16le out.wav`). Prints the median of several runs.
// Usage: audio_bench [runs]

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio.hpp"
#include "audio/cache_folder.hpp"
#include "audio/playback_path.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Converts the steady-clock interval since `start` into seconds as a double, so sub-second times
// keep their fraction.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes its argument by value and sorts that copy. With an even count it picks the upper middle:
// sorted {1, 2, 3, 4} gives v[2] = 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Only a shell exit status of 0 counts as success.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// `-y` lets ffmpeg overwrite an existing output, so the same output path can be reused on every
// run.
std::string quiet_ffmpeg() { return "ffmpeg -hide_banner -loglevel error -nostdin -y "; }

// Each run times three things: a cold conversion into a new cache folder, a second call on that
// same folder (the cache hit), and ffmpeg's own conversion. A failed prepare or ffmpeg run returns
// before anything is printed.
void measure(const std::string& label, const fs::path& source, const fs::path& work, int runs) {
  std::vector<double> ours, theirs, hits;
  for (int i = 0; i < runs; ++i) {
    // Each run gets its own folder, so the first call never finds an earlier result; the folder is
    // removed before the ffmpeg step.
    const fs::path temp = work / ("cache-" + label + std::to_string(i));
    auto start = Clock::now();
    auto prepared = audio::convert_for_playback(source.string(), temp);
    ours.push_back(seconds_since(start));
    if (!prepared) {
      std::printf("%s: prepare failed: %s\n", label.c_str(), prepared.error().c_str());
      return;
    }
    start = Clock::now();
    auto again = audio::convert_for_playback(source.string(), temp);
    hits.push_back(seconds_since(start));
    // A mismatch is only reported, and the run still counts.
    if (!again || *again != *prepared) std::printf("%s: cache hit gave another answer\n", label.c_str());
    fs::remove_all(temp);

    const fs::path out = work / "ffmpeg-out.wav";
    start = Clock::now();
    if (!run(quiet_ffmpeg() + "-i '" + source.string() + "' -c:a pcm_s16le '" + out.string() + "'")) {
      std::printf("%s: ffmpeg failed\n", label.c_str());
      return;
    }
    theirs.push_back(seconds_since(start));
    fs::remove(out);
  }
  // The ratio divides the medians: 1.2 s against 0.8 s prints 1.50. The cache-hit median is
  // printed in microseconds.
  std::printf("%-28s prepare_audio %7.3f s   ffmpeg -c:a pcm_s16le %7.3f s   ratio %.2f   cache hit %.1f us\n",
              label.c_str(), median(ours), median(theirs), median(ours) / median(theirs), median(hits) * 1e6);
}

// Each use of the cache folder looks through it for abandoned partial copies:
// what that costs a cache hit as the folder fills up.
void measure_full_folder(const fs::path& work) {
  const fs::path temp = work / "cache-full";
  const std::string source = "/m/hit.aif";
  auto made = audio::ensure_cache_folder(temp);
  if (!made) {
    std::printf("no cache folder: %s\n", made.error().c_str());
    return;
  }
  const fs::path folder = *made;
  // An empty file under the source's cache name is enough for each call to find an entry for this
  // source.
  std::FILE* copy = std::fopen((folder / audio::cache_file_name(source)).c_str(), "w");
  if (copy) std::fclose(copy);
  std::size_t filled = 1;
  // The folder fills cumulatively, and `filled` starts at 1 for the entry above. The 1000 level
  // adds 999 files, and the 10000 level adds 9000 more, named "<n>0.wav".
  for (std::size_t copies : {1u, 1000u, 10000u}) {
    for (; filled < copies; ++filled) {
      std::FILE* f = std::fopen((folder / (std::to_string(filled) + "0.wav")).c_str(), "w");
      if (f) std::fclose(f);
    }
    std::vector<double> hits;
    for (int i = 0; i < 50; ++i) {
      auto start = Clock::now();
      auto served = audio::convert_for_playback(source, temp);
      hits.push_back(seconds_since(start));
      if (!served) std::printf("cache hit failed: %s\n", served.error().c_str());
    }
    std::printf("cache hit with %6zu copies in the folder: %8.1f us\n", copies, median(hits) * 1e6);
  }
  fs::remove_all(temp);
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument makes atoi return 0, which max raises to 1 run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // The process id keeps concurrent runs from sharing a folder.
  const fs::path work = fs::temp_directory_path() / ("kmp-audio-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const std::string noise = "-f lavfi -i 'anoisesrc=duration=300:color=pink:sample_rate=44100:amplitude=0.4' -ac 2 ";
  const fs::path aiff = work / "five-minutes-16.aiff";
  const fs::path alac = work / "five-minutes-24.alac";
  std::printf("generating 5-minute fixtures in %s ...\n", work.c_str());
  // The second fixture is not made if the first fails. The mp4 container is forced because the
  // .alac extension does not choose one.
  if (!run(quiet_ffmpeg() + noise + "-c:a pcm_s16be '" + aiff.string() + "'") ||
      !run(quiet_ffmpeg() + noise + "-sample_fmt s32p -c:a alac -f mp4 '" + alac.string() + "'")) {
    std::printf("could not generate fixtures with ffmpeg\n");
    return 1;
  }
  std::printf("median of %d runs (cold cache each run)\n", runs);
  measure("AIFF 16-bit 44.1k stereo", aiff, work, runs);
  measure("ALAC 24-bit 44.1k stereo", alac, work, runs);
  measure_full_folder(work);
  // Removes the fixtures as well.
  fs::remove_all(work);
  return 0;
}
