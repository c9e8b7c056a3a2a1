// The optimised output of kestrum-cli (-O) as an output of the reversal loop: each source frame's
// composed screen, transparency and all, goes to the optimiser (optimize/optimizer.h), whose
// frames are then coded on the loop's workers and recorded in order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "reversal_output.h"

namespace kestrum {

class GifOptimizer;

class OptimizedOutput : public ReversalOutput {
 public:
  // The optimiser must outlive this object and have the source's screen size.
  OptimizedOutput(GifOptimizer& optimizer, int widthPx, int heightPx);
  // A screen of more than 256 colours is quantised exactly as the default output quantises it
  // (see optimized_output.cpp). Throws kestrum::Exception or std::bad_alloc, and
  // InvalidArgument ("This frame source has no composed frames") for a source without screens.
  std::unique_ptr<OutputFrame> take(FrameSource& source,
                                    uint32_t sourceIndex,
                                    uint16_t delayCs) override;
  std::unique_ptr<OutputFrame> takeLast() override;
  void record(OutputFrame& frame) override;
  uint32_t mostInFlight() const override;

 private:
  GifOptimizer& m_optimizer;
  int m_widthPx;
  int m_heightPx;
  std::optional<uint32_t> m_lastIndex;  // the source frame taken last
};

}  // namespace kestrum
