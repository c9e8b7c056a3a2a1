// The temporary frame file: export decision, PNG write + read back, and the bitmap made from
// it, per 1280 x 720 frame. Palette frames (at most 256 colours) and RGB frames, at zlib
// levels 0 and 1.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/bitmap.h"
#include "common/palette_table.h"
#include "png/frame_export.h"
#include "png/picture.h"

namespace {

using kestrum::Rgba;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// A GIF-like frame: smooth areas and noisy ones, `colors` distinct colours (or a smooth
// gradient with noise, thousands of colours, when colors is 0).
std::vector<Rgba> makeFrame(int colors) {
  std::vector<Rgba> frame(static_cast<size_t>(kWidth) * kHeight);
  uint32_t seed = 7;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1103515245u + 12345u;
      const bool noisy = (x / 160 + y / 120) % 2 == 0;
      const uint32_t noise = noisy ? (seed >> 16) % 24 : 0;
      Rgba& p = frame[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)];
      if (colors > 0) {
        const uint32_t c =
            (static_cast<uint32_t>(x / 16 + y / 12) + noise) % static_cast<uint32_t>(colors);
        p = {static_cast<uint8_t>(c * 37), static_cast<uint8_t>(c * 11), static_cast<uint8_t>(c),
             255};
      } else {
        p = {static_cast<uint8_t>(x * 255 / kWidth + noise),
             static_cast<uint8_t>(y * 255 / kHeight), static_cast<uint8_t>((x + y) / 8 + noise),
             255};
      }
    }
  }
  return frame;
}

std::string tempPath() {
  static const std::string path = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestrum-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      abort();
    return pattern + "/temp.png";
  }();
  return path;
}

// Arguments: colours (0: an RGB frame of thousands), zlib level.
void BM_ExportFrame(benchmark::State& state) {
  const std::vector<Rgba> frame = makeFrame(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    kestrum::PngPixels png =
        kestrum::FrameExporter(false).exportFrame(frame.data(), kWidth, kHeight);
    benchmark::DoNotOptimize(png.samples.data());
  }
}
BENCHMARK(BM_ExportFrame)->ArgName("colors")->Arg(200)->Arg(0)->Unit(benchmark::kMillisecond);

// Kept transparency costs more on RGB frames: it looks for a colour the frame lacks.
void BM_ExportFrameKeepingTransparency(benchmark::State& state) {
  const std::vector<Rgba> frame = makeFrame(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    kestrum::PngPixels png =
        kestrum::FrameExporter(true).exportFrame(frame.data(), kWidth, kHeight);
    benchmark::DoNotOptimize(png.samples.data());
  }
}
BENCHMARK(BM_ExportFrameKeepingTransparency)
    ->ArgName("colors")
    ->Arg(200)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

void BM_Write(benchmark::State& state) {
  const std::vector<Rgba> frame = makeFrame(static_cast<int>(state.range(0)));
  const kestrum::PngPixels png =
      kestrum::FrameExporter(false).exportFrame(frame.data(), kWidth, kHeight);
  try {
    for (auto _ : state)
      kestrum::writePngFile(tempPath(), png, static_cast<int>(state.range(1)));
  } catch (const kestrum::Exception& e) {
    state.SkipWithError(e.what());
  }
  state.counters["fileBytes"] = static_cast<double>(std::filesystem::file_size(tempPath()));
}

void BM_Read(benchmark::State& state) {
  const std::vector<Rgba> frame = makeFrame(static_cast<int>(state.range(0)));
  const kestrum::PngPixels png =
      kestrum::FrameExporter(false).exportFrame(frame.data(), kWidth, kHeight);
  try {
    kestrum::writePngFile(tempPath(), png, static_cast<int>(state.range(1)));
    for (auto _ : state)
      benchmark::DoNotOptimize(kestrum::readPngFile(tempPath()));
  } catch (const kestrum::Exception& e) {
    state.SkipWithError(e.what());
  }
}

// What one frame of a reversal pays: write, then read back.
void BM_WriteRead(benchmark::State& state) {
  const std::vector<Rgba> frame = makeFrame(static_cast<int>(state.range(0)));
  const kestrum::PngPixels png =
      kestrum::FrameExporter(false).exportFrame(frame.data(), kWidth, kHeight);
  try {
    for (auto _ : state) {
      kestrum::writePngFile(tempPath(), png, static_cast<int>(state.range(1)));
      benchmark::DoNotOptimize(kestrum::readPngFile(tempPath()));
    }
  } catch (const kestrum::Exception& e) {
    state.SkipWithError(e.what());
  }
}

void levels(benchmark::internal::Benchmark* b) {
  b->ArgNames({"colors", "level"});
  for (int colors : {200, 0})
    for (int level : {0, 1})
      b->Args({colors, level});
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Write)->Apply(levels);
BENCHMARK(BM_Read)->Apply(levels);
BENCHMARK(BM_WriteRead)->Apply(levels);

// Indexing a frame's pixels through a palette table, as the optimiser does each screen.
// Arguments: colours, and the pixels indexed (the frame's first ones; 0: all).
void BM_IndexPixels(benchmark::State& state) {
  const std::vector<Rgba> frame = makeFrame(static_cast<int>(state.range(0)));
  const size_t count = state.range(1) > 0 ? static_cast<size_t>(state.range(1)) : frame.size();
  std::vector<uint8_t> indices(count);
  for (auto _ : state) {
    kestrum::PaletteTable table;
    benchmark::DoNotOptimize(kestrum::indexPixels(frame.data(), count, table, indices.data()));
    benchmark::DoNotOptimize(indices.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_IndexPixels)->ArgNames({"colors", "pixels"})->Args({200, 0})->Args({200, 2304});

void BM_Assign(benchmark::State& state) {
  const std::vector<Rgba> frame = makeFrame(static_cast<int>(state.range(0)));
  kestrum::TPngImage image;
  image.setPixels(kestrum::FrameExporter(true).exportFrame(frame.data(), kWidth, kHeight));
  kestrum::TBitmap bitmap;
  for (auto _ : state) {
    bitmap.Assign(image);
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
}
BENCHMARK(BM_Assign)->ArgName("colors")->Arg(200)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
