#pragma once
// Audio fixtures made with ffmpeg once per build and shared by the test processes.

#include <filesystem>
#include <string>
#include <vector>

namespace scanner_test {

// One second of a 440 Hz tone at 44100 Hz in every supported format, tagged
// with title "T", artist "A", album artist "AA", album "AL", track 3, date
// 2004 where the container takes tags; pictures as named; files whose content
// does not match their extension; the pictures themselves (red.png, blue.png,
// green.png).
std::filesystem::path format_fixtures();

// Writes one second of tone to `out` with the extra ffmpeg arguments (codec,
// tags, format) placed before the output name; with `pictures`, those images
// become attached pictures in the given order.
void make_tone(const std::filesystem::path& out, const std::vector<std::string>& args,
               const std::vector<std::filesystem::path>& pictures = {});

}  // namespace scanner_test
