// The reversal engine of kestrum-cli: the reversal loop over the composed frames, handed
// straight to the writer (no temporary file, no PNG, no bitmap).
#include "reverse_engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "busy_threads.h"
#include "common/exception.h"
#include "encode/gif_writer.h"
#include "encode/optimizer.h"
#include "frame_source.h"
#include "gif/gif_source.h"
#include "memory_budget.h"
#include "optimized_reversal.h"
#include "reversal_loop.h"
#include "reverse_output_path.h"

namespace kestrum {

void BuildReversedImage(GifSource& source, TGIFImage& output, const EngineOptions& options) {
  ComposedFrameSource frames(source, options.pingPong);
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

namespace {

// The most frame threads, up to `wanted`, whose need fits the whole budget, and that need.
unsigned frameThreadsWithin(const GifSource& source,
                            const EngineOptions& options,
                            uint64_t budget,
                            uint64_t* need) {
  if (options.optimize) {
    // No frame workers; the optimiser's helper is counted in the need.
    *need = OptimizedReversalMemoryNeed(source);
    return options.frameThreads > 0 ? 1 : 0;
  }
  const unsigned wanted = options.frameThreads;
  // Workers beyond the frames after the first would have nothing to do.
  unsigned threads = static_cast<unsigned>(std::min<uint64_t>(wanted, source.frameCount() - 1));
  *need = ReversalMemoryNeed(source, threads);
  while (threads > 0 && *need > budget)
    *need = ReversalMemoryNeed(source, --threads);
  return threads;
}

// The file is read whole before its need is known, so its size is reserved first (waiting for
// it, holding nothing): files waiting for memory then hold no bytes outside the budget. Nothing
// for what the reader refuses anyway (not a regular file, too large) or what cannot fit.
MemoryReservation reserveReading(MemoryBudget& budget, const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return {};
  const uint64_t bytes = static_cast<uint64_t>(info.st_size);
  if (bytes == 0 || bytes > kMaxGifFileBytes || bytes > budget.total())
    return {};
  IdleScope waiting;
  budget.reserve(bytes);
  return MemoryReservation(&budget, bytes);
}

// Where the source comes from: a file, opened again after a wait for memory, or a descriptor,
// read once and held while it waits.
struct EngineInput {
  std::string path;  // empty: the descriptor
  int fd = -1;

  std::unique_ptr<GifSource> open() const {
    if (fd >= 0)
      return GifSource::readAll(fd);
    return GifSource::open(path);
  }
  bool canOpenAgain() const { return fd < 0; }
};

EngineResult reverseGif(const EngineInput& input,
                        const OutputTarget& target,
                        const EngineOptions& options) {
  EngineResult result;
  result.outputPath = target.path;
  BusyScope busy;
  try {
    MemoryReservation reading;
    if (options.budget != nullptr && input.canOpenAgain())
      reading = reserveReading(*options.budget, input.path);
    std::unique_ptr<GifSource> source = input.open();
    EngineOptions engine = options;
    MemoryReservation reservation;
    if (options.budget != nullptr) {
      MemoryBudget& budget = *options.budget;
      uint64_t need = 0;
      engine.frameThreads = frameThreadsWithin(*source, options, budget.total(), &need);
      if (need > budget.total()) {
        result.reason = OverBudgetMessage(need, budget.total());
        return result;
      }
      // The file's bytes are part of the need: the rest is taken beside them.
      const uint64_t held = std::min(reading.bytes(), need);
      if (budget.tryReserve(need - held)) {
        reservation = MemoryReservation(&budget, need - held);
        need = 0;
      } else {
        reading.reset();
      }
      if (need > 0 && !input.canOpenAgain()) {
        // What was read cannot be read again: wait holding it.
        {
          IdleScope waiting;
          budget.reserve(need);
        }
        reservation = MemoryReservation(&budget, need);
        need = 0;
      }
      // While the need is not free, hold nothing but wait for the files before this one; the
      // file is read again afterwards (and measured again, in case it changed meanwhile).
      while (need > 0 && !budget.tryReserve(need)) {
        source.reset();
        {
          IdleScope waiting;
          budget.reserve(need);
        }
        MemoryReservation waited(&budget, need);
        source = input.open();
        uint64_t needNow = 0;
        engine.frameThreads = frameThreadsWithin(*source, options, budget.total(), &needNow);
        if (needNow > budget.total()) {
          result.reason = OverBudgetMessage(needNow, budget.total());
          return result;
        }
        if (needNow <= need) {
          reservation = std::move(waited);
          break;
        }
        need = needNow;
      }
      if (need > 0 && reservation.bytes() == 0)
        reservation = MemoryReservation(&budget, need);
    }
    result.frameCount = source->frameCount();
    if (engine.optimize) {
      // The optimiser codes frames one after the other; a spare thread codes a second way,
      // counted busy while it runs.
      ThreadSlots ownThreads(engine.frameThreads);
      ThreadSlots& spare = options.spareThreads != nullptr ? *options.spareThreads : ownThreads;
      HelperThreads helpers{[&spare] { return spare.tryTake(); }, [&spare] { spare.giveBack(); }};
      GifOptimizer output(source->widthPx(), source->heightPx(), std::move(helpers));
      BuildOptimizedImage(*source, output, engine);
      output.saveToFile(target);
    } else {
      TGIFImage output;
      output.StreamTo(target, source->widthPx(), source->heightPx());
      BuildReversedImage(*source, output, engine);
      output.SaveToFile(target);
    }
    result.written = true;
  } catch (...) {
    result.reason = currentError().message;
  }
  return result;
}

}  // namespace

EngineResult ReverseFileToFolder(const std::string& sourcePath,
                                 const std::string& folder,
                                 const EngineOptions& options) {
  return reverseGif(EngineInput{sourcePath, -1}, ReverseOutputPath(sourcePath, folder), options);
}

EngineResult ReverseDescriptor(int inputFd,
                               const OutputTarget& output,
                               const EngineOptions& options) {
  return reverseGif(EngineInput{std::string(), inputFd}, output, options);
}

}  // namespace kestrum
