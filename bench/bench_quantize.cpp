// The direct-colour conversion of one 1920x1080 frame: octree palette, Floyd-Steinberg with
// the nearest-colour search, and the two together as Add does them (plus LZW coding).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "bench_frames.h"
#include "encode/floyd_steinberg.h"
#include "encode/frame_conversion.h"
#include "encode/gif_writer.h"
#include "encode/nearest_color.h"
#include "png/picture.h"

namespace kestrum {
namespace {

const TBitmap& frame() {
  static const TBitmap bitmap = bench::photoLikeFrame();
  return bitmap;
}

void setPixels(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frame().Width() *
                          frame().Height());
}

void BM_Octree(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(quantizeBitmap(frame()));
  setPixels(state);
}
BENCHMARK(BM_Octree)->Name("BM_Octree/1080p")->Unit(benchmark::kMillisecond);

void BM_FloydSteinberg(benchmark::State& state) {
  const std::vector<Rgb> palette = quantizeBitmap(frame());
  std::vector<uint8_t> indices(static_cast<size_t>(frame().Width()) * frame().Height());
  for (auto _ : state) {
    ditherFloydSteinberg(frame(), palette, indices.data());
    benchmark::DoNotOptimize(indices.data());
  }
  setPixels(state);
}
BENCHMARK(BM_FloydSteinberg)->Name("BM_FloydSteinberg/1080p")->Unit(benchmark::kMillisecond);

// Octree + Floyd-Steinberg + nearest colour: the direct-colour conversion.
void BM_QuantizeAndDither(benchmark::State& state) {
  std::vector<uint8_t> indices(static_cast<size_t>(frame().Width()) * frame().Height());
  for (auto _ : state) {
    const std::vector<Rgb> palette = quantizeBitmap(frame());
    ditherFloydSteinberg(frame(), palette, indices.data());
    benchmark::DoNotOptimize(indices.data());
  }
  setPixels(state);
}
BENCHMARK(BM_QuantizeAndDither)->Name("BM_QuantizeAndDither/1080p")->Unit(benchmark::kMillisecond);

// What TGIFImage::Add does with the frame: the above plus LZW coding.
void BM_ConvertFrame(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(TGIFImage::ConvertFrame(frame()));
  setPixels(state);
}
BENCHMARK(BM_ConvertFrame)->Name("BM_ConvertFrame/1080p")->Unit(benchmark::kMillisecond);

// The same work as "convert f.png -dither FloydSteinberg -colors 256 f.gif": read the PNG,
// convert the frame, write the GIF file.
void BM_PngToGifFile(benchmark::State& state) {
  const std::string folder = "/tmp/kestrum-bench-" + std::to_string(::getpid());
  std::filesystem::create_directories(folder);
  const std::string pngPath = folder + "/frame.png";
  PngPixels png;
  png.widthPx = static_cast<uint32_t>(frame().Width());
  png.heightPx = static_cast<uint32_t>(frame().Height());
  png.colorType = 2;
  png.samples.assign(
      frame().ScanLine(0),
      frame().ScanLine(0) + frame().BytesPerRow() * static_cast<size_t>(frame().Height()));
  try {
    writePngFile(pngPath, png, 6);
  } catch (const Exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  for (auto _ : state) {
    TPicture picture;
    picture.LoadFromFile(pngPath);
    TBitmap bitmap;
    bitmap.Assign(*picture.Graphic());
    TGIFImage image;
    image.Add(bitmap);
    TGIFAppExtNSLoop::Create(image.Images(0)).Loops = 0;
    image.SaveToFile(folder + "/frame.gif");
  }
  std::filesystem::remove_all(folder);
  setPixels(state);
}
BENCHMARK(BM_PngToGifFile)->Name("BM_PngToGifFile/1080p")->Unit(benchmark::kMillisecond);

// The nearest-colour search alone on the corrected colours a dither sees: the frame's pixels
// with small errors added.
void BM_NearestColor(benchmark::State& state) {
  const std::vector<Rgb> palette = quantizeBitmap(frame());
  std::vector<Rgb> queries(1 << 20);
  std::mt19937 random(1);
  const int stride = frame().Width() * 3;
  for (Rgb& q : queries) {
    const uint32_t at = random() % static_cast<uint32_t>(frame().Height());
    const uint8_t* px = frame().ScanLine(static_cast<int>(at)) + (random() % stride) / 3 * 3;
    auto jitter = [&](uint8_t v) {
      const int j = static_cast<int>(v) + static_cast<int>(random() % 41) - 20;
      return static_cast<uint8_t>(j < 0 ? 0 : (j > 255 ? 255 : j));
    };
    q = Rgb{jitter(px[0]), jitter(px[1]), jitter(px[2])};
  }
  NearestColor nearest(palette);
  for (auto _ : state) {
    unsigned sum = 0;
    for (const Rgb& q : queries)
      sum += nearest.find(q.r, q.g, q.b);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(queries.size()));
}
BENCHMARK(BM_NearestColor)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrum
