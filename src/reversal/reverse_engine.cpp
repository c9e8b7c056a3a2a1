// The reversal engine of kestrum-cli: the reversal loop over the composed frames, handed
// straight to the writer (no temporary file, no PNG, no bitmap).
#include "reverse_engine.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <utility>

#include "busy_threads.h"
#include "common/exception.h"
#include "compose/gif_source.h"
#include "encode/atomic_file.h"
#include "encode/gif_writer.h"
#include "frame_source.h"
#include "memory_budget.h"
#include "optimize/optimizer.h"
#include "optimized_output.h"
#include "reversal_loop.h"
#include "reversal_output.h"
#include "reverse_output_path.h"

namespace kestrum {

namespace {

// The loop over the source's composed frames in output order, into `output`.
void runLoop(GifSource& source, ReversalOutput& output, const EngineOptions& options) {
  ComposedFrameSource frames(source, options.pingPong);
  ReversalLoopOptions loop;
  loop.frameThreads = options.frameThreads;
  loop.fewestPixelsForAWorker = options.fewestPixelsForAWorker;
  loop.keepTiming = options.keepTiming;
  loop.frameRecorded = options.onFrame;
  RunReversalLoop(frames, outputOrder(source.frameCount(), options.pingPong), output, loop);
}

// The folder a path lies in, as the file system names it ("." for a bare name).
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void BuildReversedImage(GifSource& source, TGIFImage& output, const EngineOptions& options) {
  WriterOutput writer(output);
  runLoop(source, writer, options);
}

void BuildOptimizedImage(GifSource& source, GifOptimizer& output, const EngineOptions& options) {
  OptimizedOutput optimized(output, source.widthPx(), source.heightPx());
  runLoop(source, optimized, options);
}

namespace {

// The most frame threads, up to `wanted`, whose need fits the whole budget, and that need.
unsigned frameThreadsWithin(const GifSource& source,
                            const EngineOptions& options,
                            uint64_t budget,
                            uint64_t* need) {
  auto needWith = [&](unsigned threads) {
    return options.optimize ? OptimizedReversalMemoryNeed(source, threads, options.pingPong)
                            : ReversalMemoryNeed(source, threads);
  };
  // Workers beyond the frames after the first would have nothing to do; the optimiser keeps
  // at most GifOptimizer::kMostInFlight frames in flight.
  uint64_t most = source.frameCount() - 1;
  if (options.optimize)
    most = std::min<uint64_t>(most, GifOptimizer::kMostInFlight);
  unsigned threads = static_cast<unsigned>(std::min<uint64_t>(options.frameThreads, most));
  *need = needWith(threads);
  while (threads > 0 && *need > budget)
    *need = needWith(--threads);
  return threads;
}

// The file is read whole before its need is known, so the size of the opened file is reserved
// before any of it is read (waiting for it, holding nothing but the open file): files waiting
// for memory then hold no bytes outside the budget, and a file larger than the whole budget is
// refused unread.
MemoryReservation reserveReading(MemoryBudget& budget, uint64_t bytes) {
  if (bytes > budget.total())
    throw Exception(ErrorCode::OverMemoryBudget, FileOverBudgetMessage(bytes, budget.total()));
  IdleScope waiting;
  budget.reserve(bytes);
  return MemoryReservation(&budget, bytes);
}

// Where the source comes from: a file, opened again after a wait for memory, or a descriptor,
// read once and held while it waits.
struct EngineInput {
  std::string path;  // empty: the descriptor
  int fd = -1;

  // beforeRead: see GifSource::open; a descriptor's size is not known before it is read.
  std::unique_ptr<GifSource> open(const std::function<void(uint64_t)>& beforeRead = {}) const {
    if (fd >= 0)
      return GifSource::readAll(fd);
    return GifSource::open(path, beforeRead);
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
    std::function<void(uint64_t)> beforeRead;
    if (options.budget != nullptr && input.canOpenAgain())
      beforeRead = [&](uint64_t bytes) { reading = reserveReading(*options.budget, bytes); };
    std::unique_ptr<GifSource> source = input.open(beforeRead);
    EngineOptions engine = options;
    MemoryReservation reservation;
    if (options.budget != nullptr) {
      MemoryBudget& budget = *options.budget;
      uint64_t need = 0;
      engine.frameThreads = frameThreadsWithin(*source, options, budget.total(), &need);
      if (need > budget.total()) {
        result.error = Error{ErrorCode::OverMemoryBudget, OverBudgetMessage(need, budget.total())};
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
          result.error =
              Error{ErrorCode::OverMemoryBudget, OverBudgetMessage(needNow, budget.total())};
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
      // The output's temporary file is made before any frame: a folder that cannot take it
      // fails at once. The coded frames wait in the same folder, in a file of their own made
      // only once they pass its buffer (a tiny animation never needs it). For a descriptor,
      // they wait in the temporary folder, whose file is made at once.
      AtomicFileWriter file(target);
      GifOptimizer output(source->widthPx(), source->heightPx(),
                          target.isDescriptor() ? std::string() : folderOf(target.path),
                          target.isDescriptor() ? GifOptimizer::SpillFileMade::kAtOnce
                                                : GifOptimizer::SpillFileMade::kWhenNeeded);
      output.setEffort(engine.optimizeMax ? CodingEffort::kMax : CodingEffort::kStandard);
      BuildOptimizedImage(*source, output, engine);
      output.save([&](const uint8_t* data, size_t size) { file.write(data, size); });
      file.commit();
    } else {
      TGIFImage output;
      output.StreamTo(target, source->widthPx(), source->heightPx());
      BuildReversedImage(*source, output, engine);
      output.SaveToFile(target);
    }
    result.written = true;
  } catch (...) {
    result.error = currentError();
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
