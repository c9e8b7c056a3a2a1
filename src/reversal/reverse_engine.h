// The reversal engine of kestrum-cli: the reversal loop of ReverseGIFFile over the composed
// frames themselves, without the temporary frame file, and optionally with frames finished on
// several threads. Without keepTiming, optimize and pingPong its output is the window's, byte
// for byte.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/exception.h"
#include "encode/output_target.h"
#include "reversal_loop.h"

namespace kestrum {

class GifOptimizer;
class GifSource;
class MemoryBudget;
class TGIFImage;

struct EngineOptions {
  // Give every output frame the delay its source frame had.
  bool keepTiming = false;
  // Write each frame as only what changed over the frame before (see optimize/optimizer.h),
  // keeping the source's transparency.
  bool optimize = false;
  // With optimize: also the slower codings that make the file smallest (--optimize=max).
  bool optimizeMax = false;
  // After the reversed frames, the source frames 1 .. N-2 forwards (see outputOrder).
  bool pingPong = false;
  // Threads that finish frames besides the calling thread (see ReversalLoopOptions); fewer
  // when the file needs less, or when that many would not fit the memory budget.
  unsigned frameThreads = 0;
  // Frames of fewer pixels are finished on the calling thread (see ReversalLoopOptions).
  uint64_t fewestPixelsForAWorker = kFewestPixelsForAWorker;
  // Where the file's memory need is reserved before any pixel is decoded: the file waits for
  // its need to be free, and fails without writing anything when it needs more than the whole
  // budget. Null: no budget.
  MemoryBudget* budget = nullptr;
  // Called on the calling thread after each frame is appended: frames done, frames in all.
  std::function<void(uint32_t, uint32_t)> onFrame;
};

struct EngineResult {
  bool written = false;
  std::string outputPath;
  Error error;  // why it failed, when it did
  uint32_t frameCount = 0;
};

// Appends the frames of source in output order to output and marks it to loop forever.
// Throws kestrum::Exception or std::bad_alloc on failure.
void BuildReversedImage(GifSource& source, TGIFImage& output, const EngineOptions& options);
// The same into the optimiser, which the caller then saves. A frame of more than 256 colours
// is quantised as the default output quantises it.
void BuildOptimizedImage(GifSource& source, GifOptimizer& output, const EngineOptions& options);

// Reverses sourcePath into ReverseOutputPath(sourcePath, folder), writing the coded frames to
// the output's temporary file as they are made. The calling thread counts as busy (see
// busy_threads.h) except while it waits for memory or frames. Catches every failure.
EngineResult ReverseFileToFolder(const std::string& sourcePath,
                                 const std::string& folder,
                                 const EngineOptions& options);

// The same for a source read from an open descriptor (to its end, see GifSource::readAll) and
// an output that may be a descriptor too: kestrum-cli's pipe. The source is read before its
// need is known, and held while it waits for memory. outputPath is output's name.
EngineResult ReverseDescriptor(int inputFd,
                               const OutputTarget& output,
                               const EngineOptions& options);

}  // namespace kestrum
