// Octree quantisation. The reduction order decides the palette, so it is kept exactly: after
// every pixel, while there are more leaves than colours, the newest inner node of the deepest
// level that still has one becomes a leaf holding the sums of its children.
#include "encode/octree_quantizer.h"

namespace kestrum {

namespace {
// The constructor's first newNode call gets index 0, and reduce() frees only children, so the root
// keeps this index.
constexpr int32_t kRoot = 0;
}

OctreeQuantizer::OctreeQuantizer(int maxColors) : m_maxColors(maxColors) {
  m_nodes.reserve(1024);
  newNode(0);
}

int32_t OctreeQuantizer::newNode(int level) {
  int32_t index;
  if (!m_freeNodes.empty()) {
    index = m_freeNodes.back();
    m_freeNodes.pop_back();
    // A recycled slot still holds the leaf flag and sums it had when reduce() freed it.
    m_nodes[static_cast<size_t>(index)] = Node();
  } else {
    index = static_cast<int32_t>(m_nodes.size());
    m_nodes.emplace_back();
  }
  if (level == kTreeDepth) {
    m_nodes[static_cast<size_t>(index)].leaf = true;
    ++m_leafCount;
  } else {
    m_reducible[level].push_back(index);
  }
  return index;
}

void OctreeQuantizer::addColor(uint8_t r, uint8_t g, uint8_t b) {
  const uint32_t color = (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
  int32_t at = kRoot;
  if (m_lastLeaf >= 0 && color == m_lastColor) {
    at = m_lastLeaf;
  } else {
    for (int level = 0; !m_nodes[static_cast<size_t>(at)].leaf; ++level) {
      const int shift = 7 - level;
      // One bit of each channel picks the child, red highest: for (200, 100, 50) level 0 reads
      // bits 1, 0, 0, giving child 4, and level 1 reads 1, 1, 0, giving child 6.
      const int childIndex =
          (((r >> shift) & 1) << 2) | (((g >> shift) & 1) << 1) | ((b >> shift) & 1);
      int32_t next = m_nodes[static_cast<size_t>(at)].child[childIndex];
      if (next < 0) {
        next = newNode(level + 1);  // may move m_nodes
        m_nodes[static_cast<size_t>(at)].child[childIndex] = next;
      }
      at = next;
    }
  }
  // The reference is taken only after the descent, since newNode may reallocate the vector.
  Node& leaf = m_nodes[static_cast<size_t>(at)];
  ++leaf.count;
  leaf.sumR += r;
  leaf.sumG += g;
  leaf.sumB += b;
  m_lastLeaf = at;
  m_lastColor = color;
  // A loop, because folding a node with a single child frees no leaf.
  while (m_leafCount > m_maxColors)
    reduce();
}

void OctreeQuantizer::addPixels(const uint8_t* pixels, size_t count, size_t bytesPerPixel) {
  for (size_t i = 0; i < count; ++i, pixels += bytesPerPixel)
    addColor(pixels[0], pixels[1], pixels[2]);
}

void OctreeQuantizer::reduce() {
  int level = kTreeDepth - 1;
  while (level > 0 && m_reducible[level].empty())
    --level;
  if (m_reducible[level].empty())
    return;  // only the root is left, and it is a leaf already
  // With every deeper list empty, this node's children are all leaves, so their sums are complete
  // and no subtree is lost.
  const int32_t index = m_reducible[level].back();
  m_reducible[level].pop_back();
  Node& node = m_nodes[static_cast<size_t>(index)];
  int children = 0;
  for (int32_t& child : node.child) {
    if (child < 0)
      continue;
    const Node& c = m_nodes[static_cast<size_t>(child)];
    node.count += c.count;
    node.sumR += c.sumR;
    node.sumG += c.sumG;
    node.sumB += c.sumB;
    m_freeNodes.push_back(child);
    child = -1;
    ++children;
  }
  node.leaf = true;
  // The children go and the node itself becomes a leaf: three children lower the count by 2, one
  // child by 0.
  m_leafCount -= children - 1;
  // The remembered leaf may be among the freed nodes, whose slots newNode hands out again.
  m_lastLeaf = -1;
}

void OctreeQuantizer::appendLeaves(int32_t index, std::vector<Rgb>& out) const {
  const Node& node = m_nodes[static_cast<size_t>(index)];
  if (node.leaf) {
    if (node.count == 0)
      return;
    out.push_back(Rgb{static_cast<uint8_t>(node.sumR / node.count),
                      static_cast<uint8_t>(node.sumG / node.count),
                      static_cast<uint8_t>(node.sumB / node.count)});
    return;
  }
  for (int32_t child : node.child) {
    if (child >= 0)
      appendLeaves(child, out);
  }
}

// Reads the tree without changing it, so more pixels can be added afterwards.
std::vector<Rgb> OctreeQuantizer::palette() const {
  std::vector<Rgb> out;
  out.reserve(kMaxColors);
  appendLeaves(kRoot, out);
  return out;
}

}  // namespace kestrum
