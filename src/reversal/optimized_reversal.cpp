// The optimised output. Frames are composed in output order (backwards, then forwards for
// ping-pong, both cheap for the source) and handed to the optimiser as whole screens.
#include "optimized_reversal.h"

#include <exception>
#include <memory>
#include <new>

#include "common/bitmap.h"
#include "common/exception.h"
#include "common/palette_table.h"
#include "encode/frame_conversion.h"
#include "encode/optimizer.h"
#include "gif/gif_source.h"
#include "png/frame_export.h"
#include "png/png_image.h"
#include "reverse_gif_file.h"

namespace kestrum {

namespace {

// Frames of more than 256 colours go the default output's way: exported (transparent pixels
// flattened, as only a file whose transparency is dropped has such frames), assigned to a
// bitmap and quantised. Their transparent pixels are then put back where that still fits 256
// colours, so that the optimised file keeps the source's transparency.
class RichFrameQuantizer {
 public:
  explicit RichFrameQuantizer(bool keepTransparency) : m_exporter(keepTransparency) {}

  const Rgba* quantize(const Rgba* composed, int widthPx, int heightPx) {
    m_png.setPixels(m_exporter.exportFrame(composed, widthPx, heightPx));
    m_bitmap.Assign(m_png);
    const IndexedFrame frame = convertBitmap(m_bitmap);
    const size_t count = frame.indices.size();
    m_pixels.resize(count);
    auto expand = [&](bool keepSourceTransparency) {
      for (size_t i = 0; i < count; ++i) {
        const uint8_t index = frame.indices[i];
        const bool clear = static_cast<int>(index) == frame.transparentIndex ||
                           (keepSourceTransparency && composed[i].a == 0);
        const Rgb c = index < frame.colorMap.size() ? frame.colorMap[index] : Rgb{};
        m_pixels[i] = clear ? Rgba{} : Rgba{c.r, c.g, c.b, 255};
      }
    };
    expand(true);
    if (!fitsPalette(m_pixels.data(), count))
      expand(false);  // 256 colours in use: the transparent pixels stay as quantised
    return m_pixels.data();
  }

 private:
  FrameExporter m_exporter;
  TPngImage m_png;
  TBitmap m_bitmap;
  std::vector<Rgba> m_pixels;
};

}  // namespace

std::vector<uint32_t> OutputFrameOrder(uint32_t sourceFrames, bool pingPong) {
  std::vector<uint32_t> order;
  order.reserve(pingPong ? 2 * static_cast<size_t>(sourceFrames) : sourceFrames);
  for (uint32_t i = sourceFrames; i-- > 0;)
    order.push_back(i);
  if (pingPong) {
    for (uint32_t i = 1; i + 1 < sourceFrames; ++i)
      order.push_back(i);
  }
  return order;
}

void BuildOptimizedImage(GifSource& source,
                         GifOptimizer& output,
                         const OptimizedOutputOptions& options) {
  const int widthPx = source.widthPx();
  const int heightPx = source.heightPx();
  const std::vector<uint32_t> order = OutputFrameOrder(source.frameCount(), options.pingPong);
  std::unique_ptr<RichFrameQuantizer> quantizer;
  uint32_t done = 0;
  for (uint32_t index : order) {
    const Rgba* frame = source.composeFrame(index);
    if (frame == nullptr)
      throw std::bad_alloc();
    const uint16_t delayCs = options.keepTiming ? source.frameInfo(index).delayCs : 0;
    if (!output.addFrame(frame, delayCs)) {
      if (!quantizer)
        quantizer = std::make_unique<RichFrameQuantizer>(source.keepsTransparency());
      if (!output.addFrame(quantizer->quantize(frame, widthPx, heightPx), delayCs))
        throw Exception("Too many colours in frame");
    }
    ++done;
    if (options.onFrame)
      options.onFrame(done, static_cast<uint32_t>(order.size()));
  }
}

EngineResult ReverseFileOptimized(const std::string& sourcePath,
                                  const std::string& folder,
                                  const OptimizedOutputOptions& options) {
  EngineResult result;
  result.outputPath = ReverseOutputPath(sourcePath, folder);
  try {
    GifError error = GifError::None;
    std::unique_ptr<GifSource> source = GifSource::open(sourcePath, &error);
    if (!source) {
      result.reason = gifErrorMessage(error);
      return result;
    }
    result.frameCount = source->frameCount();
    GifOptimizer output(source->widthPx(), source->heightPx());
    BuildOptimizedImage(*source, output, options);
    output.saveToFile(result.outputPath);
    result.written = true;
  } catch (const std::bad_alloc&) {
    result.reason = "Out of memory";
  } catch (const std::exception& e) {
    result.reason = e.what();
  } catch (...) {
    result.reason = "Unknown error";
  }
  return result;
}

}  // namespace kestrum
