#include "audio/audio.hpp"

#include <sys/stat.h>

#include "audio/cache_folder.hpp"
#include "audio/decode.hpp"
#include "audio/partial_file.hpp"
#include "audio/playback_path.hpp"

namespace audio {
namespace {

// The cache folder (created or checked on every call) joined with the path's
// cache file name.
kmp::Result<std::filesystem::path> wav_cache_path(const std::string& path,
                                                  const std::filesystem::path& temp_dir) {
  std::string name = cache_file_name(path);
  auto folder = ensure_cache_folder(temp_dir);
  if (!folder) return kmp::Error{folder.error()};
  // Decodes cut short by the end of their process (a kill, a crash) leave
  // their partial files behind; each use of the folder clears them.
  remove_abandoned_partials(*folder);
  return *folder / name;
}

}  // namespace

kmp::Result<std::string> convert_for_playback(const std::string& path,
                                              const std::filesystem::path& temp_dir) {
  if (!needs_conversion(path)) return path;
  auto cache_path = wav_cache_path(path, temp_dir);
  if (!cache_path) return kmp::Error{cache_path.error()};

  // Whatever stands there is served as it is; only complete copies are ever
  // renamed into this private folder.
  struct stat info {};
  if (::stat(cache_path->c_str(), &info) == 0) return path_to_text(*cache_path);

  if (auto decoded = decode_to_wav(path, *cache_path); !decoded) return kmp::Error{decoded.error()};
  return path_to_text(*cache_path);
}

kmp::Result<std::string> convert_for_playback(const std::string& path) {
  return convert_for_playback(path, system_temp_dir());
}

kmp::Result<std::string> prepare_audio(const std::string& path) { return convert_for_playback(path); }

}  // namespace audio
