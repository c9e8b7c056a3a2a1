// The fast nearest-colour search must give exactly what a search over every entry gives.
#include "encode/nearest_color.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace kestrum {
namespace {

std::vector<Rgb> randomPalette(std::mt19937& random, size_t size, int spread, int center) {
  std::vector<Rgb> palette;
  for (size_t i = 0; i < size; ++i) {
    auto channel = [&] {
      const int v =
          center + static_cast<int>(random() % static_cast<unsigned>(2 * spread + 1)) - spread;
      return static_cast<uint8_t>(std::clamp(v, 0, 255));
    };
    palette.push_back(Rgb{channel(), channel(), channel()});
  }
  return palette;
}

TEST(NearestColor, EqualsTheFullSearch) {
  std::mt19937 random(42);
  std::vector<std::pair<std::string, std::vector<Rgb>>> palettes;
  palettes.push_back({"256 spread", randomPalette(random, 256, 128, 128)});
  palettes.push_back({"256 clustered, with repeats", randomPalette(random, 256, 6, 60)});
  palettes.push_back({"one entry", randomPalette(random, 1, 128, 128)});
  palettes.push_back({"three entries", randomPalette(random, 3, 128, 128)});
  std::vector<Rgb> greys;  // even greys: every odd grey is a tie between two entries
  for (int v = 254; v >= 0; v -= 2)
    greys.push_back(Rgb{static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)});
  palettes.push_back({"even greys, descending", greys});
  std::vector<Rgb> padded = randomPalette(random, 40, 128, 128);
  padded.resize(256, padded.back());
  palettes.push_back({"40 colours padded with the last", padded});

  for (const auto& entry : palettes) {
    SCOPED_TRACE(entry.first);
    const std::vector<Rgb>& palette = entry.second;
    NearestColor nearest(palette);
    auto check = [&](int r, int g, int b) {
      const uint8_t want = NearestColor::findByFullSearch(palette, r, g, b);
      const uint8_t got = nearest.find(r, g, b);
      if (got != want) {
        ADD_FAILURE() << "colour " << r << "," << g << "," << b << ": have " << int{got}
                      << ", want " << int{want};
        return false;
      }
      return true;
    };
    for (int i = 0; i < 200000; ++i) {
      const uint32_t v = random();
      if (!check(v & 255, (v >> 8) & 255, (v >> 16) & 255))
        break;
    }
    // Cell edges, where pruning mistakes would show.
    const int edges[] = {0, 1, 15, 16, 17, 127, 128, 239, 240, 254, 255};
    for (int r : edges)
      for (int g : edges)
        for (int b : edges)
          check(r, g, b);
  }
}

TEST(NearestColor, EveryCellOfTheColourCube) {
  // One colour in each 4 x 4 x 4 cell: every candidate list gets built, enough of them for the
  // lists to be started afresh at least once on the way.
  std::mt19937 random(8);
  const std::vector<Rgb> palette = randomPalette(random, 256, 128, 128);
  NearestColor nearest(palette);
  int wrong = 0;
  for (int r = 0; r < 256; r += 4)
    for (int g = 0; g < 256; g += 4)
      for (int b = 0; b < 256; b += 4) {
        const uint32_t v = random();
        const int qr = r + (v & 3), qg = g + ((v >> 2) & 3), qb = b + ((v >> 4) & 3);
        wrong += nearest.find(qr, qg, qb) != NearestColor::findByFullSearch(palette, qr, qg, qb);
      }
  EXPECT_EQ(wrong, 0);
}

TEST(NearestColor, LowestIndexWinsATie) {
  const std::vector<Rgb> palette{{10, 0, 0}, {0, 0, 0}, {20, 0, 0}, {0, 0, 0}};
  NearestColor nearest(palette);
  EXPECT_EQ(nearest.find(15, 0, 0), 0);  // 10 and 20 are as near: the lower index
  EXPECT_EQ(nearest.find(0, 0, 0), 1);   // repeated colour: its first entry
  EXPECT_EQ(nearest.find(5, 0, 0), 0);
}

}  // namespace
}  // namespace kestrum
