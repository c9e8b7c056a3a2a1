// Candidate encodings, coded and decoded again: every changed pixel comes back in its colour,
// every unchanged one in its colour or transparent, and nothing else; and the kind that draws
// gaps of one colour draws exactly those.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "common/palette_table.h"
#include "gif/lzw_decoder.h"
#include "optimize/candidate_encoding.h"
#include "optimize/change_finder.h"

namespace kestrum {
namespace {

// A frame written as letters, rows of `widthPx`: the letter is the colour, upper case a changed
// pixel, lower case an unchanged one, '_' a changed pixel turning transparent.
struct FrameCase {
  const char* name;
  int widthPx;
  std::string pixels;
  // For the kind that draws one-coloured gaps: D drawn, T left transparent, per pixel.
  std::string oneColourDrawn;
  std::vector<char> inGlobalTable;  // colours the global table already holds
};

uint32_t keyOf(char letter) {
  if (letter == '_')
    return kTransparentKey;
  const auto c = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(letter)));
  return colourKey(Rgb{c, static_cast<uint8_t>(255 - c), 7});
}

ChangedFrame makeFrame(const FrameCase& fc) {
  ChangedFrame f;
  f.count = fc.pixels.size();
  f.rect = Rect{0, 0, fc.widthPx, static_cast<int>(f.count) / fc.widthPx};
  EXPECT_EQ(f.count % static_cast<size_t>(fc.widthPx), 0u) << "whole rows";
  f.unchanged.assign(f.count, 0);
  for (size_t i = 0; i < f.count; ++i) {
    const char letter = fc.pixels[i];
    const uint32_t key = keyOf(letter);
    size_t index = 0;
    while (index < f.colours.size() && f.colours[index] != key)
      ++index;
    if (index == f.colours.size())
      f.colours.push_back(key);
    f.pixels.push_back(static_cast<uint8_t>(index));
    if (key == kTransparentKey)
      f.transparentIndex = static_cast<int>(index);
    if (std::islower(static_cast<unsigned char>(letter))) {
      f.unchanged[i] = 1;
      ++f.unchangedCount;
    } else if (f.changedColours[index] == 0) {
      f.changedColours[index] = 1;
      ++f.changedColourCount;
    }
  }
  return f;
}

// Decodes the encoding and checks every pixel: a changed pixel in its colour, an unchanged one
// in its colour or transparent. Returns, per pixel, D where drawn and T where left transparent.
std::string expectDecodesToFrame(const ChangedFrame& frame,
                                 const PaletteTable& global,
                                 const CandidateEncoding& e) {
  std::vector<uint8_t> decoded;
  EXPECT_TRUE(lzwDecodeImage(e.coded.data(), e.coded.size(), e.minCodeSize, frame.count, decoded))
      << "the data holds exactly the frame's pixels";
  if (decoded.size() != frame.count)
    return {};
  std::string drawn;
  for (size_t i = 0; i < frame.count; ++i) {
    const int index = decoded[i];
    const int globalCount = e.global ? global.count() : 0;
    uint32_t key = 0;
    if (index == e.transparentIndex) {
      key = kTransparentKey;
    } else if (index < globalCount) {
      EXPECT_TRUE(e.globalUsed[static_cast<size_t>(index)]) << "pixel " << i;
      key = global.keyAt(index);
    } else if (static_cast<size_t>(index - globalCount) < e.keys.size()) {
      key = e.keys[static_cast<size_t>(index - globalCount)];
    } else {
      ADD_FAILURE() << "pixel " << i << ": index " << index << " past the table";
      return {};
    }
    const uint32_t want = frame.colours[frame.pixels[i]];
    const bool leftTransparent = key == kTransparentKey && want != kTransparentKey;
    EXPECT_TRUE(key == want || (leftTransparent && frame.unchanged[i] != 0)) << "pixel " << i;
    drawn += leftTransparent ? 'T' : 'D';
  }
  return drawn;
}

class CandidateRoundTrip : public testing::TestWithParam<FrameCase> {};

TEST_P(CandidateRoundTrip, EachKindDecodesToTheFrame) {
  const FrameCase& fc = GetParam();
  const ChangedFrame frame = makeFrame(fc);
  PaletteTable global;
  for (char letter : fc.inGlobalTable)
    global.indexOf(keyOf(letter));
  for (size_t k = 0; k < kCandidateKinds * 2; ++k) {
    const CandidateKind kind = static_cast<CandidateKind>(k % kCandidateKinds);
    const CodingEffort effort = k < kCandidateKinds ? CodingEffort::kStandard : CodingEffort::kMax;
    SCOPED_TRACE("kind " + std::to_string(k % kCandidateKinds) +
                 (effort == CodingEffort::kMax ? ", most effort" : ""));
    CandidateKinds kinds;
    kinds.set(static_cast<size_t>(kind));
    CandidateScratch scratch;
    const CandidateEncoding e = codeSmallest(frame, kinds, global, scratch, effort);
    const std::string drawn = expectDecodesToFrame(frame, global, e);
    if (kind == CandidateKind::kNoGapsDrawn) {
      for (size_t i = 0; i < drawn.size(); ++i) {
        const bool clear = frame.colours[frame.pixels[i]] == kTransparentKey;
        EXPECT_EQ(drawn[i] == 'T', frame.unchanged[i] != 0 && !clear) << "pixel " << i;
      }
    }
    if (kind == CandidateKind::kOneColourGapsDrawn)
      EXPECT_EQ(drawn, fc.oneColourDrawn);
  }
}

// With -O a large frame's candidates are measured on a sample of its pixels; the one kept must
// still be coded whole, and code to its true size. A frame of 40,960 pixels: a dithered band that
// changes, a flat background with scattered changes, a band of unchanged dither.
TEST(CandidateSample, KeptEncodingOfALargeFrameIsCodedWhole) {
  constexpr int kWidth = 256, kHeight = 160;
  std::string pixels;
  uint32_t noise = 12345;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      noise = noise * 1103515245u + 12345u;
      const char dither = static_cast<char>('A' + (noise >> 16) % 6);
      if (y < 60)
        pixels += dither;  // changed
      else if (y < 120)
        pixels += (noise >> 8) % 23 == 0 ? dither : 'g';
      else
        pixels += static_cast<char>(std::tolower(static_cast<unsigned char>(dither)));
    }
  }
  const ChangedFrame frame = makeFrame(FrameCase{"large", kWidth, pixels, "", {}});
  ASSERT_GE(frame.count, size_t{1} << 15);
  for (const bool withGlobal : {false, true}) {
    SCOPED_TRACE(withGlobal ? "colours in the global table" : "an empty global table");
    PaletteTable global;
    if (withGlobal) {
      for (char letter : std::string("ABCDEFG"))
        global.indexOf(keyOf(letter));
    }
    CandidateKinds all;
    all.set();
    CandidateScratch scratch;
    const CandidateEncoding e = codeSmallest(frame, all, global, scratch, CodingEffort::kStandard);
    EXPECT_FALSE(e.sampled);
    expectDecodesToFrame(frame, global, e);
    // The same kind coded whole against the same table comes to the same bytes.
    CandidateKinds alone;
    alone.set(static_cast<size_t>(e.kind));
    const CandidateEncoding whole =
        codeSmallest(frame, alone, global, scratch, CodingEffort::kStandard);
    if (whole.global == e.global)
      EXPECT_EQ(whole.coded, e.coded);
  }
}

// Between full trials -O tries the kinds that won most, less, on a frame covering half the screen
// or more, those that the last such frame with every kind tried found more than 2 % behind the
// smallest. A smaller frame, and a full trial on one, keep to the wins alone.
TEST(CandidateChoice, KindsFarBehindOnALargeTrialWaitForTheNext) {
  auto kindsOf = [](CandidateKinds kinds) {
    std::vector<size_t> list;
    for (size_t k = 0; k < kCandidateKinds; ++k) {
      if (kinds[k])
        list.push_back(k);
    }
    return list;
  };
  ChangedFrame large;
  large.screenPx = 1000;
  large.count = 500;
  large.unchangedCount = 1;
  ChangedFrame small = large;
  small.count = 499;

  // Kind 6 won most, then 2, then 5; on a large full trial 2 came within 2 % of 6, 5 not.
  CandidateHistory history;
  history.wins[6] = 10;
  history.wins[2] = 5;
  history.wins[5] = 3;
  CandidateEncoding trial;
  trial.kind = static_cast<CandidateKind>(6);
  trial.kindCosts.fill(2000);
  trial.kindCosts[6] = 1000;
  trial.kindCosts[2] = 1020;
  trial.kindCosts[5] = 1021;
  const CandidateKinds everyRuleKind = chooseCandidates(8, large, history, CodingEffort::kStandard);
  ASSERT_EQ(everyRuleKind.count(), kRuleKinds);
  noteCandidates(large, everyRuleKind, trial, history);
  EXPECT_EQ(history.wins[6], 11u);

  const std::vector<size_t> winners{2, 5, 6};
  EXPECT_EQ(kindsOf(chooseCandidates(9, large, history, CodingEffort::kStandard)),
            (std::vector<size_t>{2, 6}));
  EXPECT_EQ(kindsOf(chooseCandidates(9, small, history, CodingEffort::kStandard)), winners);
  EXPECT_EQ(chooseCandidates(16, large, history, CodingEffort::kStandard).count(), kRuleKinds);
  EXPECT_EQ(chooseCandidates(9, large, history, CodingEffort::kMax).count(), kCandidateKinds);

  // A full trial on a small frame says nothing about large ones.
  trial.kindCosts.fill(1000);
  noteCandidates(small, everyRuleKind, trial, history);
  EXPECT_EQ(kindsOf(chooseCandidates(17, large, history, CodingEffort::kStandard)),
            (std::vector<size_t>{2, 6}));
  // Before any large full trial, the wins alone.
  CandidateHistory fresh;
  fresh.wins = history.wins;
  EXPECT_EQ(kindsOf(chooseCandidates(9, large, fresh, CodingEffort::kStandard)), winners);

  // What codeSmallest reports: a cost for each kind it tried, the kept kind's the smallest.
  const ChangedFrame frame =
      makeFrame(FrameCase{"mixed", 8, "ABabABabAbAbaBaBABabABabAbAbaBaB", "", {}});
  CandidateKinds tried;
  tried.set(0);
  tried.set(2);
  tried.set(6);
  PaletteTable global;
  CandidateScratch scratch;
  const CandidateEncoding e = codeSmallest(frame, tried, global, scratch, CodingEffort::kStandard);
  for (size_t k = 0; k < kCandidateKinds; ++k)
    EXPECT_EQ(e.kindCosts[k] == SIZE_MAX, !tried[k]) << "kind " << k;
  EXPECT_EQ(e.kindCosts[static_cast<size_t>(e.kind)],
            *std::min_element(e.kindCosts.begin(), e.kindCosts.end()));
}

// A frame whose halves want opposite kinds, half its pixels changed at random in both: at the
// top a checkerboard codes shortest drawn whole (left transparent, its unchanged pixels would
// break it at random); at the bottom noise of 16 colours codes shorter with its unchanged pixels
// transparent. Over the whole frame the kinds come out about even; with the most effort,
// choosing a kind per band beats every one of them by far, and still decodes to the frame.
TEST(CandidateBands, EachBandTakesTheKindThatCodesItShortest) {
  constexpr int kWidth = 128, kHeight = 64;
  std::string pixels;
  uint32_t noise = 777;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      noise = noise * 1103515245u + 12345u;
      const char letter = y < kHeight / 2 ? static_cast<char>('a' + (x + y) % 2)
                                          : static_cast<char>('c' + (noise >> 16) % 16);
      const bool changed = (noise >> 9) % 2 == 0;
      pixels +=
          changed ? static_cast<char>(std::toupper(static_cast<unsigned char>(letter))) : letter;
    }
  }
  const ChangedFrame frame = makeFrame(FrameCase{"halves", kWidth, pixels, "", {}});
  const PaletteTable global;
  CandidateScratch scratch;
  CandidateKinds ruleKinds;
  for (size_t k = 0; k < kRuleKinds; ++k)
    ruleKinds.set(k);
  const CandidateEncoding oneRule =
      codeSmallest(frame, ruleKinds, global, scratch, CodingEffort::kMax);
  CandidateKinds all;
  all.set();
  const CandidateEncoding perBand = codeSmallest(frame, all, global, scratch, CodingEffort::kMax);
  EXPECT_EQ(perBand.kind, CandidateKind::kBestKindPerBand);
  EXPECT_LT(perBand.costBytes, oneRule.costBytes);
  const std::string drawn = expectDecodesToFrame(frame, global, perBand);
  // Drawn whole at the top; at the bottom every unchanged pixel left transparent.
  ASSERT_EQ(drawn.size(), frame.count);
  const auto half = static_cast<ptrdiff_t>(frame.count / 2);
  EXPECT_EQ(std::count(drawn.begin(), drawn.begin() + half, 'T'), 0);
  EXPECT_EQ(std::count(drawn.begin() + half, drawn.end(), 'T'),
            std::count(frame.unchanged.begin() + half, frame.unchanged.end(), 1));
}

INSTANTIATE_TEST_SUITE_P(
    Frames,
    CandidateRoundTrip,
    testing::Values(
        // Long gaps of one colour are drawn, whatever their length; a gap of two colours is not.
        FrameCase{"LongOneColourGap", 23, "AbbbbbbbbbBAAcdcdcdcdcA", "DDDDDDDDDDDDDTTTTTTTTTD", {}},
        // Short gaps followed by other colours: only the gap's own pixels count.
        FrameCase{"ShortGapsBeforeOtherColours",
                  18,
                  "AbbCcdcAbbbbbbbbbA",
                  "DDDDTTTDDDDDDDDDDD",
                  {}},
        // Gaps at the ends, and one running on into the next row.
        FrameCase{"GapsAtTheEndsAndAcrossRows", 5, "aaAbbbbbBcdcCaa", "DDDDDDDDDTTTDDD", {}},
        // Every gap of one colour: nothing is left transparent, so no index is declared.
        FrameCase{"NothingLeftTransparent", 4, "AbbBCccCdddD", "DDDDDDDDDDDD", {}},
        // A frame with transparency of its own keeps it where it changed to transparent.
        FrameCase{"ChangesToTransparent", 7, "__AbcbcB_aaa__", "DDDTTTTDDDDDDD", {}},
        // Colours already in the global table and one that is not.
        FrameCase{"AgainstTheGlobalTable",
                  5,
                  "ABbbbAcdCdcEeeE",
                  "DDDDDDTTDTTDDDD",
                  {'A', 'B', 'C'}},
        // Only unchanged pixels, of two colours.
        FrameCase{"AllUnchanged", 3, "aaabbb", "TTTTTT", {}}),
    [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrum
