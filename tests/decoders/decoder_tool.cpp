// The helper of check_decoders.py:
//   decoder_tool fixtures DIR      writes the small source files the check reverses
//   decoder_tool frames FILE OUT   composes FILE with our own decoder; OUT gets every frame as
//                                  RGBA, one after the other; prints "WIDTH HEIGHT FRAMES"
// Each fixture is one way a file's blocks can be laid out that a decoder might read otherwise.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "compose/gif_source.h"
#include "gif_builder.h"
#include "test_support.h"

namespace kestrum::test {
namespace {

// A palette of `count` colours spread over the cube (entry 0 stays unused where it is the
// transparent one).
std::vector<Rgb> spread(size_t count) {
  std::vector<Rgb> palette;
  for (size_t i = 0; i < count; ++i)
    palette.push_back(Rgb{static_cast<uint8_t>(i * 37 % 256), static_cast<uint8_t>(i * 11 % 251),
                          static_cast<uint8_t>(255 - i)});
  return palette;
}

GifImageSpec filled(int left, int top, int width, int height, uint8_t index) {
  GifImageSpec spec;
  spec.left = static_cast<uint16_t>(left);
  spec.top = static_cast<uint16_t>(top);
  spec.width = static_cast<uint16_t>(width);
  spec.height = static_cast<uint16_t>(height);
  spec.indices.assign(static_cast<size_t>(width) * static_cast<size_t>(height), index);
  spec.disposal = 1;
  spec.delayCs = 10;
  return spec;
}

// A two-coloured 8 x 6 sprite moving right over a clear 40 x 30 screen, each image clearing
// itself (index 0 transparent).
std::vector<uint8_t> sticker() {
  GifBuilder gif(40, 30);
  gif.globalPalette({{0, 0, 0}, {230, 200, 20}, {200, 30, 30}}).loop(0);
  for (int i = 0; i < 6; ++i) {
    GifImageSpec spec = filled(2 + 5 * i, 8 + i, 8, 6, 1);
    for (size_t k = 0; k < spec.indices.size(); k += 3)
      spec.indices[k] = 2;
    spec.disposal = 2;
    spec.transparentIndex = 0;
    gif.image(spec);
  }
  return gif.bytes();
}

// An opaque background, then squares that restore what was under them (disposal 3), clear to
// transparent (2) and stay (1).
std::vector<uint8_t> disposals() {
  GifBuilder gif(32, 24);
  gif.globalPalette(spread(16)).loop(0);
  GifImageSpec background = filled(0, 0, 32, 24, 0);
  background.transparentIndex = 15;  // declared, unused: the screen may turn transparent
  for (size_t k = 0; k < background.indices.size(); ++k)
    background.indices[k] = static_cast<uint8_t>(1 + (k % 32) / 4 + (k / 32) / 12);
  gif.image(background);
  const int disposal[] = {3, 2, 3, 1, 2, 1};
  for (int i = 0; i < 6; ++i) {
    GifImageSpec square = filled(3 * i, 2 * i + 1, 9, 7, static_cast<uint8_t>(12 + i % 3));
    square.indices[10] = 15;  // one pixel left as it is
    square.transparentIndex = 15;
    square.disposal = disposal[i];
    gif.image(square);
  }
  return gif.bytes();
}

// A frame with a clear stripe (255 colours and transparency), then one of all 256 colours on
// every pixel, then the clear stripe again: reversed, the frame of 256 colours comes right
// before pixels that turn transparent. (Here it restores the clear screen under it instead.)
std::vector<uint8_t> allColours() {
  GifBuilder gif(32, 16);
  gif.loop(0);
  std::vector<Rgb> palette = spread(256);
  GifImageSpec stripe = filled(0, 0, 32, 16, 0);
  for (size_t k = 0; k < stripe.indices.size(); ++k)
    stripe.indices[k] = static_cast<uint8_t>(1 + k % 255);
  for (int y = 3; y < 12; ++y)
    for (int x = 10; x < 15; ++x)
      stripe.indices[static_cast<size_t>(y * 32 + x)] = 0;
  stripe.localPalette = palette;
  stripe.transparentIndex = 0;
  stripe.disposal = 2;
  GifImageSpec all = filled(0, 0, 32, 16, 0);
  for (size_t k = 0; k < all.indices.size(); ++k)
    all.indices[k] = static_cast<uint8_t>(k * 37 % 256);
  all.localPalette = palette;
  all.localPalette[0] = Rgb{1, 2, 3};  // no longer the transparent one: a colour of its own
  all.disposal = 3;
  gif.image(stripe).image(all).image(stripe);
  return gif.bytes();
}

// Opaque frames written interlaced, each changing a band.
std::vector<uint8_t> interlaced() {
  GifBuilder gif(24, 20);
  gif.globalPalette(spread(8)).loop(0);
  for (int i = 0; i < 4; ++i) {
    GifImageSpec spec = filled(0, 0, 24, 20, 1);
    for (size_t k = 0; k < spec.indices.size(); ++k)
      spec.indices[k] =
          static_cast<uint8_t>((k / 24 + static_cast<size_t>(i)) % 8 == 0 ? 2 : 1 + k % 3);
    spec.interlaced = true;
    gif.image(spec);
  }
  return gif.bytes();
}

// Images that reach past the screen's right and bottom edges (only what lies on the screen is
// shown), over a clear screen.
std::vector<uint8_t> outside() {
  GifBuilder gif(20, 16);
  gif.globalPalette({{0, 0, 0}, {10, 120, 250}, {250, 120, 10}, {40, 40, 40}}).loop(0);
  GifImageSpec first = filled(2, 2, 10, 8, 1);
  first.transparentIndex = 0;
  gif.image(first);
  GifImageSpec right = filled(14, 4, 12, 6, 2);
  right.transparentIndex = 0;
  right.disposal = 2;
  gif.image(right);
  GifImageSpec corner = filled(12, 11, 10, 9, 3);
  corner.transparentIndex = 0;
  gif.image(corner);
  return gif.bytes();
}

// Four colours, then frames that change scattered pixels of all four: the optimised output
// leaves the unchanged pixels transparent with the index just past its four-entry table.
std::vector<uint8_t> fourColours() {
  GifBuilder gif(24, 12);
  gif.globalPalette({{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {90, 90, 90}}).loop(0);
  GifImageSpec frame = filled(0, 0, 24, 12, 0);
  for (size_t k = 0; k < frame.indices.size(); ++k)
    frame.indices[k] = static_cast<uint8_t>((k / 3 + k / 24) % 4);
  gif.image(frame);
  for (size_t f = 1; f <= 4; ++f) {
    for (size_t k = f; k < frame.indices.size(); k += 7)
      frame.indices[k] = static_cast<uint8_t>((k + f) % 4);
    gif.image(frame);
  }
  return gif.bytes();
}

// A dithered ramp of 256 colours that shifts a little every frame: nearly every pixel changes, and
// each frame's LZW table fills several times, so --optimize=max writes tables kept full for a
// while, kept to the end, and started again where it pays.
std::vector<uint8_t> dithered() {
  GifBuilder gif(160, 120);
  gif.globalPalette(spread(256)).loop(0);
  uint32_t random = 12345;
  for (int f = 0; f < 3; ++f) {
    GifImageSpec frame = filled(0, 0, 160, 120, 0);
    for (size_t k = 0; k < frame.indices.size(); ++k) {
      random = random * 1103515245u + 12345u;
      const size_t x = k % 160, y = k / 160;
      frame.indices[k] =
          static_cast<uint8_t>(x + y / 2 + static_cast<size_t>(f) * 3 + (random >> 16) % 4);
    }
    gif.image(frame);
  }
  return gif.bytes();
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

int fixtures(const std::string& dir) {
  const struct {
    const char* name;
    std::vector<uint8_t> (*make)();
  } all[] = {{"sticker.gif", sticker},        {"disposals.gif", disposals},
             {"all-colours.gif", allColours}, {"interlaced.gif", interlaced},
             {"outside.gif", outside},        {"four-colours.gif", fourColours},
             {"dithered.gif", dithered}};
  for (const auto& f : all) {
    if (!writeFile(dir + "/" + f.name, f.make())) {
      std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), f.name);
      return 1;
    }
  }
  return 0;
}

int frames(const std::string& path, const std::string& outPath) {
  Error error;
  std::unique_ptr<GifSource> source = test::openGif(path, &error);
  if (!source) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.message.c_str());
    return 1;
  }
  std::ofstream out(outPath, std::ios::binary);
  const size_t bytes = static_cast<size_t>(source->widthPx()) *
                       static_cast<size_t>(source->heightPx()) * sizeof(Rgba);
  for (uint32_t i = 0; i < source->frameCount(); ++i) {
    const Rgba* pixels = source->composeFrame(i);
    if (pixels == nullptr)
      return 1;
    out.write(reinterpret_cast<const char*>(pixels), static_cast<std::streamsize>(bytes));
  }
  if (!out)
    return 1;
  std::printf("%d %d %u\n", source->widthPx(), source->heightPx(), source->frameCount());
  return 0;
}

}  // namespace
}  // namespace kestrum::test

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "fixtures") == 0)
    return kestrum::test::fixtures(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "frames") == 0)
    return kestrum::test::frames(argv[2], argv[3]);
  std::fprintf(stderr, "usage: decoder_tool fixtures DIR | frames FILE OUT\n");
  return 2;
}
