// Scans a folder into a database and exits: the process that the kill test
// ends at some moment of its scan. Small transactions, so that a kill finds
// many commits behind it and one open. With "hold", it scans with the
// program's own settings, prints "replied" once the scan has returned and
// waits to be killed while the rest of the log is being copied.
//
//   scanner_scan_child <db path> <folder> [hold]

#include <chrono>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "scanner/scan.hpp"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  const bool hold = argc == 4 && std::string(argv[3]) == "hold";
  const scanner::ScanTuning tuning = hold ? scanner::ScanTuning{} : scanner::ScanTuning{2, 3, std::chrono::milliseconds(2)};
  auto count = scanner::scan_folder_at(argv[1], argv[2], tuning);
  if (!count) {
    std::fprintf(stderr, "%s\n", count.error().c_str());
    return 1;
  }
  if (hold) {
    std::printf("replied\n");
    std::fflush(stdout);
    for (;;) pause();
  }
  return 0;
}
