// The one reversal loop, shared by the window's ReverseGIFFile and kestrum-cli's engine: for
// each frame in output order, ask the frame source for it, finish its conversion (quantising
// when it is direct colour, LZW coding), append it to the output image; then mark the output
// to loop forever. Everything that differs between the two lives in their frame sources and
// hooks. This is also the one place where frames are converted on worker threads.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace kestrum {

class FrameSource;
class TGIFFrame;
class TGIFImage;

// Source frame indices from the last to the first: the output order of a reversal.
std::vector<uint32_t> reversedOrder(uint32_t frameCount);
// The reversed order, then with pingPong the source frames 1 .. N-2 forwards, so that a looping
// animation goes back and forth without showing either end twice. A file of one or two frames
// gives its reversed frames alone.
std::vector<uint32_t> outputOrder(uint32_t frameCount, bool pingPong);

struct ReversalLoopOptions {
  // Threads that finish frames (quantising, dithering, LZW coding) besides the calling thread,
  // which asks the source for the next frames meanwhile; 0 does everything on the calling
  // thread, one frame after the other.
  unsigned frameThreads = 0;
  // Read at the top of every pass; true stops the loop before that frame.
  std::function<bool()> cancelRequested;
  // After each frame is appended, on the calling thread: the source frame it came from, the
  // appended frame, frames done and frames in all.
  std::function<void(uint32_t sourceIndex, TGIFFrame& frame, uint32_t done, uint32_t total)>
      frameAppended;
};

// Appends the source frames of `order` to output, in that order, attaching the looping block
// (loop count 0) to the first frame as it is appended, then sets AnimationSpeed to 100. Returns
// false when cancelled (frames appended so far stay, nothing else is done). Throws what the source
// and the conversion throw; taking the first frame of an output without frames fails
// ("List index out of bounds (0)").
bool RunReversalLoop(FrameSource& source,
                     const std::vector<uint32_t>& order,
                     TGIFImage& output,
                     const ReversalLoopOptions& options);

}  // namespace kestrum
