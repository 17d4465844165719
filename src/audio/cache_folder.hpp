#pragma once
// The per-user folder that holds decoded copies.

#include <filesystem>

#include "support/result/result.hpp"

namespace audio {

// "kelvane-music-player-cache-<uid>" inside `temp_dir`, created (with any
// missing parents) with mode 0700 when absent. Before it is used it must be a
// real folder (not a link) owned by this user; its group and other permission
// bits are cleared. Fails with the file-system error's description alone, or a
// text naming the folder when it is not safe to use.
kmp::Result<std::filesystem::path> ensure_cache_folder(const std::filesystem::path& temp_dir);

// std::filesystem::temp_directory_path(), or "/tmp" when it names no folder.
std::filesystem::path system_temp_dir();

}  // namespace audio
