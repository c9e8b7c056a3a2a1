// Candidate encodings. The kinds, measured on screen recordings, where each of them wins frames:
//   every pixel drawn in its own colour;
//   unchanged pixels transparent but for gaps of at most 8, 2 or 4 between changed ones;
//   gaps of at most 2 drawn, and the run of a changed pixel's colour carried on into the
//   unchanged pixels after it;
//   every gap of unchanged pixels that has one colour drawn, whatever its length, and those of
//   two or more colours transparent (flat drawings and scrolled screens, where a background
//   run then goes on through the gap in one code instead of breaking into transparency);
//   every unchanged pixel transparent (dithered frames whose changed pixels are scattered:
//   drawing the dither between them breaks the long transparent strings the rest codes to);
//   and, with the most effort, each band of the frame as the kind above that codes it shortest
//   there (a frame often holds both a flat region and a dithered one, which different kinds
//   code best).
// A longest-match coder with a free choice per pixel was tried first and came out 1-3 % larger:
// strings that mix transparency and colour seldom recur, so its dictionary learnt little; tried
// later beside the kinds, it never won a frame of the bench files.
#include "optimize/candidate_encoding.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <utility>

#include "encode/gif_blocks.h"

namespace kestrum {

namespace {

// Up to this many pixels a frame is coded against both tables when the global one would need
// wider codes; larger frames take their own table, whose narrower codes then save more than
// the table costs.
constexpr size_t kTryBothTablesPx = size_t{1} << 18;
// All kinds are tried on every kFullTrialEvery-th frame; in between, the kKindsBetweenTrials
// kinds that won most. (Large frames once had every kind tried too; measured on a sample, the
// kinds that won most lose 0.04 % on the bench files for an eighth of the time.) Every eighth
// frame instead of every fourth took 2-8 % fewer instructions for 0.03 % more bytes on the
// tuning files, and 0.12 % more on the others (docs/performance.md).
constexpr uint64_t kFullTrialEvery = 8;
constexpr size_t kKindsBetweenTrials = 3;
// Of those, on a frame that covers at least half the screen, a kind that came out more than
// 1/kFarBehind larger than the smallest on the last such frame with every kind tried is left out
// until the next. Such a frame shows mostly the same screen as the ones before it, and so do the
// kinds' costs; a small rectangle is a different piece each time (tried on every frame, a typing
// recording's one screen-sized frame, judged by a trial on a few letters, came out 7.8 %
// larger). On the tuning files: 836 bytes more on one (0.04 %), 8-15 % fewer instructions on
// scrolled screens, cartoons and small clips.
constexpr size_t kFarBehind = 50;

bool coversHalfTheScreen(const ChangedFrame& frame) {
  return frame.count * 2 >= frame.screenPx;
}

// With kStandard, frames of at least kSampleFromPx pixels compare their candidates on a sample
// of 1/kSampleShare of their pixels, in kSampleWindows windows: two long windows, not many short
// ones, since on screen recordings the strings a frame's table learns run far, and a sample cut
// into short pieces misjudged which kind codes them best. Below 32,768 pixels the sample
// misjudged dithered clips: 0.4 % more bytes on frames of 6,912 pixels, 0.6 % on frames of
// 19,200 (the tuning files have no frames between 6,912 and 32,768 pixels, so they could not
// tell; see docs/performance.md).
constexpr size_t kSampleFromPx = size_t{1} << 15;
constexpr size_t kSampleShare = 4;
constexpr size_t kSampleWindows = 2;
// kBestKindPerBand chooses a kind for each of kBands bands of a frame (of at least kFewestBandPx
// pixels), measuring each kind on its band coded after the pixels chosen before it, at most a
// band's and kBandContextPx: about what an LZW table has learnt when the band starts (the whole
// coding up to the band measured no better on the bench files). It is tried only where the two
// kinds that code the whole frame shortest come within 1/kCloseKinds of each other.
constexpr size_t kBands = 8;
constexpr size_t kFewestBandPx = 2048;
constexpr size_t kBandContextPx = 4096;
constexpr size_t kCloseKinds = 50;
// With kMax, the kept encoding is also coded with a Clear code at each of kClearPoints pixels
// spread over the whole frame (lzwEncodeClearingWhereShorter). On the bench files 16 points came
// out as short in total as 16 after the table's first fill, and they also reach frames whose
// table never fills (a new table starts again at narrow codes); 32 were a little shorter again
// for half again the time.
constexpr size_t kClearPoints = 16;
// With kMax, the kept encoding is also coded keeping each full table for this many codes before
// a Clear (lzwEncodeClearingAfterFull), and parsed flexibly in the way that won. On frames of
// one character throughout (dithered, noisy) a table that has just filled still codes well,
// while a new one starts again from single pixels; the best wait depends on the frame. On the
// tuning files, sets of three to six powers of two from 256 to 8192 came within 0.05 % of these,
// and one wait alone gave 0.15 % less.
constexpr std::array<size_t, 3> kFullTableCodes{512, 1024, 2048};

struct GapRule {
  size_t longestDrawn;  // gaps of unchanged pixels up to this long are drawn
  bool carryRuns;       // the run of the changed pixel before goes on while its colour does
  bool oneColourDrawn;  // a gap of any length is drawn where all its pixels have one colour
};
constexpr std::array<GapRule, kCandidateKinds> kGapRules{{{0, false, false},
                                                          {8, false, false},
                                                          {2, false, false},
                                                          {4, false, false},
                                                          {2, true, false},
                                                          {0, false, true},
                                                          {0, false, false}}};

// Whether the rule draws the whole gap, as 1 or 0: a gap of at most rule.longestDrawn pixels
// between changed ones (in the order the pixels are coded), or one of one colour where the rule
// draws those. Tested bitwise, not by branches: the gaps of a dithered frame are of random
// lengths.
uint32_t drawsWhole(const GapRule& rule, const UnchangedRun& gap, size_t count) {
  return (static_cast<uint32_t>(gap.first > 0) & static_cast<uint32_t>(gap.end < count) &
          static_cast<uint32_t>(gap.end - gap.first <= rule.longestDrawn)) |
         (static_cast<uint32_t>(rule.oneColourDrawn) & static_cast<uint32_t>(gap.oneColour));
}

// Where a rule's drawing of a run of unchanged pixels ends: the pixels [gap.first, return)
// are drawn in their own colours, the rest of the run left transparent.
size_t drawnUntil(const GapRule& rule, const UnchangedRun& gap, const uint8_t* own, size_t count) {
  const size_t first = gap.first;
  const size_t end = gap.end;
  if (drawsWhole(rule, gap, count) != 0)
    return end;
  size_t until = first;
  if (rule.carryRuns && first > 0) {
    while (until < end && own[until] == own[first - 1])
      ++until;
  }
  return until;
}

// The usual coding of the indices into c.coded and, where its table filled, the coding that
// keeps it (from the last fill, or with kMax every way lzwEncodeShortest tries) where shorter.
// Each candidate is measured with the table kept too: which pixels are left transparent changes
// how the table fills, so the kinds compare rightly only so.
void codeWhole(CandidateEncoding& c, const uint8_t* indices, size_t count, CodingEffort effort) {
  c.coded.clear();
  c.tableFilled = lzwEncode(indices, count, c.minCodeSize, c.coded, &c.fill);
  if (!c.tableFilled)
    return;
  if (effort == CodingEffort::kMax) {
    lzwEncodeShortest(indices, count, c.minCodeSize, c.coded, &c.fill, false);
  } else if (std::vector<uint8_t> kept;
             lzwEncodeKeepingFullTable(indices, count, c.minCodeSize, kept, c.coded.size(), &c.fill,
                                       LzwKeepFrom::kLastFill)) {
    c.coded.swap(kept);
  }
}

// Calls `f(first, end)` for each range of the `count` pixels a candidate needs: the sample's
// windows, each in the middle of its share of the frame, or the whole frame.
template <typename F>
void forEachRange(const TrialSample* sample, size_t count, F&& f) {
  if (sample == nullptr) {
    f(size_t{0}, count);
    return;
  }
  const size_t window = sample->pixels / kSampleWindows;
  const size_t share = count / kSampleWindows;
  for (size_t w = 0; w < kSampleWindows; ++w) {
    const size_t first = w * share + (share - window) / 2;
    f(first, first + window);
  }
}

// Bytes of the usual coding of the sample's windows of the indices, one after the other.
size_t codeSample(TrialSample& sample,
                  const uint8_t* indices,
                  size_t count,
                  int minCodeSize,
                  std::vector<uint8_t>& coded) {
  std::vector<uint8_t>& pixels = sample.buffer;
  pixels.clear();
  forEachRange(&sample, count, [&](size_t first, size_t end) {
    pixels.insert(pixels.end(), indices + first, indices + end);
  });
  coded.clear();
  lzwEncode(pixels.data(), pixels.size(), minCodeSize, coded);
  return coded.size();
}

// A frame's pixels as an encoding draws them: `own`, indices below `values`, each taken through
// `renumber` into the encoding's table (nullptr: they are its indices already), with the runs
// in `clear` (in order) left transparent.
struct DrawnPixels {
  const uint8_t* own = nullptr;
  size_t values = 0;
  const std::array<uint8_t, kMaxPaletteEntries>* renumber = nullptr;
  const std::vector<PixelRun>* clear = nullptr;
};

// The pixels of `drawn` through `map` (nullptr: as they are), the clear runs as `clearValue`,
// written into `buffer` within the ranges a candidate needs; returns them.
const uint8_t* writeIndices(const DrawnPixels& drawn,
                            const uint8_t* map,
                            uint8_t clearValue,
                            const TrialSample* sample,
                            size_t count,
                            std::vector<uint8_t>& buffer) {
  const bool anyClear = drawn.clear != nullptr && !drawn.clear->empty();
  if (map == nullptr && !anyClear)
    return drawn.own;
  buffer.resize(count);
  // Through plain pointers: a byte store may alias anything, so through the vectors every pixel
  // would load them again.
  uint8_t* const to = buffer.data();
  const uint8_t* const from = drawn.own;
  forEachRange(sample, count, [&](size_t first, size_t end) {
    if (map == nullptr) {
      std::copy(from + first, from + end, to + first);
    } else {
      for (size_t i = first; i < end; ++i)
        to[i] = map[from[i]];
    }
    if (!anyClear)
      return;
    const std::vector<PixelRun>& runs = *drawn.clear;
    auto run = std::lower_bound(runs.begin(), runs.end(), first,
                                [](const PixelRun& r, size_t at) { return r.end <= at; });
    for (; run != runs.end() && run->first < end; ++run) {
      std::fill(to + std::max<size_t>(run->first, first), to + std::min<size_t>(run->end, end),
                clearValue);
    }
  });
  return to;
}

// Codes `pixels` into `colours` (the frame's own, or those it draws), with transparency at
// `transparentLocal`, against the global table and, where that could pay, against a table of
// these colours; keeps the smaller in `best` when it beats it.
void codeAgainstTables(CandidateKind kind,
                       CodingEffort effort,
                       const PaletteTable& global,
                       const std::vector<uint32_t>& colours,
                       const DrawnPixels& pixels,
                       size_t count,
                       int transparentLocal,
                       CandidateScratch& scratch,
                       CandidateEncoding& best) {
  TrialSample* const sample = scratch.sample.pixels != 0 ? &scratch.sample : nullptr;
  const int localBits = std::max(2, colorTableBits(colours.size()));
  // Where each colour would sit in the global table.
  const size_t globalCount = static_cast<size_t>(global.count());
  std::array<uint8_t, kMaxPaletteEntries> toGlobal{};
  std::vector<uint32_t> newKeys;
  size_t highestGlobal = 0;
  // Transparency needs no colour of its own in the global table: any entry the frame does not
  // draw will do, and the lowest such entry widens no code.
  const bool clearFromUnused = transparentLocal >= 0 && !global.contains(kTransparentKey);
  ColourSet drawn;
  for (size_t i = 0; i < colours.size(); ++i) {
    if (clearFromUnused && static_cast<int>(i) == transparentLocal)
      continue;
    size_t index = 0;
    if (const int found = global.find(colours[i]); found >= 0) {
      index = static_cast<size_t>(found);
    } else {
      index = globalCount + newKeys.size();
      newKeys.push_back(colours[i]);
    }
    if (index >= kMaxPaletteEntries)
      break;
    toGlobal[i] = static_cast<uint8_t>(index);
    drawn.set(index);
    highestGlobal = std::max(highestGlobal, index);
  }
  if (clearFromUnused) {
    size_t unused = 0;
    while (unused < globalCount && drawn[unused])
      ++unused;
    if (unused == globalCount) {
      unused = globalCount + newKeys.size();
      newKeys.push_back(kTransparentKey);
    }
    if (unused < kMaxPaletteEntries) {
      toGlobal[static_cast<size_t>(transparentLocal)] = static_cast<uint8_t>(unused);
      highestGlobal = std::max(highestGlobal, unused);
    }
  }
  const bool globalFits = globalCount + newKeys.size() <= kMaxPaletteEntries;
  const int globalBits = std::max(2, colorTableBits(highestGlobal + 1));

  auto consider = [&](bool useGlobal) {
    CandidateEncoding c;
    c.kind = kind;
    c.global = useGlobal;
    const uint8_t* indices = nullptr;
    if (useGlobal) {
      // The frame's indices straight to the global table's, in one pass.
      std::array<uint8_t, kMaxPaletteEntries> ownToGlobal;
      for (size_t v = 0; v < pixels.values; ++v)
        ownToGlobal[v] = toGlobal[pixels.renumber != nullptr ? (*pixels.renumber)[v] : v];
      const uint8_t clearGlobal =
          transparentLocal >= 0 ? toGlobal[static_cast<size_t>(transparentLocal)] : 0;
      indices =
          writeIndices(pixels, ownToGlobal.data(), clearGlobal, sample, count, scratch.mapped);
      c.keys = newKeys;
      for (size_t i = 0; i < colours.size(); ++i)
        c.globalUsed.set(toGlobal[i]);
      c.minCodeSize = globalBits;
      c.transparentIndex =
          transparentLocal < 0 ? -1 : toGlobal[static_cast<size_t>(transparentLocal)];
    } else {
      indices = writeIndices(pixels, pixels.renumber != nullptr ? pixels.renumber->data() : nullptr,
                             static_cast<uint8_t>(std::max(transparentLocal, 0)), sample, count,
                             scratch.filled);
      c.keys = colours;
      c.minCodeSize = localBits;
      c.transparentIndex = transparentLocal;
    }
    if (sample != nullptr) {
      // Measured on the sample, scaled to the frame; the one kept is coded whole afterwards.
      c.sampled = true;
      const size_t sampled = codeSample(*sample, indices, count, c.minCodeSize, c.coded);
      c.costBytes = sampled * count / sample->pixels;
    } else {
      codeWhole(c, indices, count, effort);
      c.costBytes = c.coded.size();
    }
    // A table of its own, or what the global table grows by, counts against this encoding.
    c.costBytes += useGlobal ? tableBytes(globalCount + newKeys.size()) - tableBytes(globalCount)
                             : tableBytes(colours.size());
    const size_t cost = c.costBytes;
    size_t& kindBytes = scratch.kindBytes[static_cast<size_t>(kind)];
    kindBytes = std::min(kindBytes, cost);
    if (best.coded.empty() || c.costBytes < best.costBytes) {
      // Kept for the other codings, tried on the encoding kept.
      if (!c.sampled)
        c.indices.assign(indices, indices + count);
      best = std::move(c);
    }
    return cost;
  };

  if (scratch.onlyTable != TableChoice::kEither) {
    consider(scratch.onlyTable == TableChoice::kGlobal);
    return;
  }
  const bool tryLocal = !globalFits || localBits < globalBits;
  size_t globalCost = 0;
  if (globalFits && !(tryLocal && count > kTryBothTablesPx))
    globalCost = consider(true);
  // Narrower codes save about their share of the code bits; a table of its own is tried only
  // where that could pay for the table.
  if (tryLocal && (globalCost == 0 || tableBytes(colours.size()) * static_cast<size_t>(globalBits) <
                                          globalCost * static_cast<size_t>(globalBits - localBits)))
    consider(false);
}

// 1 for each of a frame's colours an encoding draws.
using ColourMarks = std::array<uint8_t, kMaxPaletteEntries>;

// The table of an encoding that draws the frame's colours marked in `drawn`, and leaves pixels
// transparent where `anyClear`: those colours in the frame's order, then transparency where it
// is not one of them.
struct DrawnTable {
  std::vector<uint32_t> colours;
  std::array<uint8_t, kMaxPaletteEntries> renumber{};  // a frame's index to the table's
  bool everyColourKept = false;                        // renumber is then the identity
  int clearIndex = -1;
};

// False where all 256 colours are drawn and a pixel is to be left transparent: no index is
// left for transparency.
bool tableOfDrawn(const ChangedFrame& frame, ColourMarks drawn, bool anyClear, DrawnTable& table) {
  const int transparentLocal = frame.transparentIndex;
  if (transparentLocal >= 0)
    drawn[static_cast<size_t>(transparentLocal)] = 1;
  table.colours.reserve(frame.colours.size() + 1);
  for (size_t k = 0; k < frame.colours.size(); ++k) {
    if (drawn[k]) {
      table.renumber[k] = static_cast<uint8_t>(table.colours.size());
      table.colours.push_back(frame.colours[k]);
    }
  }
  table.everyColourKept = table.colours.size() == frame.colours.size();
  table.clearIndex =
      transparentLocal >= 0 ? table.renumber[static_cast<size_t>(transparentLocal)] : -1;
  if (table.clearIndex < 0 && anyClear) {
    if (table.colours.size() == kMaxPaletteEntries)
      return false;
    table.clearIndex = static_cast<int>(table.colours.size());
    table.colours.push_back(kTransparentKey);
  }
  return true;
}

// The frame with its unchanged pixels left transparent, except where a gap of at most
// rule.longestDrawn unchanged pixels lies between changed ones (in the order the pixels are
// coded). The table holds only the colours drawn.
void codeWithGaps(CandidateKind kind,
                  CodingEffort effort,
                  const GapRule& rule,
                  const PaletteTable& global,
                  const ChangedFrame& frame,
                  CandidateScratch& scratch,
                  CandidateEncoding& best) {
  const uint8_t* const own = frame.pixels.data();
  const size_t count = frame.count;
  // The colours drawn (changed pixels and the gaps drawn), and the runs left transparent:
  // written at each gap and counted only where one is left (no branch a gap).
  ColourMarks drawn = frame.changedColours;
  std::vector<PixelRun>& clear = scratch.clearRuns;
  clear.resize(scratch.gaps.size());
  size_t clearCount = 0;
  if (frame.unchangedColoursAmongChanged && !rule.carryRuns) {
    // The colours need no marking, and a gap is drawn whole or left whole: no branch on which.
    for (const UnchangedRun& gap : scratch.gaps) {
      const uint32_t whole = drawsWhole(rule, gap, count);
      clear[clearCount] = {gap.first + ((gap.end - gap.first) & (0u - whole)), gap.end};
      clearCount += 1 - whole;
    }
  } else {
    for (const UnchangedRun& gap : scratch.gaps) {
      const size_t until = drawnUntil(rule, gap, own, count);
      if (until < gap.end || gap.oneColour) {
        // What is drawn of it carries one colour on.
        if (until > gap.first)
          drawn[own[gap.first]] = 1;
      } else {
        for (size_t i = gap.first; i < until; ++i)
          drawn[own[i]] = 1;
      }
      clear[clearCount] = {static_cast<uint32_t>(until), gap.end};
      clearCount += until < gap.end ? 1 : 0;
    }
  }
  clear.resize(clearCount);
  DrawnTable table;
  if (!tableOfDrawn(frame, drawn, !clear.empty(), table))
    return;
  const DrawnPixels pixels{own, frame.colours.size(),
                           table.everyColourKept ? nullptr : &table.renumber, &clear};
  codeAgainstTables(kind, effort, global, table.colours, pixels, count, table.clearIndex, scratch,
                    best);
}

// Each band of the frame drawn as the rule kind that codes it shortest there, measured on the
// band coded after the pixels chosen just before it (at most a band's and kBandContextPx); the
// choices then coded whole against the tables as every kind is. Nothing where the frame is a single
// band (the rule kinds cover that).
void codeBestKindPerBand(CodingEffort effort,
                         const PaletteTable& global,
                         const ChangedFrame& frame,
                         CandidateScratch& scratch,
                         CandidateEncoding& best) {
  const size_t count = frame.count;
  const size_t colourCount = frame.colours.size();
  const size_t bandPx = std::max(kFewestBandPx, count / kBands);
  if (bandPx >= count || (frame.transparentIndex < 0 && colourCount == kMaxPaletteEntries))
    return;
  // Where one kind codes the frame clearly shortest, a mix of it with the others did not beat it
  // on the bench files: tried only where the two shortest come within 1/kCloseKinds.
  std::array<size_t, kRuleKinds> shortest{};
  std::copy_n(scratch.kindBytes.begin(), kRuleKinds, shortest.begin());
  std::partial_sort(shortest.begin(), shortest.begin() + 2, shortest.end());
  if (shortest[1] == SIZE_MAX || shortest[1] - shortest[0] > shortest[0] / kCloseKinds)
    return;
  // Until the colours drawn are known, a pixel left transparent takes the index of the frame's
  // transparency, or the one past its colours.
  const auto clear = static_cast<uint8_t>(
      frame.transparentIndex >= 0 ? static_cast<size_t>(frame.transparentIndex) : colourCount);
  const int codeSize = std::max(2, colorTableBits(colourCount + 1));
  const uint8_t* const own = frame.pixels.data();
  const std::vector<UnchangedRun>& gaps = scratch.gaps;
  std::vector<uint8_t>& chosen = scratch.filled;
  std::vector<uint8_t>& trial = scratch.band;
  chosen.resize(count);
  auto gapsFrom = gaps.begin();  // the first run of unchanged pixels that ends in the band or after
  for (size_t first = 0; first < count; first += bandPx) {
    const size_t end = std::min(count, first + bandPx);
    const size_t context = std::min({first, bandPx, kBandContextPx});
    while (gapsFrom != gaps.end() && gapsFrom->end <= first)
      ++gapsFrom;
    size_t fewestBytes = SIZE_MAX;
    for (size_t k = 0; k < kRuleKinds; ++k) {
      trial.assign(chosen.begin() + static_cast<ptrdiff_t>(first - context),
                   chosen.begin() + static_cast<ptrdiff_t>(first));
      trial.insert(trial.end(), own + first, own + end);
      if (static_cast<CandidateKind>(k) != CandidateKind::kEveryPixelDrawn) {
        for (auto gap = gapsFrom; gap != gaps.end() && gap->first < end; ++gap) {
          const size_t from = std::max(drawnUntil(kGapRules[k], *gap, own, count), first);
          const size_t until = std::min(size_t{gap->end}, end);
          if (from < until)
            std::fill(trial.begin() + static_cast<ptrdiff_t>(context + from - first),
                      trial.begin() + static_cast<ptrdiff_t>(context + until - first), clear);
        }
      }
      scratch.bandCoded.clear();
      lzwEncode(trial.data(), trial.size(), codeSize, scratch.bandCoded);
      if (scratch.bandCoded.size() < fewestBytes) {
        fewestBytes = scratch.bandCoded.size();
        std::copy(trial.begin() + static_cast<ptrdiff_t>(context), trial.end(),
                  chosen.begin() + static_cast<ptrdiff_t>(first));
      }
    }
  }
  ColourMarks drawn{};
  for (size_t i = 0; i < count; ++i)
    drawn[chosen[i]] = 1;
  const bool anyClear = frame.transparentIndex < 0 && drawn[clear] != 0;
  DrawnTable table;
  if (!tableOfDrawn(frame, drawn, anyClear, table))
    return;
  std::array<uint8_t, kMaxPaletteEntries> toTable = table.renumber;
  if (anyClear)
    toTable[clear] = static_cast<uint8_t>(table.clearIndex);
  for (size_t i = 0; i < count; ++i)
    chosen[i] = toTable[chosen[i]];
  codeAgainstTables(CandidateKind::kBestKindPerBand, effort, global, table.colours,
                    DrawnPixels{chosen.data(), table.colours.size()}, count, table.clearIndex,
                    scratch, best);
}

void codeKind(const ChangedFrame& frame,
              CandidateKind kind,
              CodingEffort effort,
              const PaletteTable& global,
              CandidateScratch& scratch,
              CandidateEncoding& best) {
  auto code = [&](CandidateEncoding& into) {
    if (kind == CandidateKind::kEveryPixelDrawn) {
      codeAgainstTables(kind, effort, global, frame.colours,
                        DrawnPixels{frame.pixels.data(), frame.colours.size()}, frame.count,
                        frame.transparentIndex, scratch, into);
    } else if (kind == CandidateKind::kBestKindPerBand) {
      codeBestKindPerBand(effort, global, frame, scratch, into);
    } else {
      codeWithGaps(kind, effort, kGapRules[static_cast<size_t>(kind)], global, frame, scratch,
                   into);
    }
  };
  if (!frame.needsClearIndex || frame.transparentIndex >= 0) {
    code(best);
    return;
  }
  // All 256 colours are in the rectangle, some only on unchanged pixels (see change_finder):
  // only an encoding that leaves those transparent has an index to declare, and only such an
  // encoding counts.
  CandidateEncoding mine;
  code(mine);
  if (mine.transparentIndex >= 0 && (best.coded.empty() || mine.costBytes < best.costBytes))
    best = std::move(mine);
}

}  // namespace

size_t tableBytes(size_t count) {
  return count == 0 ? 0 : 3 * (size_t{1} << colorTableBits(count));
}

namespace {

// With kMax, `coded` (the usual coding of the indices, whose fill points are `fill`) replaced by
// the shortest of every coding tried on the kind kept.
void codeShortestWithMostEffort(const std::vector<uint8_t>& indices,
                                int minCodeSize,
                                const LzwFillPoint& fill,
                                std::vector<uint8_t>& coded) {
  lzwEncodeShortest(indices.data(), indices.size(), minCodeSize, coded, &fill, true);
  lzwEncodeClearingWhereShorter(indices.data(), indices.size(), minCodeSize, &fill, kClearPoints,
                                coded);
  if (fill.state == nullptr)
    return;  // the table never filled
  std::vector<uint8_t> other;
  size_t keptCodes = kLzwClearAtFill;
  for (size_t codes : kFullTableCodes) {
    other.clear();
    if (lzwEncodeClearingAfterFull(indices.data(), indices.size(), minCodeSize, codes, other,
                                   coded.size(), &fill)) {
      coded.swap(other);
      keptCodes = codes;
    }
  }
  // Parsed flexibly in the way that won, where it was one of these (as lzwEncodeShortest does).
  if (keptCodes != kLzwClearAtFill && coded.size() * 8 >= indices.size()) {
    other.clear();
    lzwEncodeFlexible(indices.data(), indices.size(), minCodeSize, other, keptCodes);
    if (other.size() < coded.size())
      coded.swap(other);
  }
}

}  // namespace

void finishCoding(CandidateEncoding& encoding, CodingEffort effort) {
  if (effort == CodingEffort::kMax) {
    codeShortestWithMostEffort(encoding.indices, encoding.minCodeSize, encoding.fill,
                               encoding.coded);
  } else if (std::vector<uint8_t> kept;
             encoding.tableFilled &&
             lzwEncodeKeepingFullTable(encoding.indices.data(), encoding.indices.size(),
                                       encoding.minCodeSize, kept, encoding.coded.size(),
                                       &encoding.fill)) {
    // From the first fill: the last was measured when the kind was chosen.
    encoding.coded.swap(kept);
  }
}

void lzwEncodeSmallest(const std::vector<uint8_t>& indices,
                       int minCodeSize,
                       std::vector<uint8_t>& out,
                       CodingEffort effort) {
  out.clear();
  LzwFillPoint fill;
  lzwEncode(indices.data(), indices.size(), minCodeSize, out, &fill);
  if (effort == CodingEffort::kMax)
    codeShortestWithMostEffort(indices, minCodeSize, fill, out);
  else
    lzwEncodeShortest(indices.data(), indices.size(), minCodeSize, out, &fill, false);
}

void noteCandidates(const ChangedFrame& frame,
                    CandidateKinds tried,
                    const CandidateEncoding& best,
                    CandidateHistory& history) {
  ++history.wins[static_cast<size_t>(best.kind)];
  if (tried.count() >= kRuleKinds && coversHalfTheScreen(frame))
    history.lastFullTrial = best.kindCosts;
}

CandidateKinds chooseCandidates(uint64_t frameNumber,
                                const ChangedFrame& frame,
                                const CandidateHistory& before,
                                CodingEffort effort) {
  const CandidateWins& winsBefore = before.wins;
  CandidateKinds kinds;
  if (effort == CodingEffort::kMax) {
    kinds.set();
  } else if (frameNumber % kFullTrialEvery == 0) {
    for (size_t k = 0; k < kRuleKinds; ++k)
      kinds.set(k);
  } else {
    // The rule kinds that won most (of equal counts, the first).
    std::array<size_t, kRuleKinds> ranked{};
    std::iota(ranked.begin(), ranked.end(), size_t{0});
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&](size_t a, size_t b) { return winsBefore[a] > winsBefore[b]; });
    const CandidateCosts& costs = before.lastFullTrial;
    const size_t fewest = *std::min_element(costs.begin(), costs.begin() + kRuleKinds);
    for (size_t k = 0; k < kKindsBetweenTrials; ++k) {
      const size_t cost = costs[ranked[k]];
      if (k == 0 || !coversHalfTheScreen(frame) || fewest == SIZE_MAX ||
          (cost != SIZE_MAX && cost - fewest <= fewest / kFarBehind))
        kinds.set(ranked[k]);
    }
  }
  if (frame.unchangedCount == 0) {
    kinds.reset();
    kinds.set(0);
  }
  return kinds;
}

// The frame's runs of unchanged pixels, into `gaps`.
void findUnchangedRuns(const ChangedFrame& frame, std::vector<UnchangedRun>& gaps) {
  gaps.clear();
  const uint8_t* const unchanged = frame.unchanged.data();
  const size_t count = frame.count;
  // The next pixel from `k` whose mark is `mark`, or count. Most runs of a dithered frame are a
  // pixel or two, where a memchr call costs more than the run: the marks (0 or 1) are read a
  // word at a time first, flipped where the mark sought is 0, so that it is the first byte that
  // is not 0; memchr for the rest of a long run.
  auto next = [&](size_t k, int mark) {
    if constexpr (std::endian::native == std::endian::little) {
      const uint64_t flip = mark == 0 ? 0x0101010101010101 : 0;
      for (const size_t wordsEnd = std::min(count, k + 32); k + 8 <= wordsEnd; k += 8) {
        uint64_t word;
        std::memcpy(&word, unchanged + k, sizeof word);
        if ((word ^ flip) != 0)
          return k + static_cast<size_t>(std::countr_zero(word ^ flip)) / 8;
      }
    }
    const void* at = k < count ? std::memchr(unchanged + k, mark, count - k) : nullptr;
    return at == nullptr ? count : static_cast<size_t>(static_cast<const uint8_t*>(at) - unchanged);
  };
  const uint8_t* const own = frame.pixels.data();
  // Whether the pixels [k, end) have one colour: the first eight compared as one word (most
  // gaps of a dithered frame are a pixel or two, where a loop's count mispredicted), the rest in
  // pieces without a branch a pixel, so that they vectorise; most gaps of several colours show
  // it in their first piece.
  auto oneColour = [&](size_t k, size_t end) {
    uint64_t differs = 0;
    size_t from = k + 1;
    if (std::endian::native == std::endian::little && k + 8 <= count) {
      uint64_t word;
      std::memcpy(&word, own + k, sizeof word);
      const size_t length = end - k;
      const uint64_t inGap = length >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * length)) - 1;
      differs = (word ^ (own[k] * uint64_t{0x0101010101010101})) & inGap;
      from = k + 8;
    }
    for (size_t piece = from; piece < end && differs == 0; piece += 32) {
      const size_t pieceEnd = std::min(piece + 32, end);
      for (size_t i = piece; i < pieceEnd; ++i)
        differs |= static_cast<uint8_t>(own[i] ^ own[k]);
    }
    return differs == 0;
  };
  for (size_t k = next(0, 1); k < count;) {
    const size_t end = next(k, 0);
    gaps.push_back({static_cast<uint32_t>(k), static_cast<uint32_t>(end), oneColour(k, end)});
    k = next(end, 1);
  }
}

namespace {

// The smallest of `kinds` (whole, or on the sample where scratch.sample has one).
CandidateEncoding codeCandidates(const ChangedFrame& frame,
                                 CandidateKinds kinds,
                                 const PaletteTable& global,
                                 CandidateScratch& scratch,
                                 CodingEffort effort) {
  CandidateEncoding best;
  for (size_t k = 0; k < kCandidateKinds; ++k) {
    if (kinds[k])
      codeKind(frame, static_cast<CandidateKind>(k), effort, global, scratch, best);
  }
  if (best.coded.empty()) {
    if (frame.needsClearIndex && frame.transparentIndex < 0) {
      // No kind tried left an index to declare transparent; leaving every unchanged pixel
      // transparent does, as the changed ones draw fewer than 256 colours.
      codeWithGaps(CandidateKind::kNoGapsDrawn, effort, GapRule{0, false, false}, global, frame,
                   scratch, best);
    } else {
      // Every kind that leaves pixels transparent draws all 256 colours, leaving no index for
      // transparency: every pixel drawn.
      codeKind(frame, CandidateKind::kEveryPixelDrawn, effort, global, scratch, best);
    }
  }
  return best;
}

}  // namespace

CandidateEncoding codeSmallest(const ChangedFrame& frame,
                               CandidateKinds kinds,
                               const PaletteTable& global,
                               CandidateScratch& scratch,
                               CodingEffort effort) {
  findUnchangedRuns(frame, scratch.gaps);
  scratch.kindBytes = kNoKindTried;
  scratch.sample.pixels =
      effort == CodingEffort::kStandard && frame.count >= kSampleFromPx && kinds.count() > 1
          ? frame.count / kSampleShare / kSampleWindows * kSampleWindows
          : 0;
  CandidateEncoding best = codeCandidates(frame, kinds, global, scratch, effort);
  const CandidateCosts kindCosts = scratch.kindBytes;
  if (best.sampled) {
    // The kind and table chosen on the sample, coded whole. Whether a kind can be coded at all
    // does not depend on the sample, so this gives an encoding; were it ever not to, every
    // candidate is coded whole: a sample's coding must never reach the file.
    scratch.sample.pixels = 0;
    scratch.onlyTable = best.global ? TableChoice::kGlobal : TableChoice::kLocal;
    CandidateEncoding whole;
    codeKind(frame, best.kind, effort, global, scratch, whole);
    scratch.onlyTable = TableChoice::kEither;
    best = whole.coded.empty() ? codeCandidates(frame, kinds, global, scratch, effort)
                               : std::move(whole);
  }
  best.kindCosts = kindCosts;
  return best;
}

}  // namespace kestrum
