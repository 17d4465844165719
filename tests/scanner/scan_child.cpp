// Scans a folder into a database and exits: the process that the kill test
// ends at some moment of its scan. Small transactions, so that a kill finds
// many commits behind it and one open.
//
//   scanner_scan_child <db path> <folder>

#include <chrono>
#include <cstdio>

#include "scanner/scan.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const scanner::ScanTuning tuning{2, 3, std::chrono::milliseconds(2)};
  auto count = scanner::scan_folder_at(argv[1], argv[2], tuning);
  if (!count) {
    std::fprintf(stderr, "%s\n", count.error().c_str());
    return 1;
  }
  return 0;
}
