// LZW coding of a 1920x1080 indexed frame: the dithered photo-like frame (short strings, many
// Clear codes) and a flat-coloured one (long strings); and of tiny frames (the start of the
// dithered one, 16 and 1,024 pixels), where what a coding costs apart from its pixels shows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "bench_frames.h"
#include "encode/floyd_steinberg.h"
#include "encode/frame_conversion.h"
#include "encode/lzw_encoder.h"

namespace kestrum {
namespace {

const std::vector<uint8_t>& ditheredIndices() {
  static const std::vector<uint8_t> indices = [] {
    const TBitmap bitmap = bench::photoLikeFrame();
    std::vector<uint8_t> out(static_cast<size_t>(bitmap.Width()) * bitmap.Height());
    ditherFloydSteinberg(bitmap, quantizeBitmap(bitmap), out.data());
    return out;
  }();
  return indices;
}

const std::vector<uint8_t>& flatIndices() {
  static const std::vector<uint8_t> indices = [] {
    std::vector<uint8_t> out(1920 * 1080);
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<uint8_t>((i % 1920) / 240 + (i / 1920) / 135 * 8);  // 8 x 8 tiles
    return out;
  }();
  return indices;
}

void encodeLoop(benchmark::State& state,
                const std::vector<uint8_t>& indices,
                size_t count = SIZE_MAX) {
  count = std::min(count, indices.size());
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    lzwEncode(indices.data(), count, 8, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(count));
  state.counters["coded_bytes"] = static_cast<double>(out.size());
}

void BM_LzwEncode(benchmark::State& state) {
  encodeLoop(state, ditheredIndices());
}
BENCHMARK(BM_LzwEncode)->Name("BM_LzwEncode/1080p")->Unit(benchmark::kMillisecond);

void BM_LzwEncodeFlat(benchmark::State& state) {
  encodeLoop(state, flatIndices());
}
BENCHMARK(BM_LzwEncodeFlat)->Name("BM_LzwEncode/1080p_flat")->Unit(benchmark::kMillisecond);

void BM_LzwEncodeTiny(benchmark::State& state) {
  encodeLoop(state, ditheredIndices(), static_cast<size_t>(state.range(0)));
}
BENCHMARK(BM_LzwEncodeTiny)->Name("BM_LzwEncode/pixels")->Arg(16)->Arg(1024);

}  // namespace
}  // namespace kestrum
