#pragma once
// The folder scan by database path (scan_folder's body).

#include <cstdint>
#include <string>

#include "support/result/result.hpp"

namespace scanner {

// scan_folder with the database path given directly. Calling thread only.
kmp::Result<std::uint64_t> scan_folder_at(const std::string& db_path, const std::string& folder);

}  // namespace scanner
