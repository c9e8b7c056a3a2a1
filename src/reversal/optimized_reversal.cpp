// The optimised output. Frames are composed in output order (backwards, then forwards for
// ping-pong, both cheap for the source). A frame of at most 256 colours goes to the optimiser
// as composed; a richer one takes the default output's own conversion (frame_source.h): the
// frame export, which flattens transparency for such frames, then quantising and dithering.
// Its transparent pixels are put back, so that the source's transparency stays transparency.
#include "optimized_reversal.h"

#include <cstdint>
#include <new>
#include <utility>
#include <variant>
#include <vector>

#include "common/exception.h"
#include "common/palette_table.h"
#include "encode/floyd_steinberg.h"
#include "encode/frame_conversion.h"
#include "encode/optimizer.h"
#include "frame_source.h"
#include "gif/gif_source.h"
#include "reversal_loop.h"
#include "reverse_engine.h"

namespace kestrum {

namespace {

const Rgba* composed(GifSource& source, uint32_t index) {
  const Rgba* pixels = source.composeFrame(index);
  return pixels;
}

// The default output's colours for a frame of more than 256 colours, with the source's
// transparent pixels put back. When the quantised frame uses all 256 colours and the source has
// transparent pixels, there is no index left for them: the frame's colours are then quantised
// again to 255 (the same octree and dithering over the same pixels), and the index left over
// is the transparent one.
void quantize(FrameSource& frames, GifSource& source, uint32_t index, std::vector<Rgba>& out) {
  PreparedFrame prepared = frames.frame(index);
  // The pixels the default output quantises, kept for a second quantising.
  std::vector<uint8_t> rgb;
  if (const DirectFrame* direct = std::get_if<DirectFrame>(&prepared))
    rgb = direct->rgb;
  const IndexedFrame frame = indexFrame(std::move(prepared));
  const Rgba* pixels = composed(source, index);  // the same frame: composing it again is free
  const size_t count = frame.indices.size();
  out.resize(count);
  // A pixel is clear where the source or the default output shows it so.
  auto expand = [&](const IndexedFrame& f) {
    for (size_t i = 0; i < count; ++i) {
      const uint8_t k = f.indices[i];
      const bool clear =
          static_cast<int>(frame.indices[i]) == frame.transparentIndex || pixels[i].a == 0;
      const Rgb c = k < f.colorMap.size() ? f.colorMap[k] : Rgb{};
      out[i] = clear ? Rgba{} : Rgba{c.r, c.g, c.b, 255};
    }
  };
  expand(frame);
  if (fitsPalette(out.data(), count))
    return;
  // All 256 colours in use beside transparent pixels.
  if (rgb.empty()) {
    // An indexed export (its colours fit 256 once flattened): quantise what it shows. (The
    // bound also tells GCC that count * 3 cannot wrap, which it warns of at -O3.)
    if (count > SIZE_MAX / 3)
      throw std::bad_alloc();
    rgb.resize(count * 3);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t k = frame.indices[i];
      const Rgb c = k < frame.colorMap.size() ? frame.colorMap[k] : Rgb{};
      rgb[3 * i] = c.r;
      rgb[3 * i + 1] = c.g;
      rgb[3 * i + 2] = c.b;
    }
  }
  const DirectColourRows rows{rgb.data(), static_cast<size_t>(frame.widthPx) * 3, 3, frame.widthPx,
                              frame.heightPx};
  IndexedFrame narrower;
  narrower.widthPx = frame.widthPx;
  narrower.heightPx = frame.heightPx;
  narrower.colorMap = quantizeColours(rows, static_cast<int>(kMaxPaletteEntries) - 1);
  narrower.indices.resize(count);
  ditherFloydSteinberg(rows, narrower.colorMap, narrower.indices.data());
  expand(narrower);
}

}  // namespace

void BuildOptimizedImage(GifSource& source, GifOptimizer& output, const EngineOptions& options) {
  const std::vector<uint32_t> order = outputOrder(source.frameCount(), options.pingPong);
  const uint32_t total = static_cast<uint32_t>(order.size());
  ComposedFrameSource frames(source);
  std::vector<Rgba> quantized;
  uint32_t done = 0;
  for (uint32_t index : order) {
    const uint16_t delayCs = options.keepTiming ? source.frameInfo(index).delayCs : 0;
    if (!output.addFrame(composed(source, index), delayCs)) {
      quantize(frames, source, index, quantized);
      if (!output.addFrame(quantized.data(), delayCs))
        throw Exception("Too many colours in frame");
    }
    ++done;
    if (options.onFrame)
      options.onFrame(done, total);
  }
}

}  // namespace kestrum
