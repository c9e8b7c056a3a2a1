// Indexing a frame's pixels: every pixel gets the index of its colour key, in order of first
// appearance, whatever way the indexer takes through runs, repeats and the 257th colour.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "common/palette_table.h"

namespace kestrum {
namespace {

struct Indexed {
  bool fits = true;
  std::vector<uint8_t> indices;  // up to the pixel that would be entry 257
  std::vector<uint32_t> keys;    // the table's keys in order
};

// The plain reading: one map lookup a pixel.
Indexed reference(const std::vector<Rgba>& pixels) {
  Indexed out;
  std::map<uint32_t, uint8_t> seen;
  for (const Rgba& p : pixels) {
    const uint32_t key = colourKey(p);
    auto it = seen.find(key);
    if (it == seen.end()) {
      if (seen.size() == kMaxPaletteEntries) {
        out.fits = false;
        break;
      }
      it = seen.emplace(key, static_cast<uint8_t>(seen.size())).first;
      out.keys.push_back(key);
    }
    out.indices.push_back(it->second);
  }
  return out;
}

Rgba colour(uint32_t n) {
  return {static_cast<uint8_t>(n * 7), static_cast<uint8_t>(n >> 3), static_cast<uint8_t>(n), 255};
}

// Frames that take the indexer's different ways: runs long and short, noise, transparent
// pixels carrying different colours, and a 257th colour inside a run, at a run's start and
// alone.
std::vector<std::vector<Rgba>> frames() {
  std::vector<std::vector<Rgba>> all;
  std::mt19937 random(5);
  for (size_t length :
       {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{63}, size_t{1000}}) {
    for (uint32_t colours : {1u, 3u, 200u}) {
      std::vector<Rgba> runs, noise;
      for (size_t i = 0; i < length; ++i) {
        runs.push_back(colour(static_cast<uint32_t>(i / (1 + i % 11)) % colours));
        noise.push_back(colour(random() % colours));
      }
      all.push_back(runs);
      all.push_back(noise);
    }
  }
  // Stretches of eight pixels one after another: one colour, another, the two mixed and a
  // colour that changes at the first or the last pixel.
  const Rgba a = colour(1), b = colour(2);
  const std::vector<std::vector<Rgba>> eights{{a, a, a, a, a, a, a, a},
                                              {b, b, b, b, b, b, b, b},
                                              {a, a, a, a, a, a, a, b},
                                              {b, a, a, a, a, a, a, a},
                                              {a, b, a, b, a, b, a, b}};
  for (const auto& first : eights) {
    for (const auto& second : eights) {
      std::vector<Rgba> joined = first;
      joined.insert(joined.end(), second.begin(), second.end());
      joined.insert(joined.end(), first.begin(), first.end());
      all.push_back(joined);
    }
  }
  std::vector<Rgba> clear;
  for (uint32_t i = 0; i < 100; ++i)
    clear.push_back(i % 3 == 0 ? Rgba{static_cast<uint8_t>(i), 9, 9, 0} : colour(i % 5));
  all.push_back(clear);
  for (size_t runOf257th : {size_t{1}, size_t{8}, size_t{20}}) {
    for (size_t before : {size_t{0}, size_t{5}, size_t{8}}) {
      std::vector<Rgba> many;
      for (uint32_t c = 0; c < 256; ++c)
        many.push_back(colour(c));
      many.insert(many.end(), before, colour(3));
      many.insert(many.end(), runOf257th, colour(256));
      many.push_back(colour(4));
      all.push_back(many);
    }
  }
  return all;
}

TEST(IndexPixels, EveryPixelGetsItsColoursIndexInOrderOfFirstAppearance) {
  for (const std::vector<Rgba>& pixels : frames()) {
    SCOPED_TRACE(testing::Message() << pixels.size() << " pixels");
    const Indexed expected = reference(pixels);
    PaletteTable table;
    std::vector<uint8_t> indices(pixels.size());
    EXPECT_EQ(indexPixels(pixels.data(), pixels.size(), table, indices.data()), expected.fits);
    indices.resize(expected.indices.size());
    EXPECT_EQ(indices, expected.indices);
    ASSERT_EQ(static_cast<size_t>(table.count()), expected.keys.size());
    for (size_t k = 0; k < expected.keys.size(); ++k)
      EXPECT_EQ(table.keyAt(static_cast<int>(k)), expected.keys[k]);
    EXPECT_EQ(fitsPalette(pixels.data(), pixels.size()), expected.fits);
  }
}

// A table that holds colours already keeps their indices; transparent pixels can take the key
// of a colour (the optimiser's screens, a transparent pixel that is to become opaque).
TEST(IndexPixels, KeepsTheTablesIndicesAndMapsTransparencyToTheKeyAsked) {
  PaletteTable table;
  table.indexOf(colourKey(colour(9)));
  table.indexOf(colourKey(colour(2)));
  const std::vector<Rgba> pixels{colour(2), {1, 2, 3, 0}, colour(9), colour(9), {0, 0, 0, 0},
                                 colour(5), colour(2),    colour(2), colour(2), colour(5)};
  std::vector<uint8_t> indices(pixels.size());
  ASSERT_TRUE(
      indexPixels(pixels.data(), pixels.size(), table, indices.data(), colourKey(colour(9))));
  EXPECT_EQ(indices, (std::vector<uint8_t>{1, 0, 0, 0, 0, 2, 1, 1, 1, 2}));
  EXPECT_EQ(table.count(), 3);
}

}  // namespace
}  // namespace kestrum
