#pragma once
// The folder walk: the audio files under one root, found by name.

#include <string>
#include <string_view>
#include <vector>

namespace scanner {

// Whether the last component of `path` has one of the twelve audio extensions,
// in any ASCII letter case. Looks only at the name.
bool is_audio_file(std::string_view path);

// Every regular file under `root` (or `root` itself when it is a file) that
// passes is_audio_file, in depth-first walk order and the file system's listing
// order. Symbolic links are followed and each path is the one the walk took
// through them; a link to a folder already on the path from the root is not
// entered, and pseudo file systems (proc, sysfs, ...) are not entered at all.
// Anything that cannot be read is skipped, as are FIFOs, sockets and devices,
// and paths that are not valid UTF-8. A root that is empty, missing or contains
// a NUL byte gives an empty list. Never fails. Folders are listed on the
// worker pool; not to be called from one of its threads.
std::vector<std::string> collect_audio_files(const std::string& root);

}  // namespace scanner
