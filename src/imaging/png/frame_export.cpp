// exportFrame: what a composed frame becomes as a PNG. Runs once per frame of every reversal,
// so the colour count is one pass with a last-colour cache, a small open-addressing table and
// an early way out past 256 colours.
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "common/checked_size.h"
#include "png/png_image.h"

namespace kestrum {

namespace {

// Keys: opaque colours carry bit 24, so the transparent key (0) equals none of them.
constexpr uint32_t kTransparentKey = 0;
constexpr uint32_t kOpaqueBit = 1u << 24;
constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;

uint32_t keyOf(Rgb c) {
  return kOpaqueBit | c.r | (static_cast<uint32_t>(c.g) << 8) | (static_cast<uint32_t>(c.b) << 16);
}

Rgb rgbOf(uint32_t key) {
  return {static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
          static_cast<uint8_t>(key >> 16)};
}

// Colour -> palette index for at most 256 colours; 1024 slots keep probes short.
class ColorTable {
 public:
  ColorTable() { m_keys.fill(kEmptySlot); }

  // Index of key, adding it when new. Returns -1 when a 257th colour would be needed.
  int indexOf(uint32_t key) {
    uint32_t slot = (key * 2654435761u) >> (32 - kBits);
    while (true) {
      if (m_keys[slot] == key)
        return m_indices[slot];
      if (m_keys[slot] == kEmptySlot)
        break;
      slot = (slot + 1) & (kSlots - 1);
    }
    if (m_count == 256)
      return -1;
    m_keys[slot] = key;
    m_indices[slot] = static_cast<uint8_t>(m_count);
    m_order[static_cast<size_t>(m_count)] = key;
    return m_count++;
  }

  bool contains(uint32_t key) const {
    uint32_t slot = (key * 2654435761u) >> (32 - kBits);
    while (m_keys[slot] != kEmptySlot) {
      if (m_keys[slot] == key)
        return true;
      slot = (slot + 1) & (kSlots - 1);
    }
    return false;
  }

  int count() const { return m_count; }
  uint32_t keyAt(int index) const { return m_order[static_cast<size_t>(index)]; }

 private:
  static constexpr uint32_t kBits = 10;
  static constexpr uint32_t kSlots = 1u << kBits;
  std::array<uint32_t, kSlots> m_keys;
  std::array<uint8_t, kSlots> m_indices{};
  std::array<uint32_t, 256> m_order{};
  int m_count = 0;
};

uint32_t packed(const Rgba& p) {
  uint32_t v;
  std::memcpy(&v, &p, sizeof v);
  return v;
}

// A colour that no pixel of an RGB frame has (all 2^24 colours cannot fit in one frame of
// at most kMaxPngPixels pixels, so one is always found).
Rgb absentColor(const uint8_t* rgb, size_t pixelCount) {
  std::vector<uint64_t> seen((1u << 24) / 64, 0);
  for (size_t i = 0; i < pixelCount; ++i) {
    uint32_t c = rgb[3 * i] | (static_cast<uint32_t>(rgb[3 * i + 1]) << 8) |
                 (static_cast<uint32_t>(rgb[3 * i + 2]) << 16);
    seen[c >> 6] |= uint64_t{1} << (c & 63);
  }
  for (size_t word = 0; word < seen.size(); ++word) {
    if (seen[word] == ~uint64_t{0})
      continue;
    uint32_t bit = static_cast<uint32_t>(__builtin_ctzll(~seen[word]));
    return rgbOf(static_cast<uint32_t>(word * 64 + bit));
  }
  return {};
}

}  // namespace

PngPixels exportFrame(const Rgba* pixels, int widthPx, int heightPx, bool keepTransparency) {
  PngPixels png;
  size_t pixelCount = 0;
  if (widthPx <= 0 || heightPx <= 0 ||
      !mulSizes(static_cast<size_t>(widthPx), static_cast<size_t>(heightPx), &pixelCount) ||
      pixelCount > kMaxPngPixels) {
    return png;  // empty: the writer refuses it with a message
  }
  png.widthPx = static_cast<uint32_t>(widthPx);
  png.heightPx = static_cast<uint32_t>(heightPx);

  // Transparent pixels become black first unless transparency is kept.
  const uint32_t transparentKey = keepTransparency ? kTransparentKey : keyOf(Rgb{});
  auto table = std::make_unique<ColorTable>();
  png.samples.resize(pixelCount);
  uint8_t* indices = png.samples.data();
  bool fits = true;
  uint32_t lastPixel = 0;
  uint8_t lastIndex = 0;
  bool haveLast = false;
  for (size_t i = 0; i < pixelCount; ++i) {
    const Rgba& p = pixels[i];
    uint32_t v = packed(p);
    if (haveLast && v == lastPixel) {
      indices[i] = lastIndex;
      continue;
    }
    uint32_t key = p.a == 0 ? transparentKey : keyOf(Rgb{p.r, p.g, p.b});
    int index = table->indexOf(key);
    if (index < 0) {
      fits = false;
      break;
    }
    lastPixel = v;
    lastIndex = static_cast<uint8_t>(index);
    haveLast = true;
    indices[i] = lastIndex;
  }

  // With transparency kept, every palette frame carries a transparent entry, used or not.
  // The frame bitmap keeps its transparent mark from one frame to the next and only a frame
  // with its own transparent entry replaces the colour; without one, the writer would make
  // every opaque pixel of the previous frame's transparent colour see-through.
  if (fits && keepTransparency && !table->contains(kTransparentKey))
    fits = table->indexOf(kTransparentKey) >= 0;

  if (fits) {
    png.colorType = 3;
    png.bitDepth = 8;
    png.palette.resize(static_cast<size_t>(table->count()));
    for (int i = 0; i < table->count(); ++i) {
      uint32_t key = table->keyAt(i);
      if (key == kTransparentKey) {
        // The writer finds the transparent colour by searching its table from the last
        // entry, so the colour must be one no opaque entry has. Black when free.
        uint32_t candidate = keyOf(Rgb{});
        while (table->contains(candidate))
          ++candidate;
        png.palette[static_cast<size_t>(i)] = rgbOf(candidate);
        png.trnsAlpha.assign(static_cast<size_t>(i) + 1, 255);
        png.trnsAlpha.back() = 0;
      } else {
        png.palette[static_cast<size_t>(i)] = rgbOf(key);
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
    bool opaque = p.a != 0;
    out[3 * i] = opaque ? p.r : 0;
    out[3 * i + 1] = opaque ? p.g : 0;
    out[3 * i + 2] = opaque ? p.b : 0;
  }
  // Same reason as the palette's unused transparent entry: name a colour as transparent that
  // this frame does not have, so the mark left by an earlier frame takes no pixel of this one.
  if (keepTransparency)
    png.trnsColor = absentColor(out, pixelCount);
  return png;
}

}  // namespace kestrum
