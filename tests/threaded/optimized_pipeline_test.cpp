// The optimised output on the reversal loop's workers: the file is the same whatever the
// interleaving of making, coding and recording frames. The interleavings are fixed through the
// loop's seams, not left to chance: the calling thread as far ahead of the workers as the
// optimiser allows, and two frames coded at once, the later one first.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "common/color.h"
#include "compose/gif_source.h"
#include "frame_source.h"
#include "optimize/optimizer.h"
#include "optimized_output.h"
#include "reversal_loop.h"

namespace kestrum {
namespace {

constexpr int kWidthPx = 120;
constexpr int kHeightPx = 80;
constexpr uint32_t kScreens = 16;

// Screens held in memory, handed out as they are.
class ScreenSource : public FrameSource {
 public:
  ScreenSource() {
    std::mt19937 random(7);
    std::vector<Rgba> screen(static_cast<size_t>(kWidthPx) * kHeightPx);
    for (Rgba& p : screen)
      p = {static_cast<uint8_t>(random() % 4 * 60), static_cast<uint8_t>(random() % 4 * 60), 40,
           255};
    for (uint32_t f = 0; f < kScreens; ++f) {
      // Pixels of a block change, more or fewer of them from screen to screen, so that the
      // encodings that win change too; each screen brings a colour of its own, so the global
      // table grows while the frames after it are coded.
      const uint32_t chance = 10 + 80 * (f * 7 % kScreens) / kScreens;
      const Rgba fresh{255, static_cast<uint8_t>(12 * f), static_cast<uint8_t>(255 - 12 * f), 255};
      for (int y = 5; y < 70; ++y)
        for (int x = 10 + 2 * static_cast<int>(f); x < 90 + 2 * static_cast<int>(f); ++x)
          if (random() % 100 < chance)
            screen[static_cast<size_t>(y * kWidthPx + x)] =
                random() % 2 ? fresh : Rgba{0, 0, 0, 255};
      // A transparent corner that moves: frames before it clear to transparent.
      for (int y = 72; y < 80; ++y)
        for (int x = static_cast<int>(f); x < 8 + static_cast<int>(f); ++x)
          screen[static_cast<size_t>(y * kWidthPx + x)] = {};
      m_screens.push_back(screen);
    }
  }
  PreparedFrame frame(uint32_t) override { return IndexedFrame(); }
  const std::vector<Rgba>& screenAt(uint32_t index) const { return m_screens[index]; }
  const Rgba* screen(uint32_t index) override { return m_screens[index].data(); }

 private:
  std::vector<std::vector<Rgba>> m_screens;
};

// Who has done what so far: frames made by the calling thread, frames a worker began.
class Progress {
 public:
  void made(uint64_t n) { mark(m_made, n); }
  void began(uint64_t n) { mark(m_began, n); }
  void waitMade(uint64_t n) { waitFor(m_made, n); }
  void waitBegan(uint64_t n) { waitFor(m_began, n); }

 private:
  void mark(std::vector<bool>& done, uint64_t n) {
    {
      std::lock_guard lock(m_mutex);
      if (done.size() <= n)
        done.resize(n + 1);
      done[n] = true;
    }
    m_changed.notify_all();
  }
  void waitFor(std::vector<bool>& done, uint64_t n) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return done.size() > n && done[n]; });
  }
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<bool> m_made;
  std::vector<bool> m_began;
};

std::vector<uint8_t> reverseOptimized(unsigned frameThreads,
                                      const std::function<void(ReversalLoopOptions&)>& schedule) {
  ScreenSource source;
  GifOptimizer optimizer(kWidthPx, kHeightPx);
  OptimizedOutput output(optimizer, kWidthPx, kHeightPx);
  ReversalLoopOptions options;
  options.frameThreads = frameThreads;
  options.fewestPixelsForAWorker = 0;  // every frame through the workers and the seams
  if (schedule)
    schedule(options);
  EXPECT_TRUE(RunReversalLoop(source, outputOrder(kScreens, true), output, options));
  std::vector<uint8_t> bytes;
  optimizer.saveToStream(bytes);
  return bytes;
}

bool sameScreen(const Rgba* have, const std::vector<Rgba>& want) {
  for (size_t i = 0; i < want.size(); ++i) {
    const bool clear = have[i].a == 0;
    if (clear != (want[i].a == 0) ||
        (!clear && (have[i].r != want[i].r || have[i].g != want[i].g || have[i].b != want[i].b)))
      return false;
  }
  return true;
}

TEST(OptimizedPipeline, SameBytesWhateverTheInterleaving) {
  const uint64_t frames = outputOrder(kScreens, true).size();
  const std::vector<uint8_t> alone = reverseOptimized(0, nullptr);
  ASSERT_FALSE(alone.empty());
  // And they show the screens in output order (frames coded against a table that grew since
  // are coded again, or their colours would be wrong).
  std::unique_ptr<GifSource> back = GifSource::fromBytes(alone);
  ASSERT_EQ(back->frameCount(), frames);
  const ScreenSource screens;
  const std::vector<uint32_t> order = outputOrder(kScreens, true);
  for (uint32_t k = 0; k < frames; ++k)
    EXPECT_TRUE(sameScreen(back->composeFrame(k), screens.screenAt(order[k]))) << "frame " << k;

  // The calling thread makes frame n + 1 before a worker begins frame n: each frame is made
  // while the one before it is still to be coded, as early as the optimiser allows.
  {
    Progress progress;
    const std::vector<uint8_t> ahead = reverseOptimized(1, [&](ReversalLoopOptions& options) {
      options.frameMade = [&](uint64_t n) { progress.made(n); };
      options.beforeFinishing = [&](uint64_t n) {
        if (n + 1 < frames)
          progress.waitMade(n + 1);
      };
    });
    EXPECT_TRUE(ahead == alone) << "calling thread ahead";
  }
  // Two workers code two frames at once, each even frame begun only after the odd one after it.
  {
    Progress progress;
    const std::vector<uint8_t> crossed = reverseOptimized(2, [&](ReversalLoopOptions& options) {
      options.beforeFinishing = [&](uint64_t n) {
        progress.began(n);
        if (n % 2 == 0 && n + 1 < frames)
          progress.waitBegan(n + 1);
      };
    });
    EXPECT_TRUE(crossed == alone) << "later frame first";
  }
  // Frames too small to be worth a worker are finished by the calling thread in their turn,
  // between frames the worker codes: here the even ones (the threshold is read after each
  // frame is made).
  {
    std::atomic<uint64_t> began{0};
    const std::vector<uint8_t> mixed = reverseOptimized(1, [&](ReversalLoopOptions& options) {
      options.beforeFinishing = [&](uint64_t) { ++began; };
      options.frameMade = [&options](uint64_t n) {
        options.fewestPixelsForAWorker = n % 2 == 0 ? UINT64_MAX : 0;
      };
    });
    EXPECT_TRUE(mixed == alone) << "some frames on the calling thread";
    EXPECT_EQ(began.load(), frames / 2) << "only the odd frames reached the worker";
  }
}

}  // namespace
}  // namespace kestrum
