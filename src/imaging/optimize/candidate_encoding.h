// The optimiser's second stage: choosing and coding the candidate encodings of a frame. Inside
// its rectangle a frame is coded several ways and the smallest kept: every pixel in its own
// colour, and unchanged pixels left transparent except in short gaps between changed ones,
// which are drawn in their own colours (a short break in a run of colours costs more codes
// than it saves), or except in gaps of one colour. An encoding that leaves pixels transparent names
// only the colours it draws, so its codes may be narrower. Each is tried against the global colour
// table as the frame sees it and, where that could pay, against a table of the frame's own.
//
// Coding reads nothing but the frame, the table it is given and its own scratch: it may run
// on any thread.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/palette_table.h"
#include "encode/lzw_encoder.h"
#include "optimize/change_finder.h"

namespace kestrum {

// What each kind leaves transparent (see candidate_encoding.cpp).
enum class CandidateKind : uint8_t {
  kEveryPixelDrawn,
  kGapsOf8Drawn,
  kGapsOf2Drawn,
  kGapsOf4Drawn,
  kGapsOf2DrawnRunsCarried,
  kOneColourGapsDrawn,
  kNoGapsDrawn,
  // Each band of the frame (an eighth of it) as the kind above that codes it shortest there.
  // Tried with kMax only.
  kBestKindPerBand,
};
inline constexpr size_t kCandidateKinds = 8;
// The kinds that apply one rule to the whole frame: all but kBestKindPerBand.
inline constexpr size_t kRuleKinds = 7;
using CandidateKinds = std::bitset<kCandidateKinds>;
// How often each kind has been the smallest so far.
using CandidateWins = std::array<uint32_t, kCandidateKinds>;
// Each kind's cost in bytes on one frame, as the choice measured it (on the sample where it had
// one); SIZE_MAX: not tried.
using CandidateCosts = std::array<size_t, kCandidateKinds>;
inline constexpr CandidateCosts kNoKindTried = [] {
  CandidateCosts none{};
  none.fill(SIZE_MAX);
  return none;
}();
// What the kinds did on the frames before: how often each won, and their costs on the last frame
// covering half the screen or more that tried them all (see chooseCandidates).
struct CandidateHistory {
  CandidateWins wins{};
  CandidateCosts lastFullTrial = kNoKindTried;
};

// How hard the optimiser works for each byte (-O, --optimize=max).
enum class CodingEffort : uint8_t {
  // Some kinds on most frames (chooseCandidates); each compared at its usual LZW coding, or
  // keeping its table from its last fill where that is shorter (the tail only, cheap); the
  // kind kept is then also coded keeping its table from the first fill.
  kStandard,
  // Every kind on every frame (kBestKindPerBand too), each at its shortest LZW coding, and the
  // one kept also coded with flexible parsing and with a Clear code at points spread over it.
  kMax,
};

using ColourSet = std::bitset<kMaxPaletteEntries>;

// One way of coding a frame, as it would go into the file.
struct CandidateEncoding {
  CandidateKind kind = CandidateKind::kEveryPixelDrawn;
  bool global = false;         // indices into the global table, else into `keys`
  ColourSet globalUsed;        // the global entries the frame may use
  std::vector<uint32_t> keys;  // the local table, or the keys this frame adds to the global one
  int minCodeSize = 2;
  int transparentIndex = -1;
  std::vector<uint8_t> coded;  // data sub-blocks and their terminator
  size_t costBytes = 0;        // coded, and its table or what it adds to the global one
  CandidateCosts kindCosts = kNoKindTried;  // of every kind tried on the frame
  bool sampled = false;  // coded and costBytes are of a sample of the pixels (TrialSample)
  // The indices coded (of the smallest encoding), for the flexible coding tried on it, and
  // where the LZW table filled up (and was started again).
  bool tableFilled = false;
  std::vector<uint8_t> indices;
  LzwFillPoint fill;
};

// A run of unchanged pixels, in the order the pixels are coded: [first, end).
struct UnchangedRun {
  uint32_t first = 0;
  uint32_t end = 0;
  bool oneColour = false;  // all its pixels of one colour
};

// Pixels [first, end), in the order the pixels are coded.
struct PixelRun {
  uint32_t first = 0;
  uint32_t end = 0;
};

// With kStandard, the kinds are compared on a sample of a large frame's pixels (windows spread
// evenly over it, coded one after the other), and only the one kept is coded whole.
struct TrialSample {
  size_t pixels = 0;            // 0: every candidate coded whole
  std::vector<uint8_t> buffer;  // the windows' pixels of the candidate being measured
};

// Which tables a candidate is tried against: the one chosen on the sample, once it is coded whole.
enum class TableChoice : uint8_t { kEither, kGlobal, kLocal };

// A coding thread's buffers, reused from frame to frame.
struct CandidateScratch {
  std::vector<uint8_t> filled;      // the pixels as a candidate draws them, in its own table
  std::vector<uint8_t> mapped;      // the same as global indices
  std::vector<UnchangedRun> gaps;   // the frame's runs of unchanged pixels
  std::vector<PixelRun> clearRuns;  // those a candidate leaves transparent, or parts of them
  std::vector<uint8_t> band;        // a band as one kind draws it, after the bands before
  std::vector<uint8_t> bandCoded;   // its coding
  // Each kind's cost on this frame as coded so far (the smaller of its tables).
  CandidateCosts kindBytes = kNoKindTried;
  TrialSample sample;
  TableChoice onlyTable = TableChoice::kEither;
};

// The kinds to try on frame `frameNumber`: the rule kinds on every eighth frame; in between, the
// three that won most (`before.wins`), since neighbouring frames tend to be won by the same
// kinds, less, on a frame covering half the screen or more, those of them that the last such
// frame's full trial found far behind. With kMax, every kind on every frame. Where no pixel is
// unchanged, every pixel drawn alone (the others are the same there).
CandidateKinds chooseCandidates(uint64_t frameNumber,
                                const ChangedFrame& frame,
                                const CandidateHistory& before,
                                CodingEffort effort);
// Adds a frame's choice (`best`, of the kinds `tried`) to the history chooseCandidates reads.
void noteCandidates(const ChangedFrame& frame,
                    CandidateKinds tried,
                    const CandidateEncoding& best,
                    CandidateHistory& history);

// Codes the frame each of `kinds` against `global`, and returns the smallest (of equal sizes,
// the first kind, and the global table before the frame's own). Where no kind can be coded
// (each that leaves pixels transparent draws all 256 colours), every pixel drawn.
CandidateEncoding codeSmallest(const ChangedFrame& frame,
                               CandidateKinds kinds,
                               const PaletteTable& global,
                               CandidateScratch& scratch,
                               CodingEffort effort);

// The kept encoding's data, coded again the ways `effort` tries only on the kind kept (see
// CodingEffort), where that is shorter.
void finishCoding(CandidateEncoding& encoding, CodingEffort effort);

// The shortest of the usual LZW coding and the ones that keep its full table (and with kMax
// every coding finishCoding tries on the kind kept), into `out`.
void lzwEncodeSmallest(const std::vector<uint8_t>& indices,
                       int minCodeSize,
                       std::vector<uint8_t>& out,
                       CodingEffort effort);

// Bytes of a colour table of `count` entries as written (0 for none).
size_t tableBytes(size_t count);

}  // namespace kestrum
