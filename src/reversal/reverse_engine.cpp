// The reversal engine of kestrum-cli: the reversal loop over the composed frames, handed
// straight to the writer (no temporary file, no PNG, no bitmap).
#include "reverse_engine.h"

#include <exception>
#include <memory>
#include <new>

#include "encode/gif_writer.h"
#include "encode/optimizer.h"
#include "frame_source.h"
#include "gif/gif_source.h"
#include "optimized_reversal.h"
#include "reversal_loop.h"
#include "reverse_output_path.h"

namespace kestrum {

void BuildReversedImage(GifSource& source, TGIFImage& output, const EngineOptions& options) {
  ComposedFrameSource frames(source);
  ReversalLoopOptions loop;
  loop.frameThreads = options.frameThreads;
  loop.frameAppended = [&](uint32_t sourceIndex, TGIFFrame& frame, uint32_t done, uint32_t total) {
    if (options.keepTiming)
      frame.DelayCs = source.frameInfo(sourceIndex).delayCs;
    if (options.onFrame)
      options.onFrame(done, total);
  };
  RunReversalLoop(frames, outputOrder(source.frameCount(), options.pingPong), output, loop);
}

EngineResult ReverseFileToFolder(const std::string& sourcePath,
                                 const std::string& folder,
                                 const EngineOptions& options) {
  EngineResult result;
  result.outputPath = ReverseOutputPath(sourcePath, folder);
  try {
    GifError error = GifError::None;
    std::unique_ptr<GifSource> source =
        GifSource::open(sourcePath, &error, nullptr, &result.reason);
    if (!source)
      return result;
    result.frameCount = source->frameCount();
    if (options.optimize) {
      // The optimiser codes frames one after the other; a spare thread codes a second way.
      GifOptimizer output(source->widthPx(), source->heightPx(), options.frameThreads > 0);
      BuildOptimizedImage(*source, output, options);
      output.saveToFile(result.outputPath);
    } else {
      TGIFImage output;
      BuildReversedImage(*source, output, options);
      output.SaveToFile(result.outputPath);
    }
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
