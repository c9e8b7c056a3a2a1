// FrameExporter: runs once per frame of every reversal; the colour count and the indices are
// one pass of indexPixels (common/palette_table.h), with its way out past 256 colours.
#include "png/frame_export.h"

#include <array>
#include <memory>

#include "common/checked_size.h"
#include "common/palette_table.h"
#include "encode/frame_conversion.h"

namespace kestrum {

namespace {

// A colour that quantising these RGB samples cannot produce. Every colour of the octree's
// palette is a truncated average of some of the frame's pixels, so on each channel it lies
// within the frame's own minimum and maximum: a colour outside that range on one channel is
// never among them (nor among the padding entries, which copy the last of them). Only a frame
// that spans 0..255 on all three channels has no such colour; for it the palette is worked out
// by the writer's own quantisation, and a colour not in it is taken.
Rgb unproducibleColour(const DirectColourRows& rgb,
                       const std::array<uint8_t, 3>& low,
                       const std::array<uint8_t, 3>& high) {
  for (size_t c = 0; c < 3; ++c) {
    std::array<uint8_t, 3> colour{};
    if (low[c] > 0) {
      colour[c] = static_cast<uint8_t>(low[c] - 1);
    } else if (high[c] < 255) {
      colour[c] = static_cast<uint8_t>(high[c] + 1);
    } else {
      continue;
    }
    return {colour[0], colour[1], colour[2]};
  }
  const std::vector<Rgb> palette = quantizeColours(rgb);
  PaletteTable taken;
  for (const Rgb& c : palette)
    taken.indexOf(colourKey(c));
  uint32_t candidate = colourKey(Rgb{});
  while (taken.contains(candidate))
    ++candidate;
  return colourOfKey(candidate);
}

}  // namespace

PngPixels FrameExporter::exportFrame(const Rgba* pixels, int widthPx, int heightPx) {
  PngPixels png;
  size_t pixelCount = 0;
  if (widthPx <= 0 || heightPx <= 0 ||
      !mulSizes(static_cast<size_t>(widthPx), static_cast<size_t>(heightPx), &pixelCount) ||
      pixelCount > kMaxPngPixels) {
    return png;
  }
  png.widthPx = static_cast<uint32_t>(widthPx);
  png.heightPx = static_cast<uint32_t>(heightPx);

  // Transparent pixels become black first unless transparency is kept.
  const uint32_t transparentKey = m_keepTransparency ? kTransparentKey : colourKey(Rgb{});
  auto table = std::make_unique<PaletteTable>();
  png.samples.resize(pixelCount);
  bool fits = indexPixels(pixels, pixelCount, *table, png.samples.data(), transparentKey);

  // After the mark, a frame whose colours include the mark's colour names a transparent colour
  // of its own, or its opaque pixels of that colour would turn see-through.
  if (fits && m_mark.set && !table->contains(kTransparentKey) &&
      table->contains(colourKey(m_mark.colour))) {
    fits = table->indexOf(kTransparentKey) >= 0;
  }

  if (fits) {
    png.colorType = 3;
    png.bitDepth = 8;
    png.palette.resize(static_cast<size_t>(table->count()));
    for (int i = 0; i < table->count(); ++i) {
      uint32_t key = table->keyAt(i);
      if (key == kTransparentKey) {
        // The writer takes the last entry equal to the mark's colour, so the transparent entry
        // gets a colour that no opaque entry has. Black when free.
        uint32_t candidate = colourKey(Rgb{});
        while (table->contains(candidate))
          ++candidate;
        png.palette[static_cast<size_t>(i)] = colourOfKey(candidate);
        png.trnsAlpha.assign(static_cast<size_t>(i) + 1, 255);
        png.trnsAlpha.back() = 0;
        m_mark = {true, colourOfKey(candidate)};
      } else {
        png.palette[static_cast<size_t>(i)] = colourOfKey(key);
      }
    }
    return png;
  }

  png.colorType = 2;
  png.bitDepth = 8;
  png.samples.clear();
  png.samples.shrink_to_fit();
  png.samples.resize(pixelCount * 3);
  uint8_t* out = png.samples.data();
  for (size_t i = 0; i < pixelCount; ++i) {
    const Rgba& p = pixels[i];
    const bool opaque = p.a != 0;
    out[3 * i] = opaque ? p.r : 0;
    out[3 * i + 1] = opaque ? p.g : 0;
    out[3 * i + 2] = opaque ? p.b : 0;
  }
  if (m_mark.set) {
    // The mark's colour, when quantising cannot produce it, takes no pixel: then the frame
    // names none, and the mark stays as it is.
    std::array<uint8_t, 3> low = {255, 255, 255};
    std::array<uint8_t, 3> high = {0, 0, 0};
    for (size_t i = 0; i < 3 * pixelCount; i += 3) {
      for (size_t c = 0; c < 3; ++c) {
        low[c] = out[i + c] < low[c] ? out[i + c] : low[c];
        high[c] = out[i + c] > high[c] ? out[i + c] : high[c];
      }
    }
    const uint8_t mark[3] = {m_mark.colour.r, m_mark.colour.g, m_mark.colour.b};
    bool markOutside = false;
    for (size_t c = 0; c < 3; ++c)
      markOutside = markOutside || mark[c] < low[c] || mark[c] > high[c];
    if (!markOutside) {
      const DirectColourRows rows{out, 3 * png.widthPx, 3, widthPx, heightPx};
      png.trnsColor = unproducibleColour(rows, low, high);
      m_mark.colour = *png.trnsColor;
    }
  }
  return png;
}

}  // namespace kestrum
