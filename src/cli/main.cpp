// kestrum-cli: reverses GIF files from the command line on the same engine as the window.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("kestrum-cli %s\n", KESTRUM_VERSION);
      return 0;
    }
  }
  std::fprintf(stderr, "usage: kestrum-cli [-o DIR] [-j N] [--keep-timing] [-q] FILE...\n");
  return 2;
}
