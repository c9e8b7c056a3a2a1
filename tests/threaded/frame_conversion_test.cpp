// The writer's frame conversion on several threads at once (what the reversal loop's workers
// do): the frames equal those converted one after another.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "../imaging/gif_test_util.h"
#include "common/bitmap.h"
#include "common/color.h"
#include "encode/gif_writer.h"

namespace kestrum {
namespace {

std::vector<uint8_t> save(const TGIFImage& image) {
  std::vector<uint8_t> bytes;
  image.SaveToStream(bytes);
  return bytes;
}

TEST(GifImage, FramesConvertedOnSeveralThreadsEqualSerialOnes) {
  std::vector<TBitmap> bitmaps;
  for (int i = 0; i < 6; ++i) {
    // Seeding with the frame's index gives the same pixels on each run.
    std::mt19937 random(static_cast<unsigned>(i));
    // 4800 pixels of random red and green hold far more than 256 colours, so a frame cannot keep
    // them all in one GIF colour table.
    std::vector<Rgb> pixels(80 * 60);
    for (Rgb& p : pixels)
      p = Rgb{static_cast<uint8_t>(random() % 200), static_cast<uint8_t>(random()),
              static_cast<uint8_t>(i * 40)};
    bitmaps.push_back(test::rgbBitmap(80, 60, pixels));
  }
  TGIFImage serial;
  for (const TBitmap& bitmap : bitmaps)
    serial.Add(bitmap);
  // Sized up front: each thread fills slots of its own, so no lock is needed.
  std::vector<std::unique_ptr<TGIFFrame>> frames(bitmaps.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      // Thread t takes every third frame: t = 1 converts 1 and 4.
      for (size_t i = t; i < bitmaps.size(); i += 3)
        frames[i] = TGIFImage::ConvertFrame(bitmaps[i]);
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  TGIFImage parallel;
  // Added in index order, whichever thread finished first, to match serial.
  for (auto& frame : frames)
    parallel.Add(std::move(frame));
  EXPECT_EQ(save(parallel), save(serial));
}

}  // namespace
}  // namespace kestrum
