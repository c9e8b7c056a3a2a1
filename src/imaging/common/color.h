// Colour values shared by the decoder, the PNG layer and the GIF writer.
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

}  // namespace kestrum
