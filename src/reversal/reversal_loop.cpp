// The reversal loop. With frame threads, the calling thread asks the source for frames in
// order (composing and exporting need the frame before) while workers finish them; frames come
// back and are appended in order, with at most two a worker in flight. A worker counts as busy
// while it finishes a frame, the calling thread while it is not waiting for one: -j's cap.
#include "reversal_loop.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "busy_threads.h"
#include "encode/gif_writer.h"
#include "encode/lzw_encoder.h"
#include "frame_source.h"

namespace kestrum {

namespace {

std::unique_ptr<TGIFFrame> finishFrame(PreparedFrame&& prepared) {
  return TGIFImage::CodeFrame(indexFrame(std::move(prepared)));
}

// Finishes frames on a few threads; results come back in the order of submission.
class FrameFinisher {
 public:
  // Starts up to `threads` workers; when the system refuses more threads, works with those it
  // gave (maybe none: see workers()).
  explicit FrameFinisher(unsigned threads) {
    try {
      for (unsigned t = 0; t < threads; ++t)
        m_workers.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
  }
  ~FrameFinisher() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers)
      worker.join();
  }
  FrameFinisher(const FrameFinisher&) = delete;
  FrameFinisher& operator=(const FrameFinisher&) = delete;

  unsigned workers() const { return static_cast<unsigned>(m_workers.size()); }

  void submit(PreparedFrame&& prepared) {
    auto job = std::make_shared<Job>();
    job->prepared = std::move(prepared);
    {
      std::lock_guard lock(m_mutex);
      m_jobs.push_back(job);
      m_queue.push_back(job);
    }
    m_wake.notify_one();
  }

  // Waits for the oldest job and returns its frame; rethrows what finishing it threw.
  std::unique_ptr<TGIFFrame> takeOldest() {
    std::unique_lock lock(m_mutex);
    std::shared_ptr<Job> job = m_jobs.front();
    if (!job->finished) {
      IdleScope waiting;
      m_done.wait(lock, [&] { return job->finished; });
    }
    m_jobs.pop_front();
    if (job->error)
      std::rethrow_exception(job->error);
    return std::move(job->frame);
  }

 private:
  struct Job {
    PreparedFrame prepared;
    std::unique_ptr<TGIFFrame> frame;
    std::exception_ptr error;
    bool finished = false;
  };

  void work() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_stopping)
          return;
        job = m_queue.front();
        m_queue.pop_front();
      }
      {
        BusyScope busy;
        try {
          job->frame = finishFrame(std::move(job->prepared));
        } catch (...) {
          job->error = std::current_exception();
        }
        job->prepared = PreparedFrame();
      }
      {
        std::lock_guard lock(m_mutex);
        job->finished = true;
      }
      m_done.notify_all();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_done;
  std::deque<std::shared_ptr<Job>> m_jobs;   // submitted, not yet taken, in order
  std::deque<std::shared_ptr<Job>> m_queue;  // not yet started
  std::vector<std::thread> m_workers;
  bool m_stopping = false;
};

}  // namespace

std::vector<uint32_t> reversedOrder(uint32_t frameCount) {
  std::vector<uint32_t> order(frameCount);
  for (uint32_t k = 0; k < frameCount; ++k)
    order[k] = frameCount - 1 - k;
  return order;
}

std::vector<uint32_t> outputOrder(uint32_t frameCount, bool pingPong) {
  std::vector<uint32_t> order = reversedOrder(frameCount);
  for (uint32_t k = 1; pingPong && k + 1 < frameCount; ++k)
    order.push_back(k);
  return order;
}

bool RunReversalLoop(FrameSource& source,
                     const std::vector<uint32_t>& order,
                     TGIFImage& output,
                     const ReversalLoopOptions& options) {
  // The coder's work buffer grows to the largest frame; give it back when the loop ends.
  struct ReleaseCoderBuffer {
    ~ReleaseCoderBuffer() { lzwReleaseThreadBuffers(); }
  } releaseCoderBuffer;
  const uint32_t total = static_cast<uint32_t>(order.size());
  uint32_t done = 0;
  auto append = [&](std::unique_ptr<TGIFFrame> frame) {
    const uint32_t sourceIndex = order[done];
    TGIFFrame& added = output.Add(std::move(frame));
    // The looping block goes on the first frame as it comes, so that an output written while
    // frames are added can write that frame before the last one is made.
    if (done == 0)
      TGIFAppExtNSLoop::Create(added).Loops = 0;
    ++done;
    if (options.frameAppended)
      options.frameAppended(sourceIndex, added, done, total);
  };
  auto cancelled = [&] { return options.cancelRequested && options.cancelRequested(); };

  std::unique_ptr<FrameFinisher> threads;
  if (options.frameThreads > 0)
    threads = std::make_unique<FrameFinisher>(options.frameThreads);
  if (!threads || threads->workers() == 0) {
    for (uint32_t k = 0; k < total; ++k) {
      if (cancelled())
        return false;
      append(finishFrame(source.frame(order[k])));
    }
  } else {
    FrameFinisher& finisher = *threads;
    const uint32_t maxInFlight = 2 * finisher.workers();
    uint32_t submitted = 0;
    for (uint32_t k = 0; k < total; ++k) {
      if (cancelled())
        return false;
      finisher.submit(source.frame(order[k]));
      ++submitted;
      while (submitted - done >= maxInFlight)
        append(finisher.takeOldest());
    }
    while (done < submitted)
      append(finisher.takeOldest());
  }

  if (output.Count() == 0)
    output.Images(0);  // throws "List index out of bounds (0)"
  output.AnimationSpeed = 100;
  return true;
}

}  // namespace kestrum
