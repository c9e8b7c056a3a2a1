// Handing out every frame of an animation from the last to the first (what the reversal asks
// for), against one plain forward pass over the same file (every image decoded and drawn once,
// with its disposal, nothing kept). Two animations: 2000 frames of 160 x 120, each a full new
// picture; 300 frames of 1280 x 720 made of small changed rectangles. The peak_rss_MB counter
// is the process's peak; run one case alone (--benchmark_filter) to read it for that case.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <map>
#include <random>
#include <string>

#include "compose/gif_source.h"
#include "gif/gif_index.h"
#include "gif/image_drawing.h"
#include "gif/lzw_decoder.h"
#include "gif_builder.h"

namespace {

using kestrum::Rgb;
using kestrum::Rgba;
using kestrum::test::GifBuilder;
using kestrum::test::GifImageSpec;

std::vector<Rgb> palette64() {
  std::vector<Rgb> palette;
  for (int i = 0; i < 64; ++i) {
    palette.push_back(Rgb{static_cast<uint8_t>(i * 4), static_cast<uint8_t>(255 - i * 3),
                          static_cast<uint8_t>((i * 37) & 255)});
  }
  return palette;
}

// 2000 full-screen frames: a pattern that moves, with some noise, so that every pixel changes.
std::vector<uint8_t> makeSmallLong() {
  const uint16_t w = 160;
  const uint16_t h = 120;
  GifBuilder gif(w, h);
  gif.globalPalette(palette64());
  std::mt19937 rng(1);
  for (int f = 0; f < 2000; ++f) {
    GifImageSpec image;
    image.width = w;
    image.height = h;
    image.disposal = 1;
    image.indices.resize(size_t{w} * h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int v = ((x + f) / 8 + (y + 2 * f) / 8) % 48;
        if (rng() % 16 == 0) {
          v = 48 + static_cast<int>(rng() % 16);
        }
        image.indices[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v);
      }
    }
    gif.image(image);
  }
  return gif.bytes();
}

// A full first frame, then 299 small rectangles (64 x 48 at most) changing here and there;
// some with a transparent index, a few restored to the background or to the previous picture.
std::vector<uint8_t> makeHdRects() {
  const uint16_t w = 1280;
  const uint16_t h = 720;
  GifBuilder gif(w, h);
  gif.globalPalette(palette64());
  std::mt19937 rng(2);
  GifImageSpec first;
  first.width = w;
  first.height = h;
  first.disposal = 1;
  first.indices.resize(size_t{w} * h);
  for (size_t i = 0; i < first.indices.size(); ++i) {
    first.indices[i] = static_cast<uint8_t>((i / 40 + i / (40 * w)) % 64);
  }
  gif.image(first);
  for (int f = 1; f < 300; ++f) {
    GifImageSpec image;
    image.width = static_cast<uint16_t>(16 + rng() % 49);
    image.height = static_cast<uint16_t>(16 + rng() % 33);
    image.left = static_cast<uint16_t>(rng() % (w - image.width));
    image.top = static_cast<uint16_t>(rng() % (h - image.height));
    int kind = static_cast<int>(rng() % 10);
    image.disposal = kind == 0 ? 2 : kind == 1 ? 3 : 1;
    image.transparentIndex = kind < 5 ? 0 : -1;
    image.indices.resize(size_t{image.width} * image.height);
    for (uint8_t& v : image.indices) {
      v = static_cast<uint8_t>(rng() % 64);
    }
    gif.image(image);
  }
  return gif.bytes();
}

const std::vector<uint8_t>& animation(const std::string& name) {
  static std::map<std::string, std::vector<uint8_t>> cache;
  auto it = cache.find(name);
  if (it == cache.end()) {
    it = cache.emplace(name, name == "2000x160x120" ? makeSmallLong() : makeHdRects()).first;
  }
  return it->second;
}

double peakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// One forward pass, the plain way: each image drawn once, disposals applied, nothing kept.
void forwardPass(const std::vector<uint8_t>& bytes) {
  const kestrum::GifIndex index = kestrum::indexGif(bytes.data(), bytes.size());
  uint32_t w = index.screenWidthPx;
  uint32_t h = index.screenHeightPx;
  std::vector<Rgba> canvas(size_t{w} * h);
  std::vector<Rgba> saved;
  auto decoder = std::make_unique<kestrum::LzwDecoder>();
  kestrum::CanvasView view{canvas.data(), w, h};
  for (const kestrum::GifImageRecord& image : index.images) {
    kestrum::ScreenRect rect = kestrum::clipToScreen(image, w, h);
    if (image.disposal == kestrum::GifDisposal::Previous) {
      saved.clear();
      for (uint32_t y = 0; y < rect.heightPx; ++y) {
        const Rgba* row = canvas.data() + size_t{rect.yPx + y} * w + rect.xPx;
        saved.insert(saved.end(), row, row + rect.widthPx);
      }
    }
    kestrum::drawGifImage(view, bytes.data(), bytes.size(), image, decoder.get(), nullptr);
    benchmark::DoNotOptimize(canvas.data());
    if (image.disposal != kestrum::GifDisposal::Keep) {
      for (uint32_t y = 0; y < rect.heightPx; ++y) {
        Rgba* row = canvas.data() + size_t{rect.yPx + y} * w + rect.xPx;
        for (uint32_t x = 0; x < rect.widthPx; ++x) {
          row[x] = image.disposal == kestrum::GifDisposal::Background
                       ? Rgba{}
                       : saved[size_t{y} * rect.widthPx + x];
        }
      }
    }
  }
}

void BM_ForwardPass(benchmark::State& state, const char* name) {
  const std::vector<uint8_t>& bytes = animation(name);
  for (auto _ : state) {
    forwardPass(bytes);
  }
  state.counters["peak_rss_MB"] = peakRssMb();
}

void BM_Backwards(benchmark::State& state, const char* name) {
  const std::vector<uint8_t>& bytes = animation(name);
  size_t checkpoints = 0;
  size_t peakLog = 0;
  uint64_t drawn = 0;
  for (auto _ : state) {
    // The file's bytes are in memory for the forward pass too: copy them outside the timing.
    state.PauseTiming();
    std::vector<uint8_t> copy = bytes;
    state.ResumeTiming();
    auto source = kestrum::GifSource::fromBytes(std::move(copy));
    benchmark::DoNotOptimize(source->keepsTransparency());
    for (uint32_t i = source->frameCount(); i-- > 0;) {
      benchmark::DoNotOptimize(source->composeFrame(i));
    }
    checkpoints = source->work().checkpoints;
    peakLog = source->work().peakLogBytes;
    drawn = source->work().imagesDrawn;
  }
  state.counters["checkpoints"] = static_cast<double>(checkpoints);
  state.counters["peak_log_MB"] = static_cast<double>(peakLog) / (1 << 20);
  state.counters["images_drawn"] = static_cast<double>(drawn);
  state.counters["peak_rss_MB"] = peakRssMb();
}

BENCHMARK_CAPTURE(BM_ForwardPass, 2000x160x120, "2000x160x120")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Backwards, 2000x160x120, "2000x160x120")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ForwardPass, 300x1280x720_rects, "300x1280x720")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Backwards, 300x1280x720_rects, "300x1280x720")->Unit(benchmark::kMillisecond);

}  // namespace
