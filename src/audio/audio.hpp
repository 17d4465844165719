#pragma once
// Audio preparation: the path the page hands to its audio element. Files whose
// extension is aif, aiff or alac (any letter case) are decoded once into a
// private per-user cache folder as 16-bit PCM WAV copies; every other path is
// returned unchanged.

#include <filesystem>
#include <string>

#include "support/result/result.hpp"

namespace audio {

// The body of the `prepare_audio` command: `convert_for_playback(path)`.
// Thread: any one thread at a time (the command thread); a decode runs to its
// end on the calling thread. Fails with the error text the page is given.
// The caller owns the returned text.
kmp::Result<std::string> prepare_audio(const std::string& path);

// Returns `path` unchanged, without touching the file system, unless its final
// name component's extension is aif, aiff or alac in any letter case. For those
// it returns the cache file's path, decoding the source first when nothing is
// at that path yet. The cache folder is "kelvane-music-player-cache-<uid>" in
// std::filesystem::temp_directory_path() (falling back to /tmp).
// Fails with: the cache folder's error text; "Failed to open <path>: <reason>";
// "Format probe failed: <reason>"; "No default audio track found";
// "Decoder error: <reason>"; or the decoder's or the WAV writer's own text.
// A failed decode leaves nothing in the cache. Every use of the cache folder
// first removes the partial files of decodes whose process has ended; files
// that a live process is writing and finished copies are never touched.
kmp::Result<std::string> convert_for_playback(const std::string& path);

// The same with the cache folder placed in `temp_dir` instead of the system's
// temporary directory (tests, tools).
kmp::Result<std::string> convert_for_playback(const std::string& path,
                                              const std::filesystem::path& temp_dir);

// Removes the partial file of every decode this process is running, for the
// moment the process ends with a decode in progress (the window closed). Any
// thread; does not wait for the decode, which is left writing into the
// removed file until the process ends.
void discard_unfinished_copies();

}  // namespace audio
