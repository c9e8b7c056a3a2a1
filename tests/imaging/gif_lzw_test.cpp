// The LZW coder's rules seen in the code stream itself, and round trips through giflib.
#include "encode/lzw_encoder.h"
#include "gif/lzw_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <random>

#include "encode/gif_writer.h"
#include "gif_test_util.h"
#include "giflib_reader.h"

namespace kestrum {
namespace {

// Reads a coded frame's code stream the way a decoder must, and records what the rules fix:
// where the Clear codes come, the widths, and that End of Information ends it.
struct CodeStream {
  bool clearFirst = false;
  bool endsWithEnd = false;
  bool zeroPadded = false;
  std::vector<uint32_t> nextCodeAtClear;  // the decoder's next free code at each later Clear
  std::vector<unsigned> widthAfterClear;  // the width of the first code after each later Clear
  std::vector<size_t> laterClearBit;      // where each later Clear begins in the code stream
  // Codes read from the one that filled the decoder's table (code 4095) to each later Clear.
  std::vector<size_t> fullCodesBeforeClear;
  unsigned widestBits = 0;
  size_t codes = 0;
};

CodeStream readCodeStream(const std::vector<uint8_t>& blocks, int minCodeSize) {
  std::vector<uint8_t> data;
  for (size_t pos = 0; pos < blocks.size() && blocks[pos] != 0; pos += blocks[pos] + 1u)
    data.insert(data.end(), blocks.begin() + static_cast<std::ptrdiff_t>(pos + 1),
                blocks.begin() + static_cast<std::ptrdiff_t>(pos + 1 + blocks[pos]));
  CodeStream s;
  const uint32_t clear = 1u << minCodeSize;
  unsigned width = static_cast<unsigned>(minCodeSize) + 1;
  uint32_t next = clear + 2;
  bool firstAfterClear = true;
  bool justCleared = false;
  size_t fullCodes = 0;  // from the code that filled the decoder's table
  size_t bit = 0;
  while (bit + width <= data.size() * 8) {
    uint32_t code = 0;
    for (unsigned i = 0; i < width; ++i, ++bit)
      code |= ((data[bit / 8] >> (bit % 8)) & 1u) << i;
    if (justCleared) {
      s.widthAfterClear.push_back(width);
      justCleared = false;
    }
    s.widestBits = std::max(s.widestBits, width);
    if (s.codes++ == 0) {
      s.clearFirst = code == clear;
      continue;
    }
    if (code == clear) {
      s.nextCodeAtClear.push_back(next);
      s.laterClearBit.push_back(bit - width);
      s.fullCodesBeforeClear.push_back(fullCodes);
      fullCodes = 0;
      width = static_cast<unsigned>(minCodeSize) + 1;
      next = clear + 2;
      firstAfterClear = true;
      justCleared = true;
      continue;
    }
    if (code == clear + 1) {
      s.endsWithEnd = true;
      s.zeroPadded =
          (data.size() * 8 - bit < 8) && (bit % 8 == 0 || (data.back() >> (bit % 8)) == 0);
      break;
    }
    if (!firstAfterClear && next < 4096) {
      ++next;
      if (next == (1u << width) && width < 12)
        ++width;
    }
    firstAfterClear = false;
    if (next == 4096)
      ++fullCodes;
  }
  return s;
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& indices, int minCodeSize) {
  std::vector<uint8_t> out;
  lzwEncode(indices.data(), indices.size(), minCodeSize, out);
  return out;
}

// The coding rules written as plainly as possible, with an ordered map for the dictionary.
// Greedy LZW under fixed rules has exactly one output, so the fast coder must match it byte for
// byte; a string its hash table failed to find would still decode, but would not match.
// (test::lzwEncode, which builds fixture files, assigns code 4095 before its Clear, as giflib
// does, so its bytes differ from the writer's.)
std::vector<uint8_t> referenceEncode(const std::vector<uint8_t>& indices, int minCodeSize) {
  const uint32_t clear = 1u << minCodeSize;
  std::vector<uint8_t> data;
  uint64_t acc = 0;
  unsigned accBits = 0;
  auto put = [&](uint32_t code, unsigned width) {
    acc |= static_cast<uint64_t>(code) << accBits;
    for (accBits += width; accBits >= 8; accBits -= 8, acc >>= 8)
      data.push_back(static_cast<uint8_t>(acc));
  };
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> dictionary;
  unsigned width = static_cast<unsigned>(minCodeSize) + 1;
  uint32_t next = clear + 2;
  put(clear, width);
  if (!indices.empty()) {
    uint32_t prefix = indices[0];
    for (size_t i = 1; i < indices.size(); ++i) {
      const auto found = dictionary.find({prefix, indices[i]});
      if (found != dictionary.end()) {
        prefix = found->second;
        continue;
      }
      put(prefix, width);
      if (next >= (1u << width) && width < 12)
        ++width;
      if (next < 4095) {
        dictionary[{prefix, indices[i]}] = next++;
      } else {
        put(clear, width);
        dictionary.clear();
        width = static_cast<unsigned>(minCodeSize) + 1;
        next = clear + 2;
      }
      prefix = indices[i];
    }
    put(prefix, width);
    if (next >= (1u << width) && width < 12)
      ++width;
  }
  put(clear + 1, width);
  if (accBits > 0)
    data.push_back(static_cast<uint8_t>(acc));
  std::vector<uint8_t> blocks;
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t len = std::min<size_t>(255, data.size() - at);
    blocks.push_back(static_cast<uint8_t>(len));
    blocks.insert(blocks.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                  data.begin() + static_cast<std::ptrdiff_t>(at + len));
  }
  blocks.push_back(0);
  return blocks;
}

TEST(GifLzw, CodesExactlyAsThePlainRulesDo) {
  struct Case {
    const char* name;
    int minCodeSize;
    size_t count;
    uint8_t (*pixel)(size_t i, std::mt19937& random);
  };
  const Case cases[] = {
      {"noise, 256 colours", 8, 400000, [](size_t, std::mt19937& r) { return uint8_t(r()); }},
      {"noise, 4 colours", 2, 400000, [](size_t, std::mt19937& r) { return uint8_t(r() & 3); }},
      {"noisy gradient", 8, 300000,
       [](size_t i, std::mt19937& r) { return uint8_t((i % 640) / 3 + r() % 5); }},
      {"runs of every length", 8, 300000,
       [](size_t i, std::mt19937&) { return uint8_t(unsigned(std::sqrt(2.0 * double(i)) * 7)); }},
      {"repeating period 61", 6, 200000, [](size_t i, std::mt19937&) { return uint8_t(i % 61); }},
      {"one colour", 2, 200000, [](size_t, std::mt19937&) { return uint8_t(1); }},
      {"one pixel", 2, 1, [](size_t, std::mt19937&) { return uint8_t(3); }},
      {"no pixels", 8, 0, [](size_t, std::mt19937&) { return uint8_t(0); }},
      // Small frames get a dictionary sized to them: noise adds a string at almost every pixel,
      // on both sides of each size step and of the step to the whole table.
      {"noise, 8 pixels", 8, 8, [](size_t, std::mt19937& r) { return uint8_t(r()); }},
      {"noise, 9 pixels", 8, 9, [](size_t, std::mt19937& r) { return uint8_t(r()); }},
      {"noise, 1,024 pixels", 8, 1024, [](size_t, std::mt19937& r) { return uint8_t(r()); }},
      {"noise, 1,025 pixels", 8, 1025, [](size_t, std::mt19937& r) { return uint8_t(r()); }},
      {"noise, 2,048 pixels", 8, 2048, [](size_t, std::mt19937& r) { return uint8_t(r()); }},
      {"noise, 2,049 pixels", 8, 2049, [](size_t, std::mt19937& r) { return uint8_t(r()); }},
      // The fullest a sized dictionary gets (a string for nearly every slot in two), and the
      // first frame with the whole table.
      {"noise, 4,095 pixels", 8, 4095, [](size_t, std::mt19937& r) { return uint8_t(r()); }},
      {"noise, 4,096 pixels", 8, 4096, [](size_t, std::mt19937& r) { return uint8_t(r()); }},
      {"noise, 4 colours, 2,048 pixels", 2, 2048,
       [](size_t, std::mt19937& r) { return uint8_t(r() & 3); }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::mt19937 random(7);
    std::vector<uint8_t> indices(tc.count);
    for (size_t i = 0; i < indices.size(); ++i)
      indices[i] = static_cast<uint8_t>(tc.pixel(i, random) & ((1u << tc.minCodeSize) - 1));
    EXPECT_EQ(encode(indices, tc.minCodeSize), referenceEncode(indices, tc.minCodeSize));
  }
}

TEST(GifLzw, FullDictionaryGetsAClearWhereCode4095WouldBe) {
  for (int minCodeSize : {2, 8}) {
    SCOPED_TRACE("minimum code size " + std::to_string(minCodeSize));
    std::mt19937 random(11);
    std::vector<uint8_t> indices(minCodeSize == 2 ? 60000 : 30000);
    for (uint8_t& v : indices)
      v = static_cast<uint8_t>(random() & ((1u << minCodeSize) - 1));
    const std::vector<uint8_t> coded = encode(indices, minCodeSize);
    const CodeStream s = readCodeStream(coded, minCodeSize);
    EXPECT_TRUE(s.clearFirst);
    EXPECT_TRUE(s.endsWithEnd);
    EXPECT_TRUE(s.zeroPadded);
    EXPECT_EQ(s.widestBits, 12u);
    ASSERT_GE(s.nextCodeAtClear.size(), 2u);
    for (uint32_t next : s.nextCodeAtClear)
      EXPECT_EQ(next, 4095u) << "a Clear must come exactly when code 4095 would be assigned";
    for (unsigned width : s.widthAfterClear)
      EXPECT_EQ(width, static_cast<unsigned>(minCodeSize) + 1);
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(lzwDecodeImage(coded.data(), coded.size(), minCodeSize, indices.size(), decoded));
    EXPECT_EQ(decoded, indices);
  }
}

// A file of one frame of the given LZW data, with a grey ramp for its colour table.
std::vector<uint8_t> oneFrameGif(int widthPx,
                                 int heightPx,
                                 int minCodeSize,
                                 const std::vector<uint8_t>& coded) {
  std::vector<uint8_t> bytes = {'G', 'I', 'F', '8', '9', 'a'};
  auto put16 = [&](int v) {
    bytes.push_back(static_cast<uint8_t>(v & 255));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  };
  put16(widthPx);
  put16(heightPx);
  bytes.push_back(static_cast<uint8_t>(0xF0 | (std::max(minCodeSize, 1) - 1)));
  bytes.push_back(0);
  bytes.push_back(0);
  for (int c = 0; c < (1 << std::max(minCodeSize, 1)); ++c)
    bytes.insert(bytes.end(), 3, static_cast<uint8_t>(c));
  bytes.push_back(0x2C);
  put16(0);
  put16(0);
  put16(widthPx);
  put16(heightPx);
  bytes.push_back(0);
  bytes.push_back(static_cast<uint8_t>(minCodeSize));
  bytes.insert(bytes.end(), coded.begin(), coded.end());
  bytes.push_back(0x3B);
  return bytes;
}

// Keeping a full table: no Clear after the first, 12-bit codes from where it fills, and both
// decoders (ours and giflib) read the pixels back. Where the data after the table fills repeats
// what filled it, keeping the table codes shorter than starting a new one.
TEST(GifLzw, KeptFullTableReadsBackAndCanBeShorter) {
  for (int minCodeSize : {2, 8}) {
    SCOPED_TRACE("minimum code size " + std::to_string(minCodeSize));
    std::mt19937 random(3);
    const int w = 300, h = 200;
    std::vector<uint8_t> indices(static_cast<size_t>(w * h));
    // Noise of 6000 pixels, then the same noise over and over.
    for (size_t i = 0; i < indices.size(); ++i)
      indices[i] =
          i < 6000 ? static_cast<uint8_t>(random() & ((1u << minCodeSize) - 1)) : indices[i % 6000];
    std::vector<uint8_t> kept, cleared;
    EXPECT_TRUE(lzwEncodeKeepingFullTable(indices.data(), indices.size(), minCodeSize, kept));
    EXPECT_TRUE(lzwEncode(indices.data(), indices.size(), minCodeSize, cleared));
    const CodeStream s = readCodeStream(kept, minCodeSize);
    EXPECT_TRUE(s.clearFirst);
    EXPECT_TRUE(s.endsWithEnd);
    EXPECT_TRUE(s.nextCodeAtClear.empty());
    EXPECT_EQ(s.widestBits, 12u);
    EXPECT_LT(kept.size(), cleared.size());

    std::vector<uint8_t> decoded;
    ASSERT_TRUE(lzwDecodeImage(kept.data(), kept.size(), minCodeSize, indices.size(), decoded));
    EXPECT_EQ(decoded, indices);
    const test::GiflibFile file = test::readWithGiflib(oneFrameGif(w, h, minCodeSize, kept));
    ASSERT_TRUE(file.ok) << file.error;
    ASSERT_EQ(file.images.size(), 1u);
    EXPECT_EQ(file.images[0].indices, indices);

    // Going on from where the usual coding filled its table gives the same bytes as coding it
    // all again, wherever that is: at the last pixel, the one before, or further from the end.
    size_t firstFilled = 1;  // the shortest run of the pixels whose coding fills the table
    for (size_t step = indices.size(); step > 0; step /= 2) {
      std::vector<uint8_t> probe;
      while (firstFilled + step <= indices.size() &&
             !lzwEncode(indices.data(), firstFilled + step - 1, minCodeSize, probe))
        firstFilled += step;
    }
    for (size_t count : {firstFilled, firstFilled + 1, firstFilled + 2, indices.size()}) {
      SCOPED_TRACE("pixels " + std::to_string(count));
      LzwFillPoint fill;
      std::vector<uint8_t> usual, resumed, again;
      ASSERT_TRUE(lzwEncode(indices.data(), count, minCodeSize, usual, &fill));
      ASSERT_NE(fill.state, nullptr);
      EXPECT_TRUE(
          lzwEncodeKeepingFullTable(indices.data(), count, minCodeSize, resumed, SIZE_MAX, &fill));
      EXPECT_TRUE(lzwEncodeKeepingFullTable(indices.data(), count, minCodeSize, again));
      EXPECT_EQ(resumed, again);
    }
    {
      std::vector<uint8_t> probe;
      LzwFillPoint fill;
      EXPECT_FALSE(lzwEncode(indices.data(), firstFilled - 1, minCodeSize, probe, &fill));
      EXPECT_EQ(fill.state, nullptr);
    }

    // Under a limit, the same bytes where they come in under it, and nothing where they do not.
    for (size_t limit : {cleared.size(), kept.size() + 1, kept.size(), size_t{100}}) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      std::vector<uint8_t> limited = {7};
      const bool under = kept.size() < limit;
      EXPECT_EQ(
          lzwEncodeKeepingFullTable(indices.data(), indices.size(), minCodeSize, limited, limit),
          under);
      std::vector<uint8_t> expected = {7};
      if (under)
        expected.insert(expected.end(), kept.begin(), kept.end());
      EXPECT_EQ(limited, expected);
    }
  }
  // A frame too small to fill the table is coded the same either way.
  const std::vector<uint8_t> small(500, 1);
  std::vector<uint8_t> kept, cleared;
  EXPECT_FALSE(lzwEncode(small.data(), small.size(), 2, cleared));
  EXPECT_TRUE(lzwEncodeKeepingFullTable(small.data(), small.size(), 2, kept));
  EXPECT_EQ(kept, cleared);
}

// The fewest of the pixels whose usual coding fills the table (0 where none does).
size_t pixelsToFill(const std::vector<uint8_t>& indices, int minCodeSize) {
  std::vector<uint8_t> probe;
  if (!lzwEncode(indices.data(), indices.size(), minCodeSize, probe))
    return 0;
  size_t low = 1, high = indices.size();  // the first `high` pixels fill it
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    probe.clear();
    if (lzwEncode(indices.data(), mid, minCodeSize, probe))
      high = mid;
    else
      low = mid + 1;
  }
  return high;
}

// `count` pixels of noise over `colours` colours.
std::vector<uint8_t> noiseOf(uint32_t seed, unsigned colours, size_t count) {
  std::mt19937 random(seed);
  std::vector<uint8_t> noise(count);
  for (uint8_t& v : noise)
    v = static_cast<uint8_t>(random() % colours);
  return noise;
}

// Both decoders, ours and giflib, read `coded` back as `indices`.
void expectReadsBack(const std::vector<uint8_t>& coded,
                     int minCodeSize,
                     const std::vector<uint8_t>& indices) {
  std::vector<uint8_t> decoded;
  EXPECT_TRUE(lzwDecodeImage(coded.data(), coded.size(), minCodeSize, indices.size(), decoded) &&
              decoded == indices)
      << "our decoder";
  const test::GiflibFile file =
      test::readWithGiflib(oneFrameGif(static_cast<int>(indices.size()), 1, minCodeSize, coded));
  EXPECT_TRUE(file.ok && file.images.size() == 1 && file.images[0].indices == indices)
      << "giflib " << file.error;
}

// Going on from the fill point must carry the bits of the code stream that are not yet a whole
// byte: where the codes before the fill end inside a byte, a coding that left them out would
// shift every later code. Each case is decoded (by our decoder and by giflib) and compared with
// the coding made from the start; the table holds fill points inside a byte and on a boundary.
TEST(GifLzw, CodingResumedFromTheFillPointReadsBack) {
  struct Case {
    uint32_t seed;
    int minCodeSize;
    unsigned colours;    // noise over this many colours
    size_t pixelsAfter;  // pixels past the fewest that fill the table
  };
  const Case cases[] = {
      {1, 8, 256, 0},    {1, 8, 256, 1},   {1, 8, 256, 5000}, {2, 8, 256, 0},     {2, 8, 256, 2},
      {3, 8, 256, 9000}, {4, 8, 200, 700}, {5, 8, 256, 3},    {6, 8, 256, 1},     {7, 8, 256, 4000},
      {8, 8, 97, 20000}, {9, 8, 256, 0},   {1, 2, 4, 0},      {1, 2, 4, 1},       {2, 2, 4, 30000},
      {3, 2, 3, 2},      {4, 2, 4, 12000}, {5, 2, 4, 0},      {6, 2, 4, 500},     {7, 2, 4, 1},
      {8, 5, 32, 8000},  {9, 5, 32, 0},    {10, 7, 128, 1},   {11, 7, 128, 6000},
  };
  int insideAByte = 0, onABoundary = 0;
  for (const Case& tc : cases) {
    SCOPED_TRACE("seed " + std::to_string(tc.seed) + ", minimum code size " +
                 std::to_string(tc.minCodeSize) + ", " + std::to_string(tc.pixelsAfter) +
                 " pixels after the fill");
    const std::vector<uint8_t> noise = noiseOf(tc.seed, tc.colours, 60000);
    const size_t toFill = pixelsToFill(noise, tc.minCodeSize);
    ASSERT_GT(toFill, 0u);
    const size_t count = toFill + tc.pixelsAfter;
    ASSERT_LE(count, noise.size());
    const std::vector<uint8_t> indices(noise.begin(),
                                       noise.begin() + static_cast<std::ptrdiff_t>(count));

    LzwFillPoint fill;
    std::vector<uint8_t> usual, resumed, fromStart;
    ASSERT_TRUE(lzwEncode(indices.data(), count, tc.minCodeSize, usual, &fill));
    ASSERT_NE(fill.state, nullptr);
    const CodeStream s = readCodeStream(usual, tc.minCodeSize);
    // The fill point is where the usual coding put its first Clear after the first.
    ASSERT_FALSE(s.laterClearBit.empty());
    (s.laterClearBit[0] % 8 != 0 ? insideAByte : onABoundary) += 1;
    ASSERT_TRUE(
        lzwEncodeKeepingFullTable(indices.data(), count, tc.minCodeSize, resumed, SIZE_MAX, &fill));
    ASSERT_TRUE(
        lzwEncodeKeepingFullTable(indices.data(), count, tc.minCodeSize, fromStart, SIZE_MAX));
    EXPECT_EQ(resumed, fromStart);

    expectReadsBack(resumed, tc.minCodeSize, indices);
  }
  // The cases must hold both kinds of fill point, or they would not show the fault.
  EXPECT_GT(insideAByte, 0);
  EXPECT_GT(onABoundary, 0);
}

// Keeping the table from the last fill: the usual coding (with its Clear codes) up to where the
// table filled with fewer pixels left than that table had taken, the table kept from there. Two
// stretches of noise each fill a table; the pixels after repeat the second stretch, which the
// table kept knows, so keeping it codes them shorter. Each case is decoded by both decoders, with
// the fill point inside a byte and on a boundary among them.
TEST(GifLzw, KeepingTheTableFromTheLastFillReadsBackAndCanBeShorter) {
  struct Case {
    uint32_t seed;
    int minCodeSize;
    size_t repeated;  // pixels of the second stretch repeated after it; kMost: 3/4 of it
  };
  constexpr size_t kMost = SIZE_MAX;
  const Case cases[] = {{1, 8, 0},     {2, 8, 1},  {3, 8, kMost}, {4, 8, 3},  {5, 8, kMost},
                        {6, 8, 2},     {1, 2, 0},  {2, 2, 2},     {3, 2, 1},  {4, 2, kMost},
                        {5, 2, kMost}, {6, 5, 1},  {7, 5, kMost}, {8, 7, 0},  {9, 7, kMost},
                        {10, 3, 5},    {11, 4, 7}, {12, 6, 0},    {13, 8, 9}, {14, 2, 11}};
  int insideAByte = 0, onABoundary = 0;
  for (const Case& tc : cases) {
    SCOPED_TRACE("seed " + std::to_string(tc.seed) + ", minimum code size " +
                 std::to_string(tc.minCodeSize) + ", " + std::to_string(tc.repeated) +
                 " pixels repeated");
    const std::vector<uint8_t> noise = noiseOf(tc.seed, 1u << tc.minCodeSize, 120000);
    const size_t toFill = pixelsToFill(noise, tc.minCodeSize);
    ASSERT_GT(toFill, 0u);
    // Two tables' worth of noise (the second fills a little after 2 * toFill), then the
    // second stretch again.
    const size_t repeated = tc.repeated == kMost ? toFill * 3 / 4 : tc.repeated;
    std::vector<uint8_t> indices(noise.begin(),
                                 noise.begin() + static_cast<std::ptrdiff_t>(2 * toFill + 50));
    indices.insert(indices.end(), noise.begin() + static_cast<std::ptrdiff_t>(toFill),
                   noise.begin() + static_cast<std::ptrdiff_t>(toFill + repeated));

    LzwFillPoint fill;
    std::vector<uint8_t> usual, kept;
    ASSERT_TRUE(lzwEncode(indices.data(), indices.size(), tc.minCodeSize, usual, &fill));
    const CodeStream s = readCodeStream(usual, tc.minCodeSize);
    ASSERT_GE(s.laterClearBit.size(), 2u);
    ASSERT_NE(fill.last, nullptr);
    (s.laterClearBit.back() % 8 != 0 ? insideAByte : onABoundary) += 1;
    ASSERT_TRUE(lzwEncodeKeepingFullTable(indices.data(), indices.size(), tc.minCodeSize, kept,
                                          SIZE_MAX, &fill, LzwKeepFrom::kLastFill));
    // Up to the last fill, the Clear codes of the usual coding; none after.
    EXPECT_EQ(readCodeStream(kept, tc.minCodeSize).laterClearBit.size(),
              s.laterClearBit.size() - 1);
    if (tc.repeated == kMost)
      EXPECT_LT(kept.size(), usual.size());

    expectReadsBack(kept, tc.minCodeSize, indices);

    // The shortest coding takes it where it is shorter.
    std::vector<uint8_t> shortest = usual;
    lzwEncodeShortest(indices.data(), indices.size(), tc.minCodeSize, shortest, &fill, false);
    EXPECT_LE(shortest.size(), std::min(usual.size(), kept.size()));
  }
  EXPECT_GT(insideAByte, 0);
  EXPECT_GT(onABoundary, 0);
  // Without a later fill there is no such point, and no coding from it.
  std::vector<uint8_t> once(3000, 0), coded, kept;
  LzwFillPoint fill;
  lzwEncode(once.data(), once.size(), 8, coded, &fill);
  EXPECT_EQ(fill.last, nullptr);
  EXPECT_FALSE(lzwEncodeKeepingFullTable(once.data(), once.size(), 8, kept, SIZE_MAX, &fill,
                                         LzwKeepFrom::kLastFill));
}

// A Clear code at a chosen pixel: the coder writes the string so far, then the Clear at the width
// the decoder reads it at (wider by one where the entry the decoder adds for that string reaches
// the next width: a sweep over every pixel of a small frame meets such points), then starts a new
// table. Every coding reads back with both decoders; going on from the first fill gives the same
// bytes as coding from the start; a Clear outside the pixels is none.
TEST(GifLzw, ClearCodeAtAChosenPixelReadsBack) {
  const std::vector<uint8_t> small = noiseOf(3, 4, 600);
  for (size_t clearAt = 0; clearAt <= small.size(); ++clearAt) {
    SCOPED_TRACE("a Clear at pixel " + std::to_string(clearAt) + " of 600");
    std::vector<uint8_t> coded;
    ASSERT_TRUE(lzwEncodeClearingAt(small.data(), small.size(), 2, clearAt, coded));
    const bool inside = clearAt > 0 && clearAt + 1 < small.size();
    EXPECT_EQ(readCodeStream(coded, 2).laterClearBit.size(), inside ? 1u : 0u);
    std::vector<uint8_t> decoded;
    EXPECT_TRUE(lzwDecodeImage(coded.data(), coded.size(), 2, small.size(), decoded) &&
                decoded == small);
  }
  struct Case {
    uint32_t seed;
    int minCodeSize;
  };
  for (const Case& tc : {Case{1, 2}, Case{2, 5}, Case{3, 8}}) {
    SCOPED_TRACE("minimum code size " + std::to_string(tc.minCodeSize));
    const std::vector<uint8_t> noise = noiseOf(tc.seed, 1u << tc.minCodeSize, 60000);
    LzwFillPoint fill;
    std::vector<uint8_t> usual;
    ASSERT_TRUE(lzwEncode(noise.data(), noise.size(), tc.minCodeSize, usual, &fill));
    const size_t toFill = pixelsToFill(noise, tc.minCodeSize);
    for (const size_t clearAt : {size_t{1}, toFill / 2, toFill - 1, toFill, toFill + 1,
                                 noise.size() / 2, noise.size() - 2}) {
      SCOPED_TRACE("a Clear at pixel " + std::to_string(clearAt));
      std::vector<uint8_t> fromStart, goingOn;
      ASSERT_TRUE(
          lzwEncodeClearingAt(noise.data(), noise.size(), tc.minCodeSize, clearAt, fromStart));
      ASSERT_TRUE(lzwEncodeClearingAt(noise.data(), noise.size(), tc.minCodeSize, clearAt, goingOn,
                                      SIZE_MAX, &fill));
      EXPECT_EQ(goingOn, fromStart);
      expectReadsBack(fromStart, tc.minCodeSize, noise);
    }
  }
}

// Where the pixels change character partway, a new table there codes the rest shorter than the
// one that learnt the first part: noise of four colours, then noise of four others, which the
// kept table holds no string of. The search finds the Clear at the change; it gives up a coding
// that reaches the limit, and leaves the coding it was given where none is shorter.
TEST(GifLzw, ClearWhereThePixelsChangeIsShorter) {
  std::vector<uint8_t> indices = noiseOf(7, 4, 30000);
  for (const uint8_t v : noiseOf(8, 4, 30000))
    indices.push_back(static_cast<uint8_t>(v + 4));
  std::vector<uint8_t> kept, atTheChange;
  ASSERT_TRUE(lzwEncodeKeepingFullTable(indices.data(), indices.size(), 3, kept));
  ASSERT_TRUE(lzwEncodeClearingAt(indices.data(), indices.size(), 3, 30000, atTheChange));
  EXPECT_LT(atTheChange.size() * 5, kept.size() * 4) << "a fifth shorter at least";
  expectReadsBack(atTheChange, 3, indices);

  std::vector<uint8_t> found = kept;
  EXPECT_TRUE(lzwEncodeClearingWhereShorter(indices.data(), indices.size(), 3, nullptr, 1, found));
  EXPECT_EQ(found, atTheChange);

  std::vector<uint8_t> untouched = {1, 2, 3};
  EXPECT_FALSE(
      lzwEncodeClearingAt(indices.data(), indices.size(), 3, 30000, untouched, atTheChange.size()));
  EXPECT_EQ(untouched, (std::vector<uint8_t>{1, 2, 3}));
  std::vector<uint8_t> shortest = atTheChange;
  EXPECT_FALSE(
      lzwEncodeClearingWhereShorter(indices.data(), indices.size(), 3, nullptr, 1, shortest));
  EXPECT_EQ(shortest, atTheChange);
}

// Keeping each full table for a number of codes before a Clear: the Clear comes exactly that
// many codes after the decoder's table is full, every table after the first fills and waits in
// its turn, both decoders read the pixels back, and going on from the usual coding's first fill
// gives the same bytes as coding from the start. Where the pixels keep one character but drift
// (a dithered ramp whose colours move along the frame), waiting is shorter than both the usual
// coding (each new table learns from single pixels again) and keeping the table to the end
// (it no longer fits what comes).
TEST(GifLzw, FullTableKeptForAWhileThenClearedReadsBack) {
  struct Case {
    int minCodeSize;
    size_t fullTableCodes;
  };
  for (const Case& tc : {Case{2, 1}, Case{5, 700}, Case{8, 700}, Case{8, 3000}}) {
    SCOPED_TRACE("minimum code size " + std::to_string(tc.minCodeSize) + ", " +
                 std::to_string(tc.fullTableCodes) + " codes");
    const std::vector<uint8_t> noise = noiseOf(21, 1u << tc.minCodeSize, 60000);
    LzwFillPoint fill;
    std::vector<uint8_t> usual, fromStart, goingOn;
    ASSERT_TRUE(lzwEncode(noise.data(), noise.size(), tc.minCodeSize, usual, &fill));
    ASSERT_TRUE(lzwEncodeClearingAfterFull(noise.data(), noise.size(), tc.minCodeSize,
                                           tc.fullTableCodes, fromStart));
    ASSERT_TRUE(lzwEncodeClearingAfterFull(noise.data(), noise.size(), tc.minCodeSize,
                                           tc.fullTableCodes, goingOn, SIZE_MAX, &fill));
    EXPECT_EQ(goingOn, fromStart);
    const CodeStream s = readCodeStream(fromStart, tc.minCodeSize);
    ASSERT_GE(s.nextCodeAtClear.size(), 2u);
    for (uint32_t next : s.nextCodeAtClear)
      EXPECT_EQ(next, 4096u);
    for (size_t codes : s.fullCodesBeforeClear)
      EXPECT_EQ(codes, tc.fullTableCodes);
    expectReadsBack(fromStart, tc.minCodeSize, noise);

    // Under a limit: nothing where it does not come in under it.
    std::vector<uint8_t> untouched = {1};
    EXPECT_FALSE(lzwEncodeClearingAfterFull(noise.data(), noise.size(), tc.minCodeSize,
                                            tc.fullTableCodes, untouched, fromStart.size(), &fill));
    EXPECT_EQ(untouched, (std::vector<uint8_t>{1}));
  }

  std::mt19937 random(5);
  std::vector<uint8_t> ramp(60000);
  for (size_t i = 0; i < ramp.size(); ++i)
    ramp[i] = static_cast<uint8_t>((i % 500) / 5 + i / 600 + random() % 3);
  std::vector<uint8_t> usual, kept, waited;
  ASSERT_TRUE(lzwEncode(ramp.data(), ramp.size(), 8, usual));
  ASSERT_TRUE(lzwEncodeKeepingFullTable(ramp.data(), ramp.size(), 8, kept));
  ASSERT_TRUE(lzwEncodeClearingAfterFull(ramp.data(), ramp.size(), 8, 1000, waited));
  EXPECT_LT(waited.size(), usual.size());
  EXPECT_LT(waited.size(), kept.size());
  expectReadsBack(waited, 8, ramp);
}

// Flexible parsing, clearing a full table and keeping it: the code stream keeps the rules (Clear
// first and where code 4095 would be assigned, or never again with the table kept), and both
// decoders read every pixel back. On the dithered ramp looking ahead must make the coding
// shorter than the usual one; were it to take the longest string every time, the two would be
// equal. (It is not always shorter: a string not taken at its longest teaches the dictionary
// nothing, which is why the optimiser keeps it only where it is.)
TEST(GifLzw, FlexibleCodingReadsBackAndIsShorterOnDitheredFrames) {
  struct Case {
    const char* name;
    int minCodeSize;
    int widthPx, heightPx;
    bool shorter;  // must come out shorter than the usual coding
    uint8_t (*pixel)(size_t i, std::mt19937& random);
  };
  const Case cases[] = {
      {"dithered ramp, 256 colours", 8, 640, 120, true,
       [](size_t i, std::mt19937& r) { return uint8_t((i % 640) / 3 + (r() % 3 == 0)); }},
      {"noise, 4 colours", 2, 400, 150, false,
       [](size_t, std::mt19937& r) { return uint8_t(r() & 3); }},
      // Strings that recur exactly: the usual coding learns them far better.
      {"ordered dither, 4 colours", 2, 512, 256, false,
       [](size_t i, std::mt19937&) {
         const size_t x = i % 512, y = i / 512;
         return uint8_t((x / 128 + ((x ^ y) & 1) + ((y / 64) & 1)) & 3);
       }},
      {"noise, 256 colours", 8, 300, 100, false,
       [](size_t, std::mt19937& r) { return uint8_t(r()); }},
      {"runs of every length", 8, 700, 300, false,
       [](size_t i, std::mt19937&) { return uint8_t(unsigned(std::sqrt(2.0 * double(i)) * 7)); }},
      {"one colour", 2, 1000, 300, false, [](size_t, std::mt19937&) { return uint8_t(2); }},
      // Small frames get a dictionary sized to them.
      {"17 pixels of noise", 8, 17, 1, false, [](size_t, std::mt19937& r) { return uint8_t(r()); }},
      {"1,025 pixels of noise", 8, 41, 25, false,
       [](size_t, std::mt19937& r) { return uint8_t(r()); }},
      {"two pixels", 2, 2, 1, false, [](size_t i, std::mt19937&) { return uint8_t(i); }},
      {"one pixel", 8, 1, 1, false, [](size_t, std::mt19937&) { return uint8_t(200); }},
  };
  for (const Case& tc : cases) {
    std::mt19937 random(13);
    const size_t count = static_cast<size_t>(tc.widthPx) * static_cast<size_t>(tc.heightPx);
    std::vector<uint8_t> indices(count);
    for (size_t i = 0; i < count; ++i)
      indices[i] = static_cast<uint8_t>(tc.pixel(i, random) & ((1u << tc.minCodeSize) - 1));
    std::vector<uint8_t> usual;
    const bool fills = lzwEncode(indices.data(), count, tc.minCodeSize, usual);
    for (size_t fullTableCodes : {kLzwClearAtFill, size_t{700}, kLzwKeepFullTable}) {
      SCOPED_TRACE(std::string(tc.name) + ", " + std::to_string(fullTableCodes) +
                   " codes with a full table");
      std::vector<uint8_t> flexible;
      lzwEncodeFlexible(indices.data(), count, tc.minCodeSize, flexible, fullTableCodes);
      const CodeStream s = readCodeStream(flexible, tc.minCodeSize);
      EXPECT_TRUE(s.clearFirst);
      EXPECT_TRUE(s.endsWithEnd);
      EXPECT_TRUE(s.zeroPadded);
      // A Clear where code 4095 would be assigned, or once the table is full (4096).
      for (uint32_t next : s.nextCodeAtClear)
        EXPECT_EQ(next, fullTableCodes == kLzwClearAtFill ? 4095u : 4096u);
      if (fullTableCodes == kLzwKeepFullTable)
        EXPECT_TRUE(s.nextCodeAtClear.empty());
      if (tc.shorter)
        EXPECT_LT(flexible.size(), usual.size());

      std::vector<uint8_t> decoded;
      EXPECT_TRUE(
          lzwDecodeImage(flexible.data(), flexible.size(), tc.minCodeSize, count, decoded) &&
          decoded == indices)
          << "our decoder";
      const test::GiflibFile file =
          test::readWithGiflib(oneFrameGif(tc.widthPx, tc.heightPx, tc.minCodeSize, flexible));
      EXPECT_TRUE(file.ok && file.images.size() == 1 && file.images[0].indices == indices)
          << "giflib " << file.error;
    }
    if (std::string(tc.name).starts_with("noise")) {
      // These fill the table, so both ways of going on from there are read back above.
      std::vector<uint8_t> flexible;
      lzwEncodeFlexible(indices.data(), count, tc.minCodeSize, flexible);
      EXPECT_TRUE(fills);
      EXPECT_FALSE(readCodeStream(flexible, tc.minCodeSize).nextCodeAtClear.empty());
    }
  }
}

// The shortest coding is the shortest of those it chooses from, and reads back.
TEST(GifLzw, ShortestCodingIsTheShortestOfItsChoices) {
  std::mt19937 random(17);
  for (int minCodeSize : {2, 8}) {
    for (bool flexible : {false, true}) {
      SCOPED_TRACE("minimum code size " + std::to_string(minCodeSize) +
                   (flexible ? ", flexible" : ""));
      // Dithered noise, then the same again: keeping the full table wins on the repeat.
      std::vector<uint8_t> indices(90000);
      for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = i < 30000 ? static_cast<uint8_t>((i % 300) / 2 + (random() % 3 == 0))
                               : indices[i % 30000];
      for (uint8_t& v : indices)
        v &= static_cast<uint8_t>((1u << minCodeSize) - 1);
      LzwFillPoint fill;
      std::vector<uint8_t> coded, kept, flexibleCleared, flexibleKept;
      ASSERT_TRUE(lzwEncode(indices.data(), indices.size(), minCodeSize, coded, &fill));
      const std::vector<uint8_t> usual = coded;
      lzwEncodeKeepingFullTable(indices.data(), indices.size(), minCodeSize, kept);
      lzwEncodeFlexible(indices.data(), indices.size(), minCodeSize, flexibleCleared);
      lzwEncodeFlexible(indices.data(), indices.size(), minCodeSize, flexibleKept,
                        kLzwKeepFullTable);
      const size_t size =
          lzwEncodeShortest(indices.data(), indices.size(), minCodeSize, coded, &fill, flexible);
      EXPECT_EQ(size, coded.size());
      const bool keptIsShorter = kept.size() < usual.size();
      const std::vector<uint8_t>& plain = keptIsShorter ? kept : usual;
      if (flexible) {
        // The flexible coding goes on from a full table the way that was shorter.
        const std::vector<uint8_t>& other = keptIsShorter ? flexibleKept : flexibleCleared;
        EXPECT_EQ(coded, other.size() < plain.size() ? other : plain);
      } else {
        EXPECT_EQ(coded, plain);
      }
      std::vector<uint8_t> decoded;
      ASSERT_TRUE(lzwDecodeImage(coded.data(), coded.size(), minCodeSize, indices.size(), decoded));
      EXPECT_EQ(decoded, indices);
    }
  }
}

// Streams of every coding the optimiser keeps, for the tests that read coded data back: the
// usual one (Clear codes where tables fill), the table kept to the end from its first fill, and
// flexible parsing; at code sizes 2 to 8, from one pixel to the widest frame giflib reads here.
struct CodedCase {
  uint32_t seed;
  int minCodeSize;
  size_t count;
  // 0 usual, 1 table kept from its first fill, 2 flexible, 3 each full table kept for 500 codes,
  // 4 the same parsed flexibly
  int coding;
};
constexpr CodedCase kCodedCases[] = {
    {1, 2, 1, 0},     {2, 2, 7, 0},      {3, 2, 65000, 0},  {4, 3, 50000, 1}, {5, 5, 40000, 0},
    {6, 8, 30000, 0}, {7, 8, 60000, 1},  {8, 4, 30000, 2},  {9, 8, 20000, 2}, {10, 7, 4000, 0},
    {11, 6, 5000, 0}, {12, 2, 60000, 3}, {13, 8, 40000, 3}, {14, 5, 40000, 4}};

std::string describe(const CodedCase& tc) {
  return "seed " + std::to_string(tc.seed) + ", minimum code size " +
         std::to_string(tc.minCodeSize) + ", coding " + std::to_string(tc.coding);
}

// The case's pixels: noise with runs among it, so that the strings grow long (runs also make
// strings that define themselves) and codes reach every width.
std::vector<uint8_t> pixelsOf(const CodedCase& tc) {
  std::vector<uint8_t> indices = noiseOf(tc.seed, 1u << tc.minCodeSize, tc.count);
  for (size_t i = 0; i + 40 < indices.size(); i += 97)
    std::fill_n(indices.begin() + static_cast<std::ptrdiff_t>(i), 40, indices[i]);
  return indices;
}

std::vector<uint8_t> codedAs(const CodedCase& tc, const std::vector<uint8_t>& indices) {
  std::vector<uint8_t> coded;
  if (tc.coding == 0)
    lzwEncode(indices.data(), indices.size(), tc.minCodeSize, coded);
  else if (tc.coding == 1)
    EXPECT_TRUE(lzwEncodeKeepingFullTable(indices.data(), indices.size(), tc.minCodeSize, coded));
  else if (tc.coding == 2)
    lzwEncodeFlexible(indices.data(), indices.size(), tc.minCodeSize, coded);
  else if (tc.coding == 3)
    EXPECT_TRUE(
        lzwEncodeClearingAfterFull(indices.data(), indices.size(), tc.minCodeSize, 500, coded));
  else
    lzwEncodeFlexible(indices.data(), indices.size(), tc.minCodeSize, coded, 500);
  return coded;
}

// Renaming the pixels of coded data in place: every coding the optimiser keeps (the usual one,
// with Clear codes where tables fill; the table kept to the end or for a while; flexible
// parsing) must read
// back as the renamed pixels, at its old size, in both decoders. Data that is not a whole code
// stream, or a name that needs a wider code, is refused and left as it was.
TEST(GifLzw, RenamingCodedPixelsKeepsTheCodingAndReadsBack) {
  for (const CodedCase& tc : kCodedCases) {
    SCOPED_TRACE(describe(tc));
    const unsigned colours = 1u << tc.minCodeSize;
    const std::vector<uint8_t> indices = pixelsOf(tc);
    const std::vector<uint8_t> coded = codedAs(tc, indices);

    std::array<uint8_t, 256> rename{};
    std::mt19937 random(tc.seed);
    std::iota(rename.begin(), rename.begin() + colours, uint8_t{0});
    std::shuffle(rename.begin(), rename.begin() + colours, random);
    std::vector<uint8_t> renamed = coded;
    ASSERT_TRUE(lzwRenameIndices(renamed, tc.minCodeSize, rename));
    EXPECT_EQ(renamed.size(), coded.size());
    std::vector<uint8_t> expected = indices;
    for (uint8_t& index : expected)
      index = rename[index];
    expectReadsBack(renamed, tc.minCodeSize, expected);

    // A name past the code width is refused, the data untouched.
    std::array<uint8_t, 256> tooWide = rename;
    tooWide[indices[0]] = static_cast<uint8_t>(colours);
    if (tc.minCodeSize < 8) {
      std::vector<uint8_t> untouched = coded;
      EXPECT_FALSE(lzwRenameIndices(untouched, tc.minCodeSize, tooWide));
      EXPECT_EQ(untouched, coded);
    }
    // Data cut short inside its last sub-block is refused too.
    if (coded.size() > 4) {
      std::vector<uint8_t> cut(coded.begin(), coded.end() - 3);
      cut.push_back(0);
      const std::vector<uint8_t> before = cut;
      EXPECT_FALSE(lzwRenameIndices(cut, tc.minCodeSize, rename));
      EXPECT_EQ(cut, before);
    }
  }
}

// Decoding into one buffer copies each string from where it was written before; it must give
// the indices the code-by-code decoding gives: at every code size, with the strings that define
// themselves (runs), a table kept full, strings coded twice (flexible parsing), a cut at any
// count, and data that stops early.
TEST(GifLzw, DecodingIntoOneBufferGivesWhatTheCodesSpell) {
  for (const CodedCase& tc : kCodedCases) {
    SCOPED_TRACE(describe(tc));
    const std::vector<uint8_t> indices = pixelsOf(tc);
    const std::vector<uint8_t> coded = codedAs(tc, indices);

    LzwDecoder decoder;
    for (const size_t count : {tc.count, tc.count / 2 + 1}) {
      std::vector<uint8_t> out(count / 3, 0xEE);  // grows as it needs
      decoder.start(coded.data(), coded.size(), 0, tc.minCodeSize);
      ASSERT_EQ(decoder.decodeInto(out, count), count);
      ASSERT_GE(out.size(), count);
      ASSERT_LE(out.size(), count + LzwDecoder::kDecodeSlack);
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count),
                             indices.begin()))
          << count << " pixels";
    }
    // Cut short: what the data holds comes out, and the decoder says the data ended.
    const size_t keep = coded.size() * 2 / 3;
    std::vector<uint8_t> cut(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(keep));
    std::vector<uint8_t> out;
    decoder.start(cut.data(), cut.size(), 0, tc.minCodeSize);
    const size_t got = decoder.decodeInto(out, tc.count);
    if (tc.count > 1) {
      EXPECT_LT(got, tc.count);
      EXPECT_EQ(decoder.status(), LzwStatus::EndOfData);
    }
    EXPECT_TRUE(
        std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got), indices.begin()));
  }
}

TEST(GifLzw, FramesRoundTripThroughGiflibAtEveryCodeSize) {
  std::mt19937 random(5);
  for (int colors : {1, 2, 3, 4, 5, 16, 17, 64, 128, 129, 256}) {
    for (int pattern = 0; pattern < 3; ++pattern) {
      SCOPED_TRACE(std::to_string(colors) + " colours, pattern " + std::to_string(pattern));
      const int w = 97, h = 61;
      std::vector<uint8_t> indices(static_cast<size_t>(w * h));
      for (size_t i = 0; i < indices.size(); ++i) {
        // noise, long runs, and a repeating ramp that builds long strings
        const unsigned v = pattern == 0   ? static_cast<unsigned>(random())
                           : pattern == 1 ? static_cast<unsigned>(i / 500)
                                          : static_cast<unsigned>(i % 7 + i / 1000);
        indices[i] = static_cast<uint8_t>(v % static_cast<unsigned>(colors));
      }
      std::vector<Rgb> palette;
      for (int c = 0; c < colors; ++c)
        palette.push_back(Rgb{static_cast<uint8_t>(c), static_cast<uint8_t>(255 - c), 7});
      TGIFImage image;
      image.Add(test::indexedBitmap(pf8bit, w, h, palette, indices));
      std::vector<uint8_t> bytes;
      image.SaveToStream(bytes);
      const test::GiflibFile file = test::readWithGiflib(bytes);
      ASSERT_TRUE(file.ok) << file.error;
      ASSERT_EQ(file.images.size(), 1u);
      EXPECT_EQ(file.images[0].indices, indices);
      EXPECT_EQ(image.Images(0).Indices(), indices);
    }
  }
}

TEST(GifLzw, DataFillingTheLastSubBlockIsFollowedByTheTerminatorAlone) {
  // Grow a noise frame pixel by pixel until its code bytes fill whole sub-blocks.
  std::mt19937 random(1);
  std::vector<uint8_t> indices;
  for (int found = 0; found < 2 && indices.size() < 5000;) {
    indices.push_back(static_cast<uint8_t>(random()));
    const std::vector<uint8_t> coded = encode(indices, 8);
    if ((coded.size() - 1) % 256 != 0)
      continue;
    ++found;
    const size_t blocks = (coded.size() - 1) / 256;
    SCOPED_TRACE(std::to_string(blocks) + " full sub-blocks");
    for (size_t b = 0; b < blocks; ++b)
      EXPECT_EQ(coded[b * 256], 255);
    EXPECT_EQ(coded.back(), 0);
    TGIFImage image;
    std::vector<Rgb> palette(256);
    image.Add(test::indexedBitmap(pf8bit, static_cast<int>(indices.size()), 1, palette, indices));
    EXPECT_EQ(image.Images(0).CodedBytes(), coded.size());
    std::vector<uint8_t> bytes;
    image.SaveToStream(bytes);
    // ... 255 data bytes, 0x00, then the trailer.
    EXPECT_EQ(bytes[bytes.size() - 2 - 256], 255);
    EXPECT_EQ(bytes[bytes.size() - 2], 0);
    const test::GiflibFile file = test::readWithGiflib(bytes);
    ASSERT_TRUE(file.ok) << file.error;
    EXPECT_EQ(file.images[0].indices, indices);
  }
  EXPECT_LT(indices.size(), 5000u) << "no length filled the sub-blocks exactly";
}

TEST(GifLzw, SinglePixelAndUniformFrames) {
  struct Case {
    size_t count;
    uint8_t value;
  };
  for (const Case& tc : {Case{1, 0}, Case{1, 3}, Case{100000, 2}}) {
    SCOPED_TRACE(tc.count);
    const std::vector<uint8_t> indices(tc.count, tc.value);
    const std::vector<uint8_t> coded = encode(indices, 2);
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(lzwDecodeImage(coded.data(), coded.size(), 2, indices.size(), decoded));
    EXPECT_EQ(decoded, indices);
  }
}

}  // namespace
}  // namespace kestrum
