// Walks one folder and prints the audio files it finds, one a line: the walk
// test runs it under an unprivileged identity, in a process of its own, since
// a child forked from a process with threads cannot use the worker pool.
//
//   scanner_walk_child <folder>

#include <cstdio>

#include "scanner/walk.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  for (const auto& path : scanner::collect_audio_files(argv[1])) std::printf("%s\n", path.c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}
