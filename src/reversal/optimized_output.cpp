// OptimizedOutput. A screen of at most 256 colours goes to the optimiser as it is. A richer one
// gets the default output's colours: its transparent pixels black, as the frame export makes
// them, then octree and Floyd-Steinberg dithering over all its pixels (encode/), so that its
// opaque pixels come out as the default output's do; its transparent pixels stay transparent.
// When the quantised screen draws all 256 colours beside transparent pixels, there is no index
// left for them: it is quantised again to 255, and the index left over is the transparent one.
#include "optimized_output.h"

#include <new>
#include <utility>
#include <vector>

#include "common/checked_size.h"
#include "common/exception.h"
#include "common/palette_table.h"
#include "encode/floyd_steinberg.h"
#include "encode/frame_conversion.h"
#include "frame_source.h"
#include "optimize/optimizer.h"

namespace kestrum {

namespace {

class OptimizedFrameToCode : public OutputFrame {
 public:
  explicit OptimizedFrameToCode(std::unique_ptr<FrameToCode> frame) : m_frame(std::move(frame)) {}
  void finish() override { GifOptimizer::code(*m_frame); }
  uint64_t pixels() const override { return m_frame->changed->count; }
  FrameToCode& frame() { return *m_frame; }

 private:
  std::unique_ptr<FrameToCode> m_frame;
};

std::unique_ptr<OutputFrame> wrap(std::unique_ptr<FrameToCode> frame) {
  if (!frame)
    return nullptr;
  return std::make_unique<OptimizedFrameToCode>(std::move(frame));
}

// The pixels quantised to at most maxColours colours, with the screen's transparency, into
// `out`; false where that makes more than 256 colours with transparency.
bool quantizeInto(const Rgba* pixels,
                  const std::vector<uint8_t>& rgb,
                  int widthPx,
                  int heightPx,
                  int maxColours,
                  IndexedScreen& out) {
  const size_t count = static_cast<size_t>(widthPx) * static_cast<size_t>(heightPx);
  const DirectColourRows rows{rgb.data(), static_cast<size_t>(widthPx) * 3, 3, widthPx, heightPx};
  const std::vector<Rgb> palette = quantizeColours(rows, maxColours);
  out.pixels.resize(count);
  ditherFloydSteinberg(rows, palette, out.pixels.data());
  // The quantised indices become the screen's own: each colour once, transparency one more.
  out.colours = PaletteTable();
  std::array<int16_t, kMaxPaletteEntries> toScreen;
  toScreen.fill(-1);
  int transparent = -1;
  uint8_t* const indices = out.pixels.data();
  for (size_t i = 0; i < count; ++i) {
    int index = 0;
    if (pixels[i].a == 0) {
      if (transparent < 0)
        transparent = out.colours.indexOf(kTransparentKey);
      index = transparent;
    } else {
      int16_t& mapped = toScreen[indices[i]];
      if (mapped < 0)
        mapped = static_cast<int16_t>(out.colours.indexOf(colourKey(palette[indices[i]])));
      index = mapped;
    }
    if (index < 0)
      return false;
    indices[i] = static_cast<uint8_t>(index);
  }
  return true;
}

void quantizeScreen(const Rgba* pixels, int widthPx, int heightPx, IndexedScreen& out) {
  size_t count = 0;
  size_t bytes = 0;
  if (!mulSizes(static_cast<size_t>(widthPx), static_cast<size_t>(heightPx), &count) ||
      !mulSizes(count, 3, &bytes))
    throw std::bad_alloc();
  std::vector<uint8_t> rgb(bytes);
  for (size_t i = 0; i < count; ++i) {
    const bool opaque = pixels[i].a != 0;
    rgb[3 * i] = opaque ? pixels[i].r : 0;
    rgb[3 * i + 1] = opaque ? pixels[i].g : 0;
    rgb[3 * i + 2] = opaque ? pixels[i].b : 0;
  }
  if (quantizeInto(pixels, rgb, widthPx, heightPx, static_cast<int>(kMaxPaletteEntries), out))
    return;
  if (!quantizeInto(pixels, rgb, widthPx, heightPx, static_cast<int>(kMaxPaletteEntries) - 1, out))
    throw Exception(ErrorCode::InvalidFrame, "Too many colours in frame");
}

}  // namespace

OptimizedOutput::OptimizedOutput(GifOptimizer& optimizer, int widthPx, int heightPx)
    : m_optimizer(optimizer), m_widthPx(widthPx), m_heightPx(heightPx) {}

std::unique_ptr<OutputFrame> OptimizedOutput::take(FrameSource& source,
                                                   uint32_t sourceIndex,
                                                   uint16_t delayCs) {
  const Rgba* pixels = source.screen(sourceIndex);
  if (pixels == nullptr)
    throw Exception(ErrorCode::InvalidArgument, "This frame source has no composed frames");
  // Beside the frame before it, only the part of the screen that can have changed is indexed.
  std::optional<ScreenRect> differs;
  if (m_lastIndex)
    differs = source.differingRect(*m_lastIndex, sourceIndex);
  m_lastIndex = sourceIndex;
  if (!m_optimizer.indexScreen(pixels, differs ? &*differs : nullptr))
    quantizeScreen(pixels, m_widthPx, m_heightPx, m_optimizer.incoming());
  return wrap(m_optimizer.addScreen(delayCs));
}

std::unique_ptr<OutputFrame> OptimizedOutput::takeLast() {
  return wrap(m_optimizer.endOfScreens());
}

void OptimizedOutput::record(OutputFrame& frame) {
  m_optimizer.record(static_cast<OptimizedFrameToCode&>(frame).frame());
}

uint32_t OptimizedOutput::mostInFlight() const {
  return static_cast<uint32_t>(GifOptimizer::kMostInFlight);
}

}  // namespace kestrum
