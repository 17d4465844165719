#include <cstdio>

int main() {
  std::fputs("kelvane-music-player: the window is not there yet\n", stderr);
  return 0;
}
