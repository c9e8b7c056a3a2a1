// The optimised output of kestrum-cli: the reversed frames (and, for ping-pong, the source frames
// forwards again) written through GifOptimizer, each frame exact over the one before it and the
// source's transparency kept as transparency.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reverse_engine.h"

namespace kestrum {

class GifOptimizer;
class GifSource;

// The source frame each output frame shows: N-1 .. 0, and with pingPong then 1 .. N-2, so that
// a looping animation goes back and forth without showing either end twice. A file of one or
// two frames gives its reversed frames alone.
std::vector<uint32_t> OutputFrameOrder(uint32_t sourceFrames, bool pingPong);

struct OptimizedOutputOptions {
  bool keepTiming = false;  // each output frame keeps the delay of the source frame it shows
  bool pingPong = false;
  std::function<void(uint32_t, uint32_t)> onFrame;  // frames done, frames in all
};

// Appends the output frames of source to output. A frame of more than 256 colours is quantised
// exactly as the default output quantises it. Throws kestrum::Exception or std::bad_alloc.
void BuildOptimizedImage(GifSource& source,
                         GifOptimizer& output,
                         const OptimizedOutputOptions& options);

// Writes ReverseOutputPath(sourcePath, folder) optimised. Catches every failure.
EngineResult ReverseFileOptimized(const std::string& sourcePath,
                                  const std::string& folder,
                                  const OptimizedOutputOptions& options);

}  // namespace kestrum
