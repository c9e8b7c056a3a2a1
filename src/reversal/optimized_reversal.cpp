// The optimised output. Frames are composed in output order (backwards, then forwards for
// ping-pong, both cheap for the source). A frame of at most 256 colours goes to the optimiser
// as composed; a richer one takes the default output's own conversion (frame_source.h): the
// frame export, which flattens transparency for such frames, then quantising and dithering.
// Its transparent pixels are put back where that still fits 256 colours, so that the source's
// transparency stays transparency.
#include "optimized_reversal.h"

#include <new>
#include <vector>

#include "common/exception.h"
#include "common/palette_table.h"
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
  if (pixels == nullptr)
    throw std::bad_alloc();
  return pixels;
}

// The default output's colours for a frame of more than 256 colours.
void quantize(FrameSource& frames, GifSource& source, uint32_t index, std::vector<Rgba>& out) {
  const IndexedFrame frame = indexFrame(frames.frame(index));
  const Rgba* pixels = composed(source, index);  // the same frame: composing it again is free
  const size_t count = frame.indices.size();
  out.resize(count);
  auto expand = [&](bool keepSourceTransparency) {
    for (size_t i = 0; i < count; ++i) {
      const uint8_t k = frame.indices[i];
      const bool clear = static_cast<int>(k) == frame.transparentIndex ||
                         (keepSourceTransparency && pixels[i].a == 0);
      const Rgb c = k < frame.colorMap.size() ? frame.colorMap[k] : Rgb{};
      out[i] = clear ? Rgba{} : Rgba{c.r, c.g, c.b, 255};
    }
  };
  expand(true);
  if (!fitsPalette(out.data(), count))
    expand(false);  // all 256 colours in use: the transparent pixels stay as quantised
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
