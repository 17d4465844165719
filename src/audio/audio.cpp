#include "audio/audio.hpp"

namespace audio {

kmp::Result<std::string> convert_for_playback(const std::string&, const std::filesystem::path&) {
  return kmp::make_error("Audio preparation is not available yet");
}

kmp::Result<std::string> convert_for_playback(const std::string& path) {
  return convert_for_playback(path, std::filesystem::temp_directory_path());
}

kmp::Result<std::string> prepare_audio(const std::string& path) { return convert_for_playback(path); }

}  // namespace audio
