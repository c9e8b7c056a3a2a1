// The memory needs the budget reserves are upper bounds of what a reversal takes: every
// allocation through operator new in this program is counted, and the highest heap reached
// while a file is reversed must stay within the need worked out from its index. A program of
// its own, so that the counting touches no other test.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "../reversal/fixtures.h"
#include "compose/gif_source.h"
#include "memory_budget.h"
#include "reverse_engine.h"
#include "test_support.h"

namespace {

std::atomic<int64_t> g_heapBytes{0};
std::atomic<int64_t> g_heapPeak{0};

void* allocate(size_t bytes) {
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr)
    throw std::bad_alloc();
  const int64_t now = g_heapBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                      static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_heapPeak.load();
  while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void deallocate(void* p) noexcept {
  if (p == nullptr)
    return;
  g_heapBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}

}  // namespace

void* operator new(size_t bytes) {
  return allocate(bytes);
}
void* operator new[](size_t bytes) {
  return allocate(bytes);
}
void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
  try {
    return allocate(bytes);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept {
  try {
    return allocate(bytes);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  deallocate(p);
}
void operator delete[](void* p) noexcept {
  deallocate(p);
}
void operator delete(void* p, size_t) noexcept {
  deallocate(p);
}
void operator delete[](void* p, size_t) noexcept {
  deallocate(p);
}

namespace kestrum {
namespace {

// Two half-screen images with tables of their own: composed, the second frame shows more than
// 256 colours, so the optimised output quantises it.
std::vector<uint8_t> twoTablesGif(int widthPx, int heightPx) {
  std::vector<test::RawImage> images;
  for (int half = 0; half < 2; ++half) {
    test::RawImage image{half * widthPx / 2, 0, widthPx / 2, heightPx, {}, {}, 0, -1, 0};
    for (int i = 0; i < 256; ++i) {
      image.palette.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(half * 128 + i / 2),
                               static_cast<uint8_t>(255 - i)});
    }
    for (int i = 0; i < image.widthPx * heightPx; ++i)
      image.indices.push_back(static_cast<uint8_t>((i * 7 + i / 13) & 255));
    images.push_back(std::move(image));
  }
  return test::rawGif(widthPx, heightPx, images);
}

TEST(MemoryNeed, PeakHeapStaysWithinTheNeed) {
  test::TempDir dir;
  const std::string stripes = dir.file("stripes.gif");
  test::writeGif(stripes, test::stripeFrames(480, 3));
  const std::string rich = dir.file("rich.gif");
  {
    std::vector<TBitmap> frames;
    for (int k = 0; k < 3; ++k)
      frames.push_back(test::richFrame(480, 360, k, k == 1));
    test::writeGif(rich, frames);
  }
  const std::string twoTables = dir.file("two-tables.gif");
  test::writeBytes(twoTables, twoTablesGif(480, 360));

  struct Case {
    const std::string* source;
    bool optimize;
  };
  const Case cases[] = {{&stripes, false}, {&stripes, true},    {&rich, false},
                        {&rich, true},     {&twoTables, false}, {&twoTables, true}};
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.source + (c.optimize ? " optimised" : ""));
    uint64_t need = 0;
    {
      Error error;
      std::unique_ptr<GifSource> source = test::openGif(*c.source, &error);
      ASSERT_NE(source, nullptr);
      need = c.optimize ? OptimizedReversalMemoryNeed(*source, 1) : ReversalMemoryNeed(*source, 0);
    }
    const std::string out = dir.file("out" + std::to_string(run++));
    std::filesystem::create_directory(out);
    EngineOptions options;
    options.optimize = c.optimize;
    options.frameThreads = c.optimize ? 1 : 0;  // a worker codes while the next frame is found
    const int64_t before = g_heapBytes.load();
    g_heapPeak.store(before);
    const EngineResult result = ReverseFileToFolder(*c.source, out, options);
    const int64_t peak = g_heapPeak.load() - before;
    ASSERT_TRUE(result.written) << result.error.message;
    EXPECT_LE(static_cast<uint64_t>(peak), need) << "peak heap " << peak << ", need " << need;
  }
}

// A 16 x 16 screen, then `frames` one-pixel images: what the file holds per frame dwarfs its
// pixels.
std::vector<uint8_t> onePixelFramesGif(int frames) {
  std::vector<test::RawImage> images;
  test::RawImage first{0, 0, 16, 16, {{0, 0, 0}, {255, 255, 255}}, {}, 0, -1, 0};
  for (int i = 0; i < 256; ++i)
    first.indices.push_back(static_cast<uint8_t>(i & 1));
  images.push_back(first);
  for (int k = 0; k < frames; ++k) {
    images.push_back(
        test::RawImage{(k * 7) % 16, (k / 16) % 16, 1, 1, {{0, 0, 0}, {255, 0, 0}}, {1}, 0, -1, 0});
  }
  return test::rawGif(16, 16, images);
}

// What a reversal holds per frame must be in its need: with tens of thousands of tiny frames
// it is most of the peak. Just under a power of two, so that the room the need leaves for the
// index's growth (counted at twice its records at worst) hides little. The optimised output
// played back and forth holds the most per frame of its modes.
TEST(MemoryNeed, PeakHeapOfManyTinyFramesStaysWithinTheNeed) {
  test::TempDir dir;
  constexpr int kFrames = 32'000;
  const std::string source = dir.file("pixels.gif");
  test::writeBytes(source, onePixelFramesGif(kFrames));
  struct Case {
    bool optimize;
    bool pingPong;
  };
  const Case cases[] = {{false, false}, {false, true}, {true, true}};
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.optimize ? "optimised" : "default") +
                 (c.pingPong ? ", ping-pong" : ""));
    uint64_t need = 0;
    {
      Error error;
      std::unique_ptr<GifSource> gif = test::openGif(source, &error);
      ASSERT_NE(gif, nullptr);
      need = c.optimize ? OptimizedReversalMemoryNeed(*gif, 0, c.pingPong)
                        : ReversalMemoryNeed(*gif, 0);
    }
    const std::string out = dir.file("out" + std::to_string(run++));
    std::filesystem::create_directory(out);
    EngineOptions options;
    options.optimize = c.optimize;
    options.pingPong = c.pingPong;
    options.frameThreads = 0;
    const int64_t before = g_heapBytes.load();
    g_heapPeak.store(before);
    const EngineResult result = ReverseFileToFolder(source, out, options);
    const int64_t peak = g_heapPeak.load() - before;
    ASSERT_TRUE(result.written) << result.error.message;
    EXPECT_LE(static_cast<uint64_t>(peak), need)
        << "peak heap " << peak << ", need " << need << " (" << kFrames << " frames)";
    std::filesystem::remove_all(out);
  }
}

}  // namespace
}  // namespace kestrum
