// GifBuilder: writes small GIF files byte by byte for tests and benchmarks, and
// composeReference(): the frames such a file should show, composed the plain way (every frame
// from the one before it, no checkpoints), as an oracle for the decoder.
#pragma once

#include <cstdint>
#include <vector>

#include "common/color.h"

namespace kestrum::test {

struct GifImageSpec {
  uint16_t left = 0;
  uint16_t top = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<uint8_t> indices;   // width * height, rows top to bottom (interlacing is done here)
  std::vector<Rgb> localPalette;  // written as a local colour table when not empty
  bool interlaced = false;
  int disposal = -1;          // -1: no graphic control block (unless transparent or delay)
  int transparentIndex = -1;  // -1: none
  uint16_t delayCs = 0;
  int minCodeSize = 0;  // 0: the smallest the palette allows (at least 2)
};

class GifBuilder {
 public:
  GifBuilder(uint16_t widthPx, uint16_t heightPx);
  // Written padded with black to a power of two (at least 2 entries).
  GifBuilder& globalPalette(std::vector<Rgb> palette);
  GifBuilder& loop(uint16_t count);
  GifBuilder& image(GifImageSpec spec);
  GifBuilder& raw(const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> bytes(bool trailer = true) const;

  uint16_t widthPx() const { return m_width; }
  uint16_t heightPx() const { return m_height; }
  const std::vector<Rgb>& globalPaletteColours() const { return m_global; }
  const std::vector<GifImageSpec>& images() const { return m_images; }

 private:
  uint16_t m_width;
  uint16_t m_height;
  std::vector<Rgb> m_global;
  std::vector<GifImageSpec> m_images;
  std::vector<uint8_t> m_body;
};

// GIF LZW of `indices` at `minCodeSize`: a clear code first, a clear whenever the table fills,
// an end code last. Returns the code stream, not yet cut into sub-blocks.
std::vector<uint8_t> lzwEncode(const std::vector<uint8_t>& indices, int minCodeSize);
// Cuts data into sub-blocks of up to 255 bytes and adds the terminator.
std::vector<uint8_t> packSubBlocks(const std::vector<uint8_t>& data);

// The frames a viewer shows for the builder's images: canvas transparent at first, disposal 2
// clears to transparent, 3 restores, others keep; clipped; indices beyond the palette black.
std::vector<std::vector<Rgba>> composeReference(const GifBuilder& gif);

}  // namespace kestrum::test
