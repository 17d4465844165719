/*
 * Makes every folder scan fail at once with a fixed message.
 */
#include "scanner/scanner.hpp"

namespace scanner {

kmp::Result<std::uint64_t> scan_folder(const commands::AppState&, const std::string&) {
  return kmp::make_error("Scanner not available yet");
}

}  // namespace scanner
