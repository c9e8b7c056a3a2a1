// The colours of one composed frame counted the one way the program counts them: every opaque
// colour is its own colour and every transparent pixel, whatever colour it carries, is one
// more. The transparency decision, the frame export and the optimiser ask "does this frame fit
// a palette of 256 entries?" and index its pixels through this table and indexPixels, so their
// answers cannot drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/color.h"
#include "common/limits.h"

namespace kestrum {

// Opaque colours carry bit 24, so the transparent key (0) equals none of them.
inline constexpr uint32_t kTransparentKey = 0;
inline constexpr uint32_t kOpaqueKeyBit = 1u << 24;

inline uint32_t colourKey(Rgb c) {
  return kOpaqueKeyBit | c.r | (static_cast<uint32_t>(c.g) << 8) |
         (static_cast<uint32_t>(c.b) << 16);
}
inline uint32_t colourKey(const Rgba& p) {
  return p.a == 0 ? kTransparentKey : colourKey(Rgb{p.r, p.g, p.b});
}
// The colour of an opaque key.
inline Rgb colourOfKey(uint32_t key) {
  return {static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
          static_cast<uint8_t>(key >> 16)};
}

// Key -> palette index for at most kMaxPaletteEntries keys, in order of first appearance.
// 1024 slots keep the probes short.
class PaletteTable {
 public:
  PaletteTable() { m_keys.fill(kEmptySlot); }

  // The index of key, adding it when new. Returns -1 when it would be entry 257.
  int indexOf(uint32_t key) {
    uint32_t slot = slotOf(key);
    while (true) {
      if (m_keys[slot] == key)
        return m_indices[slot];
      if (m_keys[slot] == kEmptySlot)
        break;
      slot = (slot + 1) & (kSlots - 1);
    }
    if (m_count == static_cast<int>(kMaxPaletteEntries))
      return -1;
    m_keys[slot] = key;
    m_indices[slot] = static_cast<uint8_t>(m_count);
    m_order[static_cast<size_t>(m_count)] = key;
    return m_count++;
  }

  // The index of key, or -1 when it is not in the table.
  int find(uint32_t key) const {
    uint32_t slot = slotOf(key);
    while (m_keys[slot] != kEmptySlot) {
      if (m_keys[slot] == key)
        return m_indices[slot];
      slot = (slot + 1) & (kSlots - 1);
    }
    return -1;
  }

  bool contains(uint32_t key) const { return find(key) >= 0; }

  int count() const { return m_count; }
  uint32_t keyAt(int index) const { return m_order[static_cast<size_t>(index)]; }

 private:
  static constexpr uint32_t kBits = 10;
  static constexpr uint32_t kSlots = 1u << kBits;
  static constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;
  static uint32_t slotOf(uint32_t key) { return (key * 2654435761u) >> (32 - kBits); }

  std::array<uint32_t, kSlots> m_keys;
  std::array<uint8_t, kSlots> m_indices{};
  std::array<uint32_t, kMaxPaletteEntries> m_order{};
  int m_count = 0;
};

// Gives each of `count` pixels its index in `table`, adding the colours the table does not hold
// yet, in order of first appearance; every transparent pixel is the key `transparentKey`
// (kTransparentKey, or the key of the opaque colour it is to become). The indices go to
// `indices` (count bytes). False as soon as a pixel would be entry 257: the indices from that
// pixel on are not written. A cache of the pixel values seen spares most lookups in the table.
bool indexPixels(const Rgba* pixels,
                 size_t count,
                 PaletteTable& table,
                 uint8_t* indices,
                 uint32_t transparentKey = kTransparentKey);

// indexPixels over `rows` rows of rowPx pixels each, whose first pixels lie `stride` pixels
// apart, as their indices do in `indices` (a rectangle of a screen, indexed into the screen's
// indices); every transparent pixel is kTransparentKey.
bool indexPixelRows(const Rgba* pixels,
                    size_t rowPx,
                    size_t rows,
                    size_t stride,
                    PaletteTable& table,
                    uint8_t* indices);

// Whether the pixels hold at most kMaxPaletteEntries colours, transparent counted as one: the
// same count as indexPixels, without the indices.
bool fitsPalette(const Rgba* pixels, size_t count);

}  // namespace kestrum
