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

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string quiet_ffmpeg() { return "ffmpeg -hide_banner -loglevel error -nostdin -y "; }

void measure(const std::string& label, const fs::path& source, const fs::path& work, int runs) {
  std::vector<double> ours, theirs, hits;
  for (int i = 0; i < runs; ++i) {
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
  std::printf("%-28s prepare_audio %7.3f s   ffmpeg -c:a pcm_s16le %7.3f s   ratio %.2f   cache hit %.1f us\n",
              label.c_str(), median(ours), median(theirs), median(ours) / median(theirs), median(hits) * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path work = fs::temp_directory_path() / ("kmp-audio-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const std::string noise = "-f lavfi -i 'anoisesrc=duration=300:color=pink:sample_rate=44100:amplitude=0.4' -ac 2 ";
  const fs::path aiff = work / "five-minutes-16.aiff";
  const fs::path alac = work / "five-minutes-24.alac";
  std::printf("generating 5-minute fixtures in %s ...\n", work.c_str());
  if (!run(quiet_ffmpeg() + noise + "-c:a pcm_s16be '" + aiff.string() + "'") ||
      !run(quiet_ffmpeg() + noise + "-sample_fmt s32p -c:a alac -f mp4 '" + alac.string() + "'")) {
    std::printf("could not generate fixtures with ffmpeg\n");
    return 1;
  }
  std::printf("median of %d runs (cold cache each run)\n", runs);
  measure("AIFF 16-bit 44.1k stereo", aiff, work, runs);
  measure("ALAC 24-bit 44.1k stereo", alac, work, runs);
  fs::remove_all(work);
  return 0;
}
