// Octree colour quantisation: builds a palette of at most 256 colours from the pixels fed in
// image order, reducing the tree after every pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/color.h"

namespace kestrum {

class OctreeQuantizer {
 public:
  static constexpr int kMaxColors = 256;
  // Colours are told apart by the top kTreeDepth bits of each channel.
  static constexpr int kTreeDepth = 6;

  // maxColors: 1 to kMaxColors leaves at most.
  explicit OctreeQuantizer(int maxColors = kMaxColors);

  void addColor(uint8_t r, uint8_t g, uint8_t b);
  // Adds `count` pixels of 3 (RGB) or 4 (RGBA, alpha ignored) bytes each.
  void addPixels(const uint8_t* pixels, size_t count, size_t bytesPerPixel);

  // The leaves in depth-first order, children in child-number order; each colour is the
  // truncated average of the pixels in the leaf. At most maxColors entries.
  std::vector<Rgb> palette() const;
  int leafCount() const { return m_leafCount; }

 private:
  struct Node {
    uint64_t count = 0;
    uint64_t sumR = 0;
    uint64_t sumG = 0;
    uint64_t sumB = 0;
    int32_t child[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    bool leaf = false;
  };

  int32_t newNode(int level);
  void reduce();
  void appendLeaves(int32_t node, std::vector<Rgb>& out) const;

  std::vector<Node> m_nodes;
  std::vector<int32_t> m_freeNodes;
  // Inner nodes not yet reduced, per level; the back of each vector is the newest node.
  std::vector<int32_t> m_reducible[kTreeDepth];
  int m_leafCount = 0;
  int m_maxColors = kMaxColors;
  // The leaf of the previous pixel's colour, valid until the next reduction.
  int32_t m_lastLeaf = -1;
  uint32_t m_lastColor = 0;
};

}  // namespace kestrum
