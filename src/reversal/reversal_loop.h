// The one reversal loop, shared by the window's ReverseGIFFile and kestrum-cli's engine, for
// every output (reversal_output.h): for each frame in output order, ask the output to take it
// from the frame source, finish it, record it; then end the output. Keep-timing, cancel and
// progress live here once; everything that differs lives in the frame sources and the outputs.
// This is also the one place where frames are finished on worker threads: an ordered
// two-stage pipeline in which the calling thread makes frames in order, workers finish them,
// and the calling thread records them in the order they were made.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace kestrum {

class FrameSource;
class ReversalOutput;

// Source frame indices from the last to the first: the output order of a reversal.
std::vector<uint32_t> reversedOrder(uint32_t frameCount);
// The reversed order, then with pingPong the source frames 1 .. N-2 forwards, so that a looping
// animation goes back and forth without showing either end twice. A file of one or two frames
// gives its reversed frames alone.
std::vector<uint32_t> outputOrder(uint32_t frameCount, bool pingPong);

// A frame of fewer pixels is finished on the calling thread, in its turn: handing it to a worker
// and back (two thread wake-ups) costs more than finishing it.
inline constexpr uint64_t kFewestPixelsForAWorker = 4096;

struct ReversalLoopOptions {
  // Threads that finish frames besides the calling thread, which makes the next frames
  // meanwhile; 0 does everything on the calling thread, one frame after the other.
  unsigned frameThreads = 0;
  // 0 hands every frame to the workers (tests that fix an interleaving).
  uint64_t fewestPixelsForAWorker = kFewestPixelsForAWorker;
  // Give every output frame the delay its source frame had (else 0).
  bool keepTiming = false;
  // Read at the top of every pass; true stops the loop before that frame.
  std::function<bool()> cancelRequested;
  // After each frame is recorded, on the calling thread: frames recorded, frames in all.
  std::function<void(uint32_t done, uint32_t total)> frameRecorded;
  // Test seams that fix an interleaving: called on the calling thread after it made frame
  // `made` (counted from 0), and on a worker before it finishes frame `made`.
  std::function<void(uint64_t made)> frameMade;
  std::function<void(uint64_t made)> beforeFinishing;
};

// Puts the source frames of `order` into output, in that order. Returns false when cancelled
// (frames recorded so far stay, the output is not ended). Throws what the source and the
// output throw.
bool RunReversalLoop(FrameSource& source,
                     const std::vector<uint32_t>& order,
                     ReversalOutput& output,
                     const ReversalLoopOptions& options);

}  // namespace kestrum
