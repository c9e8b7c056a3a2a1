// Test frames for the writer's benchmarks. The default is a synthetic photo-like 1920x1080
// frame: smooth colour fields, shaded discs with hard edges and sensor-like noise, so that it
// has tens of thousands of distinct colours as a photograph does. KESTRUM_BENCH_FRAME=<png>
// uses a real picture instead; KESTRUM_DUMP_FRAME=<png> writes the frame used, for running
// other programs on the same pixels.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/bitmap.h"
#include "png/picture.h"

namespace kestrum::bench {

inline TBitmap photoLikeFrame(int widthPx = 1920, int heightPx = 1080) {
  TBitmap bitmap;
  if (const char* path = std::getenv("KESTRUM_BENCH_FRAME")) {
    TPngImage png;
    png.LoadFromFile(path);
    bitmap.Assign(png);
    return bitmap;
  }
  bitmap.Reset(pf24bit, widthPx, heightPx);
  uint32_t noise = 12345;
  struct Disc {
    double cx, cy, radius;
    int r, g, b;
  };
  const Disc discs[] = {{0.25, 0.35, 0.18, 220, 80, 40},
                        {0.62, 0.55, 0.22, 40, 120, 200},
                        {0.80, 0.20, 0.12, 240, 220, 60},
                        {0.40, 0.80, 0.15, 60, 180, 90},
                        {0.10, 0.85, 0.09, 150, 60, 170}};
  for (int y = 0; y < heightPx; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    const double v = static_cast<double>(y) / heightPx;
    for (int x = 0; x < widthPx; ++x) {
      const double u = static_cast<double>(x) / widthPx;
      double r = 110 + 70 * std::sin(3.1 * u + 1.3 * v) + 30 * std::sin(11.0 * v * u + 0.5);
      double g = 120 + 60 * std::sin(2.3 * v - 1.7 * u + 2.0) + 25 * std::cos(9.0 * u);
      double b = 130 + 80 * std::cos(1.9 * u + 2.9 * v) + 20 * std::sin(13.0 * v);
      for (const Disc& d : discs) {
        const double dx = (u - d.cx) * widthPx / heightPx, dy = v - d.cy;
        const double dist = std::sqrt(dx * dx + dy * dy) / d.radius;
        if (dist < 1.0) {
          const double shade = 0.55 + 0.45 * std::cos(dist * 1.5);
          r = d.r * shade;
          g = d.g * shade;
          b = d.b * shade;
        }
      }
      double channels[3] = {r, g, b};
      for (int k = 0; k < 3; ++k) {
        noise = noise * 1664525u + 1013904223u;
        const double n = static_cast<double>((noise >> 24) % 13) - 6.0;
        const double value = std::round(channels[k] + n);
        row[3 * x + k] = static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
      }
    }
  }
  if (const char* dump = std::getenv("KESTRUM_DUMP_FRAME")) {
    PngPixels png;
    png.widthPx = static_cast<uint32_t>(widthPx);
    png.heightPx = static_cast<uint32_t>(heightPx);
    png.colorType = 2;
    png.bitDepth = 8;
    png.samples.assign(bitmap.ScanLine(0), bitmap.ScanLine(0) + 3 * widthPx * heightPx);
    try {
      writePngFile(dump, png, 6);
    } catch (const Exception& e) {
      std::fprintf(stderr, "cannot write %s: %s\n", dump, e.what());
    }
  }
  return bitmap;
}

}  // namespace kestrum::bench
