// Colour values shared by the decoder, the PNG layer and the GIF writer, and the transparent
// mark that travels with the frames from the export to the writer.
#pragma once

#include <cstdint>

namespace kestrum {

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Straight (not premultiplied) alpha; a = 0 is fully transparent.
struct Rgba {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// The frame bitmap's transparent mark, as the writer sees it: a frame whose picture names a
// transparent colour sets it, and since one bitmap serves every frame of a reversal, it stays
// set, with the same colour, through later frames that name none. The writer gives a frame the
// last entry of its colour table that equals the mark's colour as its transparent index.
struct TransparentMark {
  bool set = false;
  Rgb colour;
};

}  // namespace kestrum
