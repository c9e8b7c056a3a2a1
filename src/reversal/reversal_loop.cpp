// The reversal loop. With frame threads, the calling thread makes frames in order (composing
// and exporting need the frame before) while workers finish them; frames come back and are
// recorded in order, with at most two a worker in flight (fewer where the output says so). A
// frame of few pixels is finished by the calling thread in its turn: for a frame of a few
// hundred pixels the two thread wake-ups cost more than the work (200,000 one-pixel frames took
// 3.6 s with a worker and 2.2 s without). A worker counts as busy while it finishes a frame,
// the calling thread while it is not waiting for one: -j's cap.
#include "reversal_loop.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "busy_threads.h"
#include "encode/lzw_encoder.h"
#include "frame_source.h"
#include "reversal_output.h"

namespace kestrum {

namespace {

// Finishes frames on a few threads; they come back in the order they were submitted.
class OrderedWorkers {
 public:
  // Starts up to `threads` workers; when the system refuses more threads, works with those it
  // gave (maybe none: see workers()).
  OrderedWorkers(unsigned threads, std::function<void(uint64_t)> beforeFinishing)
      : m_beforeFinishing(std::move(beforeFinishing)) {
    try {
      for (unsigned t = 0; t < threads; ++t)
        m_workers.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
  }
  ~OrderedWorkers() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers)
      worker.join();
  }
  OrderedWorkers(const OrderedWorkers&) = delete;
  OrderedWorkers& operator=(const OrderedWorkers&) = delete;

  unsigned workers() const { return static_cast<unsigned>(m_workers.size()); }

  // Queues the frame for a worker, or with `here` finishes it on the calling thread; either
  // way it comes back in its turn, with what finishing it threw.
  void submit(std::unique_ptr<OutputFrame> frame, uint64_t number, bool here) {
    auto job = std::make_shared<Job>();
    job->frame = std::move(frame);
    job->number = number;
    if (here) {
      finish(*job);
      job->finished = true;  // no worker sees it: it is never queued
    }
    {
      std::lock_guard lock(m_mutex);
      m_jobs.push_back(job);
      if (!here)
        m_queue.push_back(job);
    }
    if (!here)
      m_wake.notify_one();
  }

  // Waits for the oldest frame and returns it; rethrows what finishing it threw.
  std::unique_ptr<OutputFrame> takeOldest() {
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
    std::unique_ptr<OutputFrame> frame;
    uint64_t number = 0;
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
      if (m_beforeFinishing)
        m_beforeFinishing(job->number);
      finish(*job);
      {
        std::lock_guard lock(m_mutex);
        job->finished = true;
      }
      m_done.notify_all();
    }
  }

  static void finish(Job& job) {
    BusyScope busy;
    try {
      job.frame->finish();
    } catch (...) {
      job.error = std::current_exception();
    }
  }

  std::function<void(uint64_t)> m_beforeFinishing;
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
                     ReversalOutput& output,
                     const ReversalLoopOptions& options) {
  // The coder's work buffer grows to the largest frame; give it back when the loop ends.
  struct ReleaseCoderBuffer {
    ~ReleaseCoderBuffer() { lzwReleaseThreadBuffers(); }
  } releaseCoderBuffer;
  const uint32_t total = static_cast<uint32_t>(order.size());
  uint64_t made = 0;
  uint32_t recorded = 0;
  auto record = [&](std::unique_ptr<OutputFrame> frame) {
    output.record(*frame);
    ++recorded;
    if (options.frameRecorded)
      options.frameRecorded(recorded, total);
  };
  auto cancelled = [&] { return options.cancelRequested && options.cancelRequested(); };

  std::unique_ptr<OrderedWorkers> workers;
  if (options.frameThreads > 0)
    workers = std::make_unique<OrderedWorkers>(options.frameThreads, options.beforeFinishing);
  if (workers && workers->workers() == 0)
    workers.reset();
  const uint64_t mostInFlight =
      workers ? std::min<uint64_t>(2 * uint64_t{workers->workers()}, output.mostInFlight()) : 0;
  auto pass = [&](std::unique_ptr<OutputFrame> frame) {
    if (!frame)
      return;
    const uint64_t number = made++;
    if (options.frameMade)
      options.frameMade(number);
    if (!workers) {
      frame->finish();
      record(std::move(frame));
      return;
    }
    const bool here = frame->pixels() < options.fewestPixelsForAWorker;
    workers->submit(std::move(frame), number, here);
  };
  // Frames may be made while fewer than mostInFlight wait.
  auto makeRoom = [&] {
    while (workers && made - recorded >= mostInFlight)
      record(workers->takeOldest());
  };

  for (uint32_t k = 0; k < total; ++k) {
    if (cancelled())
      return false;
    makeRoom();
    const uint32_t sourceIndex = order[k];
    pass(output.take(source, sourceIndex, options.keepTiming ? source.delayCs(sourceIndex) : 0));
  }
  makeRoom();
  pass(output.takeLast());
  while (workers && recorded < made)
    record(workers->takeOldest());
  output.end();
  return true;
}

}  // namespace kestrum
