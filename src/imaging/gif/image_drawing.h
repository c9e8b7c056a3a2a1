// Drawing one GIF image onto the composed screen: its LZW data decoded, rows put in place
// (interlaced or not), clipped to the screen, its transparent index leaving the canvas as it was.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/color.h"
#include "gif/gif_index.h"
#include "gif/lzw_decoder.h"

namespace kestrum {

// The part of an image's rectangle that lies on the screen.
struct ScreenRect {
  uint32_t xPx = 0;
  uint32_t yPx = 0;
  uint32_t widthPx = 0;
  uint32_t heightPx = 0;
  size_t areaPx() const { return static_cast<size_t>(widthPx) * heightPx; }
};
ScreenRect clipToScreen(const GifImageRecord& image,
                        uint32_t screenWidthPx,
                        uint32_t screenHeightPx);

// Told about every pixel that an image turns from transparent to opaque, while the file is
// first composed (see the transparency decision in compose/frame_sequencer.cpp).
class FillObserver {
 public:
  virtual void onFill(size_t canvasIndex) = 0;

 protected:
  ~FillObserver() = default;
};

struct DrawResult {
  LzwStatus status = LzwStatus::Complete;
  uint64_t pixelsDecoded = 0;  // in the image, whether on the screen or not
};

// The canvas the images are drawn on: screen-sized, rows top to bottom.
struct CanvasView {
  Rgba* pixels = nullptr;
  uint32_t widthPx = 0;
  uint32_t heightPx = 0;
};

// The colours an image's indices give: its colour table, opaque black beyond it (also in the
// last slot, LzwDecoder::kBeyondColourTable, which stands for every index above 255), and
// alpha 0 at its transparent index.
inline constexpr size_t kColourTableSlots = 257;
void buildColourTable(const uint8_t* bytes, const GifImageRecord& image, Rgba* table);

// The colour table of the last image asked for, built again only where an image's differs
// (where its colours lie in the file, how many, its transparent index): most files give every
// image the same, and building it is a fixed cost per image, the larger part of drawing a tiny
// one.
class ColourTableCache {
 public:
  const Rgba* tableOf(const uint8_t* bytes, const GifImageRecord& image);
  // Counts the tables built; it changes whenever tableOf gives other colours than before.
  uint64_t builds() const { return m_builds; }

 private:
  Rgba m_table[kColourTableSlots];
  const uint8_t* m_bytes = nullptr;
  uint32_t m_paletteOffset = 0;
  uint16_t m_paletteSize = 0;
  int16_t m_transparentIndex = -1;
  uint64_t m_builds = 0;
};

// An image wholly on the screen of up to this many pixels is decoded into indices before it is
// drawn (a byte each, kept per thread); larger ones, whose indices would cost memory the budget
// does not plan for, string by string.
inline constexpr uint64_t kMostIndicesDecodedAtOnce = uint64_t{1} << 22;

// Draws `image` of the file `bytes` onto `canvas`. `decoder` is scratch space (it is large).
DrawResult drawGifImage(const CanvasView& canvas,
                        const uint8_t* bytes,
                        size_t size,
                        const GifImageRecord& image,
                        LzwDecoder* decoder,
                        FillObserver* observer);
// The same with the image's colour table (buildColourTable's) given.
DrawResult drawGifImage(const CanvasView& canvas,
                        const uint8_t* bytes,
                        size_t size,
                        const GifImageRecord& image,
                        const Rgba* table,
                        LzwDecoder* decoder,
                        FillObserver* observer);

}  // namespace kestrum
