// Writes the GIF files the memory figures in docs/performance.md are measured on, so that no
// large file lives in the repository:
//   tool_make_memory_fixtures big OUT.gif [SIDE] [FRAMES]   SIDE x SIDE screen (default 9458, the
//       largest square the reader takes), FRAMES full-screen frames of noise (3), 16 colours
//       of a 256-entry local table each, so that three frames stay under the reader's 256 MiB
//   tool_make_memory_fixtures tiny OUT.gif [TINY]           a 1000 x 1000 noise frame, then TINY
//       (default 1600) 4 x 4 frames at scattered places
//   tool_make_memory_fixtures pixels OUT.gif [COUNT]        a 64 x 64 noise frame over 8 colours,
//       then COUNT (default 10000) frames of one pixel each at scattered places: many frames,
//       few bytes (the time of every stage in frames)
// The noise comes from a fixed seed: the same arguments give the same bytes.
#include <gif_lib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

bool fail(GifFileType* gif, const char* what) {
  std::fprintf(stderr, "tool_make_memory_fixtures: %s failed (%s)\n", what,
               gif != nullptr ? GifErrorString(gif->Error) : "open");
  return false;
}

ColorMapObject* noisePalette(std::mt19937& random) {
  std::vector<GifColorType> colours(256);
  for (GifColorType& c : colours) {
    c.Red = static_cast<GifByteType>(random());
    c.Green = static_cast<GifByteType>(random());
    c.Blue = static_cast<GifByteType>(random());
  }
  return GifMakeMapObject(256, colours.data());
}

bool putFrame(GifFileType* gif,
              std::mt19937& random,
              int left,
              int top,
              int width,
              int height,
              ColorMapObject* localMap,
              unsigned valueMask) {
  if (EGifPutImageDesc(gif, left, top, width, height, false, localMap) == GIF_ERROR)
    return fail(gif, "image descriptor");
  std::vector<GifPixelType> row(static_cast<size_t>(width));
  for (int y = 0; y < height; ++y) {
    for (GifPixelType& p : row)
      p = static_cast<GifPixelType>(random() & valueMask);
    if (EGifPutLine(gif, row.data(), width) == GIF_ERROR)
      return fail(gif, "pixel row");
  }
  return true;
}

bool write(const std::string& kind, const char* path, long count, long side) {
  std::mt19937 random(20261216);
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path, false, &error);
  if (gif == nullptr)
    return fail(nullptr, "open");
  EGifSetGifVersion(gif, true);
  const int screen = kind == "big" ? static_cast<int>(side) : kind == "pixels" ? 64 : 1000;
  ColorMapObject* global = noisePalette(random);
  if (kind == "pixels") {
    global->ColorCount = 8;
    global->BitsPerPixel = 3;
  }
  bool ok = EGifPutScreenDesc(gif, screen, screen, 8, 0, global) != GIF_ERROR;
  GifFreeMapObject(global);
  if (!ok)
    return fail(gif, "screen descriptor");
  if (kind == "big") {
    for (long f = 0; f < count && ok; ++f) {
      ColorMapObject* local = noisePalette(random);
      ok = putFrame(gif, random, 0, 0, screen, screen, local, 15);
      GifFreeMapObject(local);
    }
  } else if (kind == "pixels") {
    ok = putFrame(gif, random, 0, 0, screen, screen, nullptr, 7);
    for (long f = 0; f < count && ok; ++f) {
      const int left = static_cast<int>(random() % static_cast<unsigned>(screen));
      const int top = static_cast<int>(random() % static_cast<unsigned>(screen));
      ok = putFrame(gif, random, left, top, 1, 1, nullptr, 7);
    }
  } else {
    ok = putFrame(gif, random, 0, 0, screen, screen, nullptr, 255);
    for (long f = 0; f < count && ok; ++f) {
      const int left = static_cast<int>(random() % static_cast<unsigned>(screen - 4));
      const int top = static_cast<int>(random() % static_cast<unsigned>(screen - 4));
      ok = putFrame(gif, random, left, top, 4, 4, nullptr, 255);
    }
  }
  if (EGifCloseFile(gif, &error) == GIF_ERROR) {
    std::fprintf(stderr, "tool_make_memory_fixtures: close failed (%s)\n", GifErrorString(error));
    return false;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "big") != 0 && std::strcmp(argv[1], "tiny") != 0 &&
                   std::strcmp(argv[1], "pixels") != 0)) {
    std::fprintf(stderr,
                 "usage: tool_make_memory_fixtures big OUT.gif [SIDE] [FRAMES]\n"
                 "       tool_make_memory_fixtures tiny OUT.gif [TINY_FRAMES]\n"
                 "       tool_make_memory_fixtures pixels OUT.gif [COUNT]\n");
    return 2;
  }
  const std::string kind = argv[1];
  long count = kind == "big" ? 3 : kind == "pixels" ? 10000 : 1600;
  long side = 9458;
  if (kind == "big") {
    if (argc > 3)
      side = std::strtol(argv[3], nullptr, 10);
    if (argc > 4)
      count = std::strtol(argv[4], nullptr, 10);
  } else if (argc > 3) {
    count = std::strtol(argv[3], nullptr, 10);
  }
  if (side < 8 || side > 65535 || count < 1)
    return 2;
  return write(kind, argv[2], count, side) ? 0 : 1;
}
