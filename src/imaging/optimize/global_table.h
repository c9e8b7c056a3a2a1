// The optimiser's global colour table and its order. Colours enter the table in the order the
// frames recorded first bring them, until it holds 256; a frame whose colours are all there (or
// still fit) may use it instead of a table of its own. Once every frame is known, a new order is
// chosen in which frames use narrower codes (see chooseOrder); the optimiser codes them again
// with it and keeps it where the file gets smaller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/palette_table.h"
#include "optimize/candidate_encoding.h"

namespace kestrum {

class GlobalTable {
 public:
  GlobalTable();

  const PaletteTable& table() const { return m_table; }
  // The table as coding threads see it: a copy, made again each time the table grows, so that
  // a copy handed out never changes.
  std::shared_ptr<const PaletteTable> shared() const { return m_shared; }
  // Counts how often the table has grown.
  uint64_t version() const { return m_version; }
  const std::vector<Rgb>& colours() const { return m_colours; }

  // Takes in the next frame's encoding, in file order: the colours it brings, and what the
  // choice of an order needs to know of it.
  void recordFrame(const CandidateEncoding& encoding, const ChangedFrame& frame);
  // An image of a table of its own that is no frame (one that only clears).
  void recordOwnTableImage() { m_uses.emplace_back(); }
  size_t frames() const { return m_uses.size(); }

  // What a new order changes: for each entry its new index, and whether any frame would gain.
  struct Order {
    std::array<uint8_t, kMaxPaletteEntries> newIndex{};
    bool gains = false;
  };
  // The best of a few orders (by how many frames use a colour, by its pixels, and orders that
  // pack whole frames under each code width), by the code bits saved over all pixels and the
  // tables of their own that frames could do without. Takes time linear in the frames recorded
  // (see global_table.cpp).
  Order chooseOrder() const;
  // The code size of frame `frame` (which uses the global table) under `order`.
  int codeSizeUnder(const Order& order, size_t frame) const;
  bool usesGlobal(size_t frame) const { return m_uses[frame].global; }
  // Puts the table in the new order.
  void apply(const Order& order);
  // The entry that stands only for transparency (no frame draws its colour), or -1.
  int transparentEntry() const { return m_transparentEntry; }
  // Takes that entry out of the colours written: the last entry takes its place.
  void dropTransparentEntry();

  // Bytes held for each frame recorded, for the memory need.
  static constexpr size_t kBytesPerFrame = 48;

 private:
  struct FrameUse {
    std::array<uint64_t, 4> used{};  // bit c: the frame may use entry c
    uint64_t areaPx = 0;
    uint8_t minCodeSize = 0;
    bool global = false;
    // A frame with a table of its own whose colours were all in the global table when it was
    // recorded: the bytes of its table, saved where an order puts its colours under its code
    // width (it then moves onto the global table at the save). 0 for the others.
    uint16_t ownTableBytes = 0;
  };
  // Whether the frame counts in choosing an order.
  static bool counts(const FrameUse& use) { return use.global || use.ownTableBytes > 0; }
  static int highestUnder(const FrameUse& use,
                          const std::array<uint8_t, kMaxPaletteEntries>& index);

  PaletteTable m_table;
  std::shared_ptr<const PaletteTable> m_shared;
  uint64_t m_version = 0;
  int m_transparentEntry = -1;
  std::vector<Rgb> m_colours;
  std::array<uint64_t, kMaxPaletteEntries> m_pixels{};  // pixels coded with each entry
  std::vector<FrameUse> m_uses;                         // per frame recorded
};

}  // namespace kestrum
