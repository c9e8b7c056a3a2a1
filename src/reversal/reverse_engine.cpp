// The reversal engine of kestrum-cli. Frames are composed, exported and assigned to one reused
// bitmap in order, as the window does (the bitmap's transparent mark carries over from frame to
// frame); only the conversion into indexed frames, which needs nothing of the other frames,
// runs on worker threads. Frames are appended in order.
#include "reverse_engine.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "common/bitmap.h"
#include "common/exception.h"
#include "encode/gif_writer.h"
#include "gif/gif_source.h"
#include "png/frame_export.h"
#include "png/png_image.h"
#include "reverse_gif_file.h"

namespace kestrum {

namespace {

// Converts bitmaps into frames on a few threads; results come back in the order of submission.
class FrameConverter {
 public:
  explicit FrameConverter(unsigned threads) {
    for (unsigned t = 0; t < threads; ++t)
      m_workers.emplace_back([this] { work(); });
  }
  ~FrameConverter() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers)
      worker.join();
  }
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  size_t pending() const {
    std::lock_guard lock(m_mutex);
    return m_jobs.size();
  }

  void submit(TBitmap bitmap) {
    auto job = std::make_shared<Job>();
    job->bitmap = std::move(bitmap);
    {
      std::lock_guard lock(m_mutex);
      m_jobs.push_back(job);
      m_queue.push_back(job);
    }
    m_wake.notify_one();
  }

  // Waits for the oldest job and returns its frame; rethrows what its conversion threw.
  std::unique_ptr<TGIFFrame> takeOldest() {
    std::unique_lock lock(m_mutex);
    std::shared_ptr<Job> job = m_jobs.front();
    m_done.wait(lock, [&] { return job->finished; });
    m_jobs.pop_front();
    if (job->error)
      std::rethrow_exception(job->error);
    return std::move(job->frame);
  }

 private:
  struct Job {
    TBitmap bitmap;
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
      try {
        job->frame = TGIFImage::ConvertFrame(job->bitmap);
      } catch (...) {
        job->error = std::current_exception();
      }
      job->bitmap = TBitmap();
      {
        std::lock_guard lock(m_mutex);
        job->finished = true;
      }
      m_done.notify_all();
    }
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_done;
  std::deque<std::shared_ptr<Job>> m_jobs;   // submitted, not yet taken, in order
  std::deque<std::shared_ptr<Job>> m_queue;  // not yet started
  std::vector<std::thread> m_workers;
  bool m_stopping = false;
};

}  // namespace

void BuildReversedImage(GifSource& source, TGIFImage& output, const EngineOptions& options) {
  const uint32_t count = source.frameCount();
  const int widthPx = source.widthPx();
  const int heightPx = source.heightPx();
  const bool keepTransparency = source.keepsTransparency();

  FrameExporter exporter(keepTransparency);
  TPngImage png;
  TBitmap frameBitmap;
  uint32_t done = 0;
  auto append = [&](uint32_t sourceIndex, TGIFFrame& frame) {
    if (options.keepTiming)
      frame.DelayCs = source.frameInfo(sourceIndex).delayCs;
    ++done;
    if (options.onFrame)
      options.onFrame(done, count);
  };
  auto loadFrame = [&](uint32_t index) {
    const Rgba* pixels = source.composeFrame(index);
    if (pixels == nullptr)
      throw std::bad_alloc();
    png.setPixels(exporter.exportFrame(pixels, widthPx, heightPx));
    frameBitmap.Assign(png);
  };

  if (options.frameThreads == 0) {
    for (uint32_t i = count; i-- > 0;) {
      loadFrame(i);
      append(i, output.Add(frameBitmap));
    }
  } else {
    FrameConverter converter(options.frameThreads);
    const size_t maxInFlight = 2 * static_cast<size_t>(options.frameThreads);
    uint32_t nextToAppend = count;  // source index of the oldest frame not yet appended
    size_t inFlight = 0;
    auto appendOldest = [&] {
      --nextToAppend;
      --inFlight;
      append(nextToAppend, output.Add(converter.takeOldest()));
    };
    for (uint32_t i = count; i-- > 0;) {
      loadFrame(i);
      // A copy: the reused bitmap keeps its marks for the next frame.
      converter.submit(frameBitmap);
      ++inFlight;
      while (inFlight >= maxInFlight)
        appendOldest();
    }
    while (inFlight > 0)
      appendOldest();
  }

  TGIFAppExtNSLoop::Create(output.Images(0)).Loops = 0;
  output.AnimationSpeed = 100;
}

EngineResult ReverseFileToFolder(const std::string& sourcePath,
                                 const std::string& folder,
                                 const EngineOptions& options) {
  EngineResult result;
  result.outputPath = ReverseOutputPath(sourcePath, folder);
  try {
    GifError error = GifError::None;
    std::unique_ptr<GifSource> source = GifSource::open(sourcePath, &error);
    if (!source) {
      result.reason = gifErrorMessage(error);
      return result;
    }
    result.frameCount = source->frameCount();
    TGIFImage output;
    BuildReversedImage(*source, output, options);
    output.SaveToFile(result.outputPath);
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
