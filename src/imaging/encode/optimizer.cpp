// GifOptimizer. Pixels are held as colour keys (common/palette_table.h): every transparent pixel
// is key 0, so comparing keys compares what a viewer shows.
//
// Each frame is read once as it comes: its keys are stored, and the same pass finds the
// rectangle that changed since the frame before, the pixels that turn transparent, and keeps
// the count of each colour up to date from the changed pixels alone, so that a frame of more
// than 256 colours is noticed without counting the whole screen again.
//
// A frame is coded once the frame after it is known, because that one decides its disposal:
// a pixel that goes from opaque to transparent can only be cleared by "restore to background"
// (disposal 2) of the frame before, which clears that frame's whole rectangle. So when the next
// frame has such pixels, this frame's rectangle is widened to cover them and gets disposal 2;
// the next frame then starts from this frame with that rectangle cleared. Either way, wherever
// a frame is transparent, the canvas under it already is, so a transparent index never leaves
// an old colour showing.
//
// Inside its rectangle a frame is coded several ways and the smallest kept: every pixel in its
// own colour, and unchanged pixels left transparent except in short gaps between changed ones,
// which are drawn in their own colours (a short break in a run of colours costs more codes than
// it saves); see codeWay. A way that leaves pixels transparent names only the colours it
// draws, so its codes may be narrower. Frames are coded on two threads where a second can be
// had (see Line).
//
// Tables: the global table collects colours in the order frames first bring them, until it
// holds 256; a frame whose colours are all there (or still fit) uses it, else a table of its
// own. In the global table, a frame's transparent index is the lowest entry the frame does not
// draw, so transparency takes no entry of its own. Where the global table would need wider
// codes than a table of the frame's own colours, both are tried (on frames small enough). The
// LZW code size is the smallest the indices allow.
#include "encode/optimizer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>
#include <utility>

#include "common/exception.h"
#include "common/palette_table.h"
#include "encode/atomic_file.h"
#include "encode/lzw_encoder.h"
#include "encode/optimized_writer.h"
#include "encode/spill_file.h"
#include "gif/lzw_decoder.h"

namespace kestrum {

namespace {

constexpr uint32_t kNoKey = 1;  // the key of no pixel (opaque keys carry kOpaqueKeyBit)
constexpr int kMaxSidePx = 65535;
// Up to this many pixels a frame is coded against both tables when the global one would need
// wider codes; larger frames take their own table, whose narrower codes then save more than
// the table costs.
constexpr size_t kTryBothTablesPx = size_t{1} << 18;
// All ways of coding are tried on every kFullTrialEvery-th frame and on frames of at least
// kFullTrialPx pixels; in between, kWaysBetweenTrials of the ways that leave pixels transparent.
constexpr size_t kFullTrialEvery = 4;
constexpr size_t kFullTrialPx = size_t{1} << 16;
constexpr size_t kWaysBetweenTrials = 2;

struct Rect {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;  // exclusive
  int y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  size_t area() const { return static_cast<size_t>(x1 - x0) * static_cast<size_t>(y1 - y0); }
  void include(const Rect& r) {
    if (r.empty())
      return;
    if (empty()) {
      *this = r;
      return;
    }
    x0 = std::min(x0, r.x0);
    y0 = std::min(y0, r.y0);
    x1 = std::max(x1, r.x1);
    y1 = std::max(y1, r.y1);
  }
  void includeRow(int y, int first, int last) { include(Rect{first, y, last + 1, y + 1}); }
};

// How many pixels of a frame have each colour. Holds the colours of a frame of at most 256 and
// what one frame's changes bring on top; past kMaxTracked colours the frame cannot fit 256 any
// more (at most 256 can drop out).
class ColourCount {
 public:
  static constexpr size_t kMaxTracked = 2 * kMaxPaletteEntries;

  ColourCount() { m_keys.fill(kNoKey); }

  // False once more than kMaxTracked colours have been seen.
  bool add(uint32_t key, size_t n) {
    uint32_t slot = slotOf(key);
    while (m_keys[slot] != key && m_keys[slot] != kNoKey)
      slot = (slot + 1) & (kSlots - 1);
    if (m_keys[slot] == kNoKey) {
      if (m_tracked == kMaxTracked)
        return false;
      m_keys[slot] = key;
      m_counts[slot] = 0;
      ++m_tracked;
    }
    if (m_counts[slot] == 0)
      ++m_present;
    m_counts[slot] += n;
    return true;
  }

  // The key is present at least n times.
  void remove(uint32_t key, size_t n) {
    uint32_t slot = slotOf(key);
    while (m_keys[slot] != key)
      slot = (slot + 1) & (kSlots - 1);
    m_counts[slot] -= n;
    if (m_counts[slot] == 0)
      --m_present;
  }

  size_t present() const { return m_present; }

  // The colours present, without the ones that dropped out.
  ColourCount compacted() const {
    ColourCount c;
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
      if (m_keys[slot] != kNoKey && m_counts[slot] != 0)
        c.add(m_keys[slot], m_counts[slot]);
    }
    return c;
  }

 private:
  static constexpr uint32_t kBits = 11;
  static constexpr uint32_t kSlots = 1u << kBits;
  static uint32_t slotOf(uint32_t key) { return (key * 2654435761u) >> (32 - kBits); }

  std::array<uint32_t, kSlots> m_keys;
  std::array<size_t, kSlots> m_counts{};
  size_t m_tracked = 0;
  size_t m_present = 0;
};

// A frame's LZW data. Where the table fills up, it is also coded keeping the full table to
// the end instead of starting a new one, and the shorter kept: which wins depends on whether
// the strings learnt so far still match what follows; with `flexible`, flexible parsing is
// tried too (lzwEncodeShortest). While ways of coding a frame are compared, only the usual
// coding is made; the others are tried on the way kept.
void lzwEncodeSmallest(const uint8_t* indices,
                       size_t count,
                       int minCodeSize,
                       std::vector<uint8_t>& out,
                       bool flexible) {
  out.clear();
  LzwFillPoint fill;
  lzwEncode(indices, count, minCodeSize, out, &fill);
  lzwEncodeShortest(indices, count, minCodeSize, out, &fill, flexible);
}

// Bytes of a colour table of `count` entries as written (0 for none).
size_t tableBytes(size_t count) {
  return count == 0 ? 0 : 3 * (size_t{1} << colorTableBits(count));
}

using ColourSet = std::bitset<kMaxPaletteEntries>;

struct Coding {
  bool global = false;
  ColourSet globalUsed;        // the global entries the frame may use
  std::vector<uint32_t> keys;  // the local table, or the keys this frame adds to the global one
  int minCodeSize = 2;
  int transparentIndex = -1;
  std::vector<uint8_t> coded;
  size_t costBytes = 0;
  int way = 0;                   // which way of coding made it (see codeWay)
  bool tableFilled = false;      // the LZW table filled up (and was started again)
  std::vector<uint8_t> indices;  // where the table filled up or flexible: the indices coded
  LzwFillPoint fill;             // and where
};

}  // namespace

struct GifOptimizer::Impl {
  bool flexibleParsing = false;  // see setFlexibleParsing
  int widthPx = 0;
  int heightPx = 0;
  size_t pixels = 0;
  // base: the canvas the pending frame is drawn on; pending: the frame not yet coded; next: the
  // frame being taken in.
  std::vector<uint32_t> base;
  std::vector<uint32_t> pending;
  std::vector<uint32_t> next;
  Rect baseCleared;     // where base differs from the frame before pending (cleared by disposal)
  Rect pendingChanged;  // where pending differs from the frame before it
  Rect nextChanged;     // where next differs from pending
  Rect nextClears;      // where pending is opaque and next transparent
  ColourCount pendingColours;
  ColourCount stagedColours;
  uint16_t pendingDelayCs = 0;
  size_t added = 0;
  bool finished = false;

  PaletteTable global;
  std::vector<Rgb> globalTable;
  std::vector<OptimizedFrame> frames;  // without their tables and data, which are spilled
  // Where each frame's local table (3 bytes a colour) and data lie.
  struct Spilled {
    uint64_t offset = 0;
    size_t codedBytes = 0;
    uint16_t tableColours = 0;
    bool recoded = false;  // in recodedSpill, coded again for the global table's new order
  };
  std::vector<Spilled> spilled;
  SpillFile spill;
  SpillFile recodedSpill;
  std::vector<uint8_t> spillBuffer;
  std::vector<ColourSet> globalUsed;  // per frame; empty for a frame with its own table
  std::array<uint64_t, kMaxPaletteEntries> globalPixels{};  // pixels coded with each entry

  // How often each way of coding has won. Every few frames (and on large ones) all ways are
  // tried; in between, every pixel drawn and the two ways that won most: neighbouring frames
  // tend to be won by the same ways, and this halves the coding.
  static constexpr size_t kWays = 5;
  std::array<uint32_t, kWays> wins{};
  // The wins after each of the last two frames recorded (frame n's in winsAfter[n % 2]). A
  // frame's ways are chosen from the wins of the frame two before it, which is recorded by the
  // time the frame is handed over: the frame just before may then still be coded meanwhile.
  std::array<std::array<uint32_t, kWays>, 2> winsAfter{};
  HelperThreads helperThreads;

  // A frame between finding what it draws and being written: the pixels of its rectangle as
  // indices into its own colours, and what the ways of coding need.
  struct FrameJob {
    Rect rect;
    int disposal = 0;
    uint16_t delayCs = 0;
    // The frame must declare a transparent index (see emitPending); transparentLocal is then
    // set, with no pixel of it where the rectangle has none, unless every one of the 256
    // colours is drawn (see codeWay).
    bool needsClearIndex = false;
    // Not empty: the frame draws all 256 colours, so none is left to declare transparent. It
    // keeps its pixels (disposal 1) and an image of its own clears this rectangle after it.
    Rect clearAfter;
    size_t count = 0;
    std::vector<uint8_t> own;
    std::vector<uint32_t> keys;  // its colours
    int transparentLocal = -1;   // -1: no pixel is transparent
    size_t freeCount = 0;        // pixels that may also be left transparent (unchanged ones)
    std::vector<std::pair<size_t, size_t>> gaps;             // runs of them: first, end
    std::array<uint8_t, kMaxPaletteEntries> drawnChanged{};  // 1: the colour of a changed pixel
    size_t changedColours = 0;                               // of them
    // The ways to try, chosen when it is handed over; taken one at a time by whichever
    // thread is free, each keeping the smallest it coded.
    uint64_t index = 0;  // in the file
    std::array<uint8_t, kWays> ways{};
    size_t wayCount = 0;
    size_t waysTaken = 0;
    size_t waysDone = 0;
    std::array<Coding, 2> best;  // of the calling thread and of the helper
    // The oldest version of the global table a way was coded against: when the frame before
    // adds colours to it after that, the frame's ways are coded again.
    uint64_t oldestGlobal = 0;
  };
  // Frame n waits in jobs[n % 2]: one is coded while the calling thread finds the next.
  std::array<FrameJob, 2> jobs;
  std::vector<uint8_t> free;  // of the frame being found: 1 where a pixel may be left transparent
  struct Scratch {
    std::vector<uint8_t> filled;  // the pixels with the unchanged ones chosen
    std::vector<uint8_t> mapped;  // the pixels as global indices
  };
  std::array<Scratch, 2> threadScratch;  // of the calling thread and of the helper

  // Frames are coded on the calling thread and a helper thread when one is lent: while the
  // helper codes, the calling thread composes the next frame, finds what changed and hands it
  // over (in the other job); once done with that, it takes ways of the frames handed over too.
  // Ways are taken from the older of the two frames first, then from the newer, so that a
  // thread need not wait for the other to finish the older frame's last way. Frames are
  // recorded in order, by the thread that finds the older one's ways all coded. Nothing a way
  // codes depends on the threads: the ways are chosen from the frames two before, and a way
  // coded against a global table that has since grown is coded again; so the file is the same
  // whichever thread codes what. Without a helper, the calling thread codes every frame.
  struct Line {
    std::mutex mutex;
    std::condition_variable helperWake;  // a frame handed over, or quit
    std::condition_variable progress;    // a way coded, a frame recorded, the helper went back
    uint64_t made = 0;                   // frames handed over to be coded
    uint64_t recorded = 0;               // frames coded and recorded, in order
    bool recording = false;              // a thread records frame `recorded`
    bool lent = false;                   // the helper holds a thread
    bool quit = false;
    std::exception_ptr error;
    // The global table as the ways see it: a copy made whenever a frame recorded adds colours.
    std::shared_ptr<const PaletteTable> global = std::make_shared<const PaletteTable>();
    uint64_t globalVersion = 0;
  } line;
  std::thread helper;

  ~Impl();
  void helperLoop();
  // With the line's lock held.
  void lendHelper();
  // Takes one way of a frame handed over and codes it, then records the frames whose ways are
  // all coded, in order; false when there is nothing to take. Unlocks while it works.
  bool workOnce(std::unique_lock<std::mutex>& lock, size_t thread);
  // Works, or waits for the helper, until at most `inFlight` frames are handed over and not
  // recorded. Throws what coding threw.
  void waitUntilInFlight(uint64_t inFlight);

  bool stage(const Rgba* frame);
  void finish();
  void loadFrame(size_t f, OptimizedFrame& out);
  void writeFile(const WriteBytes& write);
  void reorderGlobalTable();
  void emitPending(bool hasNext);
  void findFrame(const Rect& rect,
                 int disposal,
                 bool needsClearIndex,
                 uint16_t delayCs,
                 FrameJob& job);
  void chooseWays(FrameJob& job);
  // Returns whether the frame added colours to the global table.
  bool recordFrame(FrameJob& job, Scratch& scratch);
  void tryTable(int way,
                const PaletteTable& globalSeen,
                const std::vector<uint32_t>& keys,
                const uint8_t* local,
                size_t count,
                int transparentLocal,
                std::vector<uint8_t>& mapped,
                Coding& best);
  void tryFilled(int way,
                 const PaletteTable& globalSeen,
                 const FrameJob& job,
                 size_t longestGapDrawn,
                 bool extendRuns,
                 Scratch& scratch,
                 Coding& best);
  void codeWay(const FrameJob& job,
               size_t way,
               const PaletteTable& globalSeen,
               Scratch& scratch,
               Coding& best);
};

namespace {

// The colour keys of n pixels (colourKey), in a loop the compiler can vectorise: a pixel read
// as one little-endian word is r | g << 8 | b << 16 | a << 24.
void keysOf(const Rgba* in, size_t n, uint32_t* out) {
  static_assert(sizeof(Rgba) == 4);
  if constexpr (std::endian::native == std::endian::little) {
    for (size_t x = 0; x < n; ++x) {
      uint32_t word;
      std::memcpy(&word, in + x, sizeof word);
      out[x] = (word >> 24) == 0 ? kTransparentKey : (word & 0xFFFFFFu) | kOpaqueKeyBit;
    }
  } else {
    for (size_t x = 0; x < n; ++x)
      out[x] = colourKey(in[x]);
  }
}

}  // namespace

bool GifOptimizer::Impl::stage(const Rgba* frame) {
  stagedColours = pendingColours.compacted();
  nextChanged = Rect{};
  nextClears = Rect{};
  const size_t w = static_cast<size_t>(widthPx);
  for (int y = 0; y < heightPx; ++y) {
    const uint32_t* old = pending.data() + static_cast<size_t>(y) * w;
    uint32_t* keys = next.data() + static_cast<size_t>(y) * w;
    keysOf(frame + static_cast<size_t>(y) * w, w, keys);
    int first = -1, last = -1, firstClear = -1, lastClear = -1;
    for (size_t x = 0;; ++x) {
      while (x < w && keys[x] == old[x])
        ++x;
      if (x == w)
        break;
      // A run of equal changes is counted at once.
      const uint32_t key = keys[x];
      size_t end = x + 1;
      while (end < w && old[end] == old[x] && keys[end] == key)
        ++end;
      const size_t run = end - x;
      if (first < 0)
        first = static_cast<int>(x);
      last = static_cast<int>(end - 1);
      if (key == kTransparentKey) {
        if (firstClear < 0)
          firstClear = static_cast<int>(x);
        lastClear = static_cast<int>(end - 1);
      }
      if (!stagedColours.add(key, run))
        return false;
      stagedColours.remove(old[x], run);
      x = end - 1;
    }
    if (first >= 0)
      nextChanged.includeRow(y, first, last);
    if (firstClear >= 0)
      nextClears.includeRow(y, firstClear, lastClear);
  }
  return stagedColours.present() <= kMaxPaletteEntries;
}

void GifOptimizer::Impl::tryTable(int way,
                                  const PaletteTable& globalSeen,
                                  const std::vector<uint32_t>& keys,
                                  const uint8_t* local,
                                  size_t count,
                                  int transparentLocal,
                                  std::vector<uint8_t>& mapped,
                                  Coding& best) {
  const int localBits = std::max(2, colorTableBits(keys.size()));

  // Where each of the frame's colours would sit in the global table.
  const size_t globalCount = static_cast<size_t>(globalSeen.count());
  std::array<uint8_t, kMaxPaletteEntries> toGlobal{};
  std::vector<uint32_t> newKeys;
  size_t highestGlobal = 0;
  // Transparency needs no colour of its own in the global table: any entry the frame does not
  // draw will do, and the lowest such entry widens no code.
  const bool clearFromUnused = transparentLocal >= 0 && !globalSeen.contains(kTransparentKey);
  ColourSet drawn;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (clearFromUnused && static_cast<int>(i) == transparentLocal)
      continue;
    size_t index = 0;
    if (const int found = globalSeen.find(keys[i]); found >= 0) {
      index = static_cast<size_t>(found);
    } else {
      index = globalCount + newKeys.size();
      newKeys.push_back(keys[i]);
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
    Coding c;
    c.way = way;
    c.global = useGlobal;
    const uint8_t* indices = local;
    if (useGlobal) {
      mapped.resize(count);
      // Through plain pointers: a byte store may alias anything, so through the vectors every
      // pixel would load them again.
      uint8_t* const to = mapped.data();
      const uint8_t* const map = toGlobal.data();
      const uint8_t* const from = local;
      const size_t n = count;
      for (size_t i = 0; i < n; ++i)
        to[i] = map[from[i]];
      indices = to;
      c.keys = newKeys;
      for (size_t i = 0; i < keys.size(); ++i)
        c.globalUsed.set(toGlobal[i]);
      c.minCodeSize = globalBits;
      c.transparentIndex =
          transparentLocal < 0 ? -1 : toGlobal[static_cast<size_t>(transparentLocal)];
    } else {
      c.keys = keys;
      c.minCodeSize = localBits;
      c.transparentIndex = transparentLocal;
    }
    c.tableFilled = lzwEncode(indices, count, c.minCodeSize, c.coded, &c.fill);
    // A table of its own, or what the global table grows by, counts against this way.
    c.costBytes = c.coded.size() +
                  (useGlobal ? tableBytes(globalCount + newKeys.size()) - tableBytes(globalCount)
                             : tableBytes(keys.size()));
    const size_t cost = c.costBytes;
    if (best.coded.empty() || c.costBytes < best.costBytes) {
      // Kept for the coding with the full table kept, tried on the way kept.
      if (c.tableFilled || flexibleParsing)
        c.indices.assign(indices, indices + count);
      best = std::move(c);
    }
    return cost;
  };

  const bool tryLocal = !globalFits || localBits < globalBits;
  size_t globalCost = 0;
  if (globalFits && !(tryLocal && count > kTryBothTablesPx))
    globalCost = consider(true);
  // Narrower codes save about their share of the code bits; a table of its own is tried only
  // where that could pay for the table.
  if (tryLocal && (globalCost == 0 || tableBytes(keys.size()) * static_cast<size_t>(globalBits) <
                                          globalCost * static_cast<size_t>(globalBits - localBits)))
    consider(false);
}

// The frame with its unchanged pixels left transparent, except where a gap of at most
// longestGapDrawn unchanged pixels lies between changed ones (in the order the pixels are
// coded): a gap that short costs less drawn in its own colours than as a break in their run.
// The table holds only the colours drawn, so it may need narrower codes than the frame's.
void GifOptimizer::Impl::tryFilled(int way,
                                   const PaletteTable& globalSeen,
                                   const FrameJob& job,
                                   size_t longestGapDrawn,
                                   bool extendRuns,
                                   Scratch& scratch,
                                   Coding& best) {
  const std::vector<uint32_t>& keys = job.keys;
  const std::vector<uint8_t>& own = job.own;
  const size_t count = job.count;
  const int transparentLocal = job.transparentLocal;
  std::vector<uint8_t>& filled = scratch.filled;
  // Calls `clear(first, end)` for each run of unchanged pixels left transparent, in order, and
  // `draw(first, end)` for those drawn in their own colours.
  auto forEachGap = [&](auto&& clear, auto&& draw) {
    for (const auto& [i, end] : job.gaps) {
      if (i > 0 && end < count && end - i <= longestGapDrawn) {
        draw(i, end);
      } else {
        size_t from = i;
        if (extendRuns && i > 0) {
          // The run of the changed pixel before goes on while the colour does.
          while (from < end && own[from] == own[i - 1])
            ++from;
          if (from > i)
            draw(i, from);
        }
        if (from < end)
          clear(from, end);
      }
    }
  };
  // The colours drawn: changed pixels and the short gaps.
  std::array<uint8_t, kMaxPaletteEntries> drawn = job.drawnChanged;
  std::array<uint8_t, kMaxPaletteEntries> renumber{};
  bool anyClear = false;
  forEachGap([&](size_t, size_t) { anyClear = true; },
             [&](size_t first, size_t end) {
               for (size_t i = first; i < end; ++i)
                 drawn[own[i]] = 1;
             });
  if (transparentLocal >= 0)
    drawn[static_cast<size_t>(transparentLocal)] = 1;
  // Those colours in the frame's order, then transparency where it is not one of them.
  std::vector<uint32_t> used;
  used.reserve(keys.size() + 1);
  for (size_t k = 0; k < keys.size(); ++k) {
    if (drawn[k]) {
      renumber[k] = static_cast<uint8_t>(used.size());
      used.push_back(keys[k]);
    }
  }
  const bool keptAll = used.size() == keys.size();
  int clearIndex = transparentLocal >= 0 ? renumber[static_cast<size_t>(transparentLocal)] : -1;
  if (clearIndex < 0 && anyClear) {
    if (used.size() == kMaxPaletteEntries)
      return;  // all 256 colours drawn: no index is left for transparency
    clearIndex = static_cast<int>(used.size());
    used.push_back(kTransparentKey);
  }
  filled.resize(count);
  // Where every colour is drawn, the indices stay as they are.
  if (keptAll) {
    std::copy(own.begin(), own.begin() + static_cast<std::ptrdiff_t>(count), filled.begin());
  } else {
    const uint8_t* const from = own.data();
    uint8_t* const to = filled.data();
    for (size_t i = 0; i < count; ++i)
      to[i] = renumber[from[i]];
  }
  forEachGap(
      [&](size_t first, size_t end) {
        std::fill(filled.begin() + static_cast<std::ptrdiff_t>(first),
                  filled.begin() + static_cast<std::ptrdiff_t>(end),
                  static_cast<uint8_t>(clearIndex));
      },
      [](size_t, size_t) {});
  tryTable(way, globalSeen, used, filled.data(), count, clearIndex, scratch.mapped, best);
}

// The ways a frame is coded: every pixel in its own colour (way 0); gaps of up to 8, 2 and 4
// unchanged pixels drawn (ways 1 to 3); gaps of up to 2 drawn with runs carried on (way 4).
// Measured on recordings, each of them wins frames. Of equal sizes the lowest-numbered way is
// kept, so that the choice does not depend on how the ways are shared between threads.
void GifOptimizer::Impl::codeWay(const FrameJob& job,
                                 size_t way,
                                 const PaletteTable& globalSeen,
                                 Scratch& scratch,
                                 Coding& best) {
  struct Gaps {
    size_t longestDrawn;
    bool extendRuns;
  };
  static constexpr std::array<Gaps, kWays> kGaps{
      {{0, false}, {8, false}, {2, false}, {4, false}, {2, true}}};
  auto code = [&](Coding& into) {
    if (way == 0) {
      tryTable(0, globalSeen, job.keys, job.own.data(), job.count, job.transparentLocal,
               scratch.mapped, into);
    } else {
      tryFilled(static_cast<int>(way), globalSeen, job, kGaps[way].longestDrawn,
                kGaps[way].extendRuns, scratch, into);
    }
  };
  if (!job.needsClearIndex || job.transparentLocal >= 0) {
    code(best);
    return;
  }
  // All 256 colours are in the rectangle, some only on unchanged pixels (see emitPending): only
  // a way that leaves those transparent has an index to declare, and only such a way counts.
  Coding mine;
  code(mine);
  if (mine.transparentIndex >= 0 && (best.coded.empty() || mine.costBytes < best.costBytes))
    best = std::move(mine);
}

// Which ways a frame is tried, from how the frames before it went (up to the one two before).
void GifOptimizer::Impl::chooseWays(FrameJob& job) {
  const std::array<uint32_t, kWays>& winsBefore = winsAfter[job.index % 2];
  std::bitset<kWays> ways;
  ways.set();
  if (job.index % kFullTrialEvery != 0 && job.count < kFullTrialPx) {
    // Every pixel drawn, and the ways that won most (of equal counts, the first).
    std::array<size_t, kWays - 1> ranked{};
    std::iota(ranked.begin(), ranked.end(), size_t{1});
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&](size_t a, size_t b) { return winsBefore[a] > winsBefore[b]; });
    ways.reset();
    ways.set(0);
    for (size_t k = 0; k < kWaysBetweenTrials; ++k)
      ways.set(ranked[k]);
  }
  if (job.freeCount == 0) {
    ways.reset();
    ways.set(0);
  } else if (2 * job.freeCount >= job.count) {
    // Where most pixels are unchanged, leaving them transparent wins by far (every pixel drawn
    // came out more than a fifth larger on such frames of recordings): it is not tried.
    ways.reset(0);
  }
  job.wayCount = 0;
  for (size_t way = 0; way < kWays; ++way) {
    if (ways[way])
      job.ways[job.wayCount++] = static_cast<uint8_t>(way);
  }
  job.waysTaken = 0;
  job.waysDone = 0;
  job.best = {};
  job.oldestGlobal = UINT64_MAX;
}

GifOptimizer::Impl::~Impl() {
  if (!helper.joinable())
    return;
  {
    std::lock_guard<std::mutex> lock(line.mutex);
    line.quit = true;
  }
  line.helperWake.notify_one();
  helper.join();
}

void GifOptimizer::Impl::lendHelper() {
  if (!helperThreads.take || !helperThreads.take())
    return;
  if (!helper.joinable()) {
    try {
      helper = std::thread([this] { helperLoop(); });
    } catch (...) {
      // No thread: the calling thread codes alone, to the same bytes.
      helperThreads.giveBack();
      return;
    }
  }
  line.lent = true;
  line.helperWake.notify_one();
}

void GifOptimizer::Impl::helperLoop() {
  std::unique_lock<std::mutex> lock(line.mutex);
  for (;;) {
    line.helperWake.wait(lock, [&] { return line.quit || line.lent; });
    if (line.lent) {
      while (workOnce(lock, 1)) {
      }
      // Nothing left to take for now: the thread goes back until a frame opens.
      line.lent = false;
      helperThreads.giveBack();
      line.progress.notify_all();
    }
    if (line.quit)
      return;
  }
}

bool GifOptimizer::Impl::workOnce(std::unique_lock<std::mutex>& lock, size_t thread) {
  if (line.quit || line.error)
    return false;
  // The older frame first.
  FrameJob* job = nullptr;
  for (uint64_t n = line.recorded; n < line.made && job == nullptr; ++n) {
    if (jobs[n % 2].waysTaken < jobs[n % 2].wayCount)
      job = &jobs[n % 2];
  }
  if (job == nullptr)
    return false;
  const size_t way = job->ways[job->waysTaken++];
  const std::shared_ptr<const PaletteTable> globalSeen = line.global;
  job->oldestGlobal = std::min(job->oldestGlobal, line.globalVersion);
  lock.unlock();
  std::exception_ptr error;
  try {
    codeWay(*job, way, *globalSeen, threadScratch[thread], job->best[thread]);
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  ++job->waysDone;
  // The frames whose ways are all coded are recorded, in order, by one thread at a time.
  while (!error && !line.recording && line.recorded < line.made) {
    FrameJob& oldest = jobs[line.recorded % 2];
    if (oldest.waysDone < oldest.wayCount)
      break;
    line.recording = true;
    lock.unlock();
    bool globalGrew = false;
    std::shared_ptr<const PaletteTable> grown;
    try {
      globalGrew = recordFrame(oldest, threadScratch[thread]);
      if (globalGrew)
        grown = std::make_shared<const PaletteTable>(global);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    line.recording = false;
    if (!error) {
      winsAfter[line.recorded % 2] = wins;
      if (globalGrew) {
        line.global = std::move(grown);
        ++line.globalVersion;
      }
      ++line.recorded;
    }
  }
  if (error && !line.error)
    line.error = error;
  line.progress.notify_all();
  return !error;
}

void GifOptimizer::Impl::waitUntilInFlight(uint64_t inFlight) {
  std::unique_lock<std::mutex> lock(line.mutex);
  while (!line.error && line.made - line.recorded > inFlight) {
    // The frame being coded has ways left: this thread takes them. Otherwise the helper is
    // coding its last ones.
    if (!workOnce(lock, 0) && !line.error)
      line.progress.wait(lock);
  }
  if (line.error)
    std::rethrow_exception(line.error);
}

// Finds what the frame draws in its rectangle: its pixels as indices into its own colours,
// those left unchanged, and the colours of the changed ones.
void GifOptimizer::Impl::findFrame(const Rect& rect,
                                   int disposal,
                                   bool needsClearIndex,
                                   uint16_t delayCs,
                                   FrameJob& job) {
  job.rect = rect;
  job.disposal = disposal;
  job.needsClearIndex = needsClearIndex;
  job.clearAfter = Rect{};
  job.delayCs = delayCs;
  const size_t w = static_cast<size_t>(widthPx);
  const size_t count = rect.area();
  job.count = count;
  job.own.resize(count);
  free.resize(count);
  // Through plain pointers: a byte store may alias anything, so through the vectors every
  // pixel would load them again.
  uint8_t* const ownAt = job.own.data();
  uint8_t* const freeAt = free.data();
  PaletteTable local;
  uint32_t lastKey = kNoKey;
  uint8_t lastIndex = 0;
  size_t freeCount = 0;
  const size_t rowPx = static_cast<size_t>(rect.x1 - rect.x0);
  for (int y = rect.y0; y < rect.y1; ++y) {
    const size_t at = static_cast<size_t>(y) * w + static_cast<size_t>(rect.x0);
    const uint32_t* const b = base.data() + at;
    const uint32_t* const p = pending.data() + at;
    const size_t i = static_cast<size_t>(y - rect.y0) * rowPx;
    uint8_t* const ownRow = ownAt + i;
    uint8_t* const freeRow = freeAt + i;
    // Apart from the colours, so that the compiler can vectorise it.
    for (size_t x = 0; x < rowPx; ++x) {
      const uint8_t unchanged = p[x] == b[x] && p[x] != kTransparentKey;
      freeRow[x] = unchanged;
      freeCount += unchanged;
    }
    for (size_t x = 0; x < rowPx; ++x) {
      const uint32_t key = p[x];
      if (key != lastKey) {
        lastKey = key;
        // Frames hold at most 256 colours, so this always finds room.
        lastIndex = static_cast<uint8_t>(local.indexOf(key));
      }
      ownRow[x] = lastIndex;
    }
  }
  job.freeCount = freeCount;
  // The runs of unchanged pixels and the colours of the changed ones, for the ways of coding
  // that leave pixels transparent.
  job.gaps.clear();
  job.drawnChanged.fill(0);
  for (size_t k = 0; k < count;) {
    if (!freeAt[k]) {
      job.drawnChanged[ownAt[k]] = 1;
      ++k;
      continue;
    }
    const size_t start = k;
    while (k < count && freeAt[k])
      ++k;
    job.gaps.emplace_back(start, k);
  }
  job.changedColours =
      static_cast<size_t>(std::count(job.drawnChanged.begin(), job.drawnChanged.end(), uint8_t{1}));
  // A transparent index that no pixel uses, where one must be declared and an entry is left.
  if (needsClearIndex && local.count() < static_cast<int>(kMaxPaletteEntries))
    local.indexOf(kTransparentKey);
  job.keys.resize(static_cast<size_t>(local.count()));
  for (size_t k = 0; k < job.keys.size(); ++k)
    job.keys[k] = local.keyAt(static_cast<int>(k));
  job.transparentLocal = local.contains(kTransparentKey) ? local.indexOf(kTransparentKey) : -1;
}

// Keeps the smallest of the frame's codings and puts the frame in the file.
bool GifOptimizer::Impl::recordFrame(FrameJob& job, Scratch& scratch) {
  const size_t count = job.count;
  const std::vector<uint32_t>& keys = job.keys;
  if (job.oldestGlobal != line.globalVersion) {
    // Coded, at least in part, while the frame before was recorded and added colours to the
    // global table: the ways are coded again against the table as it is now.
    job.best = {};
    for (size_t k = 0; k < job.wayCount; ++k)
      codeWay(job, job.ways[k], global, scratch, job.best[0]);
  }
  Coding best;
  // Of equal sizes the first way, as if coded one after the other.
  for (Coding& c : job.best) {
    if (!c.coded.empty() && (best.coded.empty() || c.costBytes < best.costBytes ||
                             (c.costBytes == best.costBytes && c.way < best.way)))
      best = std::move(c);
  }
  job.best = {};
  if (best.coded.empty()) {
    if (job.needsClearIndex && job.transparentLocal < 0) {
      // No way tried left an index to declare transparent; leaving every unchanged pixel
      // transparent does, as the changed ones draw fewer than 256 colours (see emitPending).
      tryFilled(1, global, job, 0, false, scratch, best);
    } else {
      // Every way that leaves pixels transparent draws all 256 colours, leaving no index for
      // transparency: every pixel drawn.
      codeWay(job, 0, global, scratch, best);
    }
  }
  ++wins[static_cast<size_t>(best.way)];

  if (best.tableFilled || flexibleParsing)
    lzwEncodeShortest(best.indices.data(), count, best.minCodeSize, best.coded, &best.fill,
                      flexibleParsing);

  OptimizedFrame frame;
  frame.left = job.rect.x0;
  frame.top = job.rect.y0;
  frame.widthPx = job.rect.x1 - job.rect.x0;
  frame.heightPx = job.rect.y1 - job.rect.y0;
  frame.disposal = job.disposal;
  frame.delayCs = job.delayCs;
  OptimizedFrame clearing;
  if (!job.clearAfter.empty()) {
    // The image that clears after the frame shows the frame again: the frame's delay is
    // shared between them. Viewers show a delay under 2 as 10, so both keep at least 2 where
    // the delay allows; otherwise the image that clears has none.
    clearing.left = job.clearAfter.x0;
    clearing.top = job.clearAfter.y0;
    clearing.widthPx = job.clearAfter.x1 - job.clearAfter.x0;
    clearing.heightPx = job.clearAfter.y1 - job.clearAfter.y0;
    clearing.disposal = 2;
    clearing.clearsOnly = true;
    clearing.delayCs = job.delayCs >= 4 ? 2 : 0;
    frame.delayCs = static_cast<uint16_t>(job.delayCs - clearing.delayCs);
    // Every pixel transparent, in a table of one colour.
    clearing.transparentIndex = 0;
    clearing.localTable.assign(1, Rgb{});
    clearing.minCodeSize = 2;
    scratch.filled.assign(job.clearAfter.area(), 0);
    lzwEncodeSmallest(scratch.filled.data(), scratch.filled.size(), clearing.minCodeSize,
                      clearing.coded, flexibleParsing);
  }
  frame.transparentIndex = best.transparentIndex;
  frame.minCodeSize = best.minCodeSize;
  frame.coded = std::move(best.coded);
  if (best.global) {
    for (uint32_t key : best.keys) {
      global.indexOf(key);
      globalTable.push_back(colourOfKey(key));
    }
  } else {
    frame.localTable.reserve(best.keys.size());
    for (uint32_t key : best.keys)
      frame.localTable.push_back(colourOfKey(key));
  }
  if (best.global) {
    // Pixels of each colour, counted from the frame's own indices (a pixel left to the coder's
    // choice counts as its colour).
    std::array<uint64_t, kMaxPaletteEntries> perLocal{};
    for (size_t k = 0; k < count; ++k)
      ++perLocal[job.own[k]];
    for (size_t k = 0; k < keys.size(); ++k) {
      // Colours the frame does not draw after all are not in the table.
      const int index = global.find(keys[k]);
      if (index < 0)
        continue;
      globalPixels[static_cast<size_t>(index)] += perLocal[k];
    }
  }
  // The frame's table and data go to the spill file; only where they lie stays here.
  auto keep = [&](OptimizedFrame& f, const ColourSet& used) {
    Spilled place;
    place.tableColours = static_cast<uint16_t>(f.localTable.size());
    place.codedBytes = f.coded.size();
    spillBuffer.clear();
    for (const Rgb& c : f.localTable)
      spillBuffer.insert(spillBuffer.end(), {c.r, c.g, c.b});
    spillBuffer.insert(spillBuffer.end(), f.coded.begin(), f.coded.end());
    place.offset = spill.append(spillBuffer.data(), spillBuffer.size());
    f.localColours = place.tableColours;
    f.localTable = std::vector<Rgb>();
    f.coded = std::vector<uint8_t>();
    frames.push_back(std::move(f));
    spilled.push_back(place);
    globalUsed.push_back(used);
  };
  keep(frame, best.global ? best.globalUsed : ColourSet());
  if (!job.clearAfter.empty())
    keep(clearing, ColourSet());
  return best.global && !best.keys.empty();
}

// A frame as written: its table and data read back from where they were spilled.
void GifOptimizer::Impl::loadFrame(size_t f, OptimizedFrame& out) {
  out = frames[f];
  const Spilled& place = spilled[f];
  const SpillFile& file = place.recoded ? recodedSpill : spill;
  const size_t tableBytes = 3 * size_t{place.tableColours};
  spillBuffer.resize(tableBytes + place.codedBytes);
  file.read(place.offset, spillBuffer.data(), spillBuffer.size());
  out.localTable.resize(place.tableColours);
  for (size_t c = 0; c < place.tableColours; ++c)
    out.localTable[c] = Rgb{spillBuffer[3 * c], spillBuffer[3 * c + 1], spillBuffer[3 * c + 2]};
  out.coded.assign(spillBuffer.begin() + static_cast<std::ptrdiff_t>(tableBytes),
                   spillBuffer.end());
}

void GifOptimizer::Impl::writeFile(const WriteBytes& write) {
  writeOptimizedHead(widthPx, heightPx, globalTable, write);
  OptimizedFrame frame;
  for (size_t f = 0; f < frames.size(); ++f) {
    loadFrame(f, frame);
    writeOptimizedFrame(frame, write);
  }
  writeOptimizedTrailer(write);
}

// Colours enter the global table in the order frames bring them, so a frame that uses only a
// few common colours may still need wide codes. Once every frame is known, the table is put in
// order of how many frames use each colour; where that lets frames use narrower codes, they are
// coded again with the new indices (each frame's pixels are read back from its own data), and
// the new order is kept when the file gets smaller.
void GifOptimizer::Impl::reorderGlobalTable() {
  const size_t n = globalTable.size();
  if (n <= 4)
    return;
  // Several orders (by the frames that use a colour, by its pixels, packing frames under each
  // code width); the one that narrows the codes of most pixels is tried.
  std::vector<size_t> uses(n, 0);
  for (const ColourSet& used : globalUsed)
    for (size_t c = 0; c < n; ++c)
      uses[c] += used[c];
  auto newBitsFor = [&](const std::array<uint8_t, kMaxPaletteEntries>& newIndex) {
    std::vector<int> bits(frames.size(), 0);
    for (size_t f = 0; f < frames.size(); ++f) {
      if (frames[f].localColours != 0)
        continue;
      size_t highest = 0;
      for (size_t c = 0; c < n; ++c) {
        if (globalUsed[f][c])
          highest = std::max<size_t>(highest, newIndex[c]);
      }
      bits[f] = std::max(2, colorTableBits(highest + 1));
    }
    return bits;
  };
  std::array<uint8_t, kMaxPaletteEntries> newIndex{};
  std::vector<int> newBits;
  int64_t bestGain = 0;
  // Bits saved over all pixels (less those of frames whose codes would widen).
  auto consider = [&](const std::vector<size_t>& order) {
    std::array<uint8_t, kMaxPaletteEntries> candidate{};
    for (size_t k = 0; k < n; ++k)
      candidate[order[k]] = static_cast<uint8_t>(k);
    const std::vector<int> bits = newBitsFor(candidate);
    int64_t gain = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
      if (frames[f].localColours == 0) {
        gain += static_cast<int64_t>(frames[f].minCodeSize - bits[f]) *
                static_cast<int64_t>(frames[f].widthPx) * static_cast<int64_t>(frames[f].heightPx);
      }
    }
    if (gain > bestGain) {
      bestGain = gain;
      newIndex = candidate;
      newBits = bits;
    }
  };
  for (int byPixels = 0; byPixels < 2; ++byPixels) {
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return byPixels ? globalPixels[a] > globalPixels[b] : uses[a] > uses[b];
    });
    consider(order);
  }
  // Orders that pack whole frames under each width: the largest frames first, each frame's
  // colours taken in while they still fit 2^b entries, for b from `first` up to 7; the colours
  // no frame could bring in follow.
  std::vector<size_t> bySize;
  for (size_t f = 0; f < frames.size(); ++f) {
    if (frames[f].localColours == 0)
      bySize.push_back(f);
  }
  std::stable_sort(bySize.begin(), bySize.end(), [&](size_t a, size_t b) {
    return static_cast<size_t>(frames[a].widthPx) * static_cast<size_t>(frames[a].heightPx) >
           static_cast<size_t>(frames[b].widthPx) * static_cast<size_t>(frames[b].heightPx);
  });
  for (int first = 2; first <= 7; ++first) {
    ColourSet taken;
    std::vector<size_t> order;
    for (int b = first; b <= 7; ++b) {
      const size_t limit = size_t{1} << b;
      for (size_t f : bySize) {
        const ColourSet more = globalUsed[f] & ~taken;
        if (order.size() + more.count() > limit)
          continue;
        for (size_t c = 0; c < n; ++c) {
          if (more[c])
            order.push_back(c);
        }
        taken |= more;
      }
    }
    if (first == 7) {
      // Under 128 entries, the frame that brings the fewest new colours next, as long as one fits.
      taken.reset();
      order.clear();
      std::vector<size_t> left = bySize;
      for (;;) {
        size_t pick = left.size(), fewest = kMaxPaletteEntries + 1;
        for (size_t k = 0; k < left.size(); ++k) {
          const size_t more = (globalUsed[left[k]] & ~taken).count();
          if (more < fewest && order.size() + more <= 128) {
            fewest = more;
            pick = k;
          }
        }
        if (pick == left.size())
          break;
        const ColourSet more = globalUsed[left[pick]] & ~taken;
        for (size_t c = 0; c < n; ++c) {
          if (more[c])
            order.push_back(c);
        }
        taken |= more;
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(pick));
      }
    }
    std::vector<size_t> rest;
    for (size_t c = 0; c < n; ++c) {
      if (!taken[c])
        rest.push_back(c);
    }
    std::stable_sort(rest.begin(), rest.end(),
                     [&](size_t a, size_t b) { return uses[a] > uses[b]; });
    order.insert(order.end(), rest.begin(), rest.end());
    consider(order);
  }
  if (bestGain <= 0)
    return;

  // The frames are read back from the spill file one at a time and coded again into a second
  // one, which is kept only if it is smaller.
  std::vector<Spilled> recoded(frames.size());
  size_t before = 0, after = 0;
  std::vector<uint8_t> indices;
  std::vector<uint8_t> data;
  OptimizedFrame loaded;
  for (size_t f = 0; f < frames.size(); ++f) {
    if (frames[f].localColours != 0)
      continue;
    loadFrame(f, loaded);
    const size_t count = static_cast<size_t>(loaded.widthPx) * static_cast<size_t>(loaded.heightPx);
    if (!lzwDecodeImage(loaded.coded.data(), loaded.coded.size(), loaded.minCodeSize, count,
                        indices))
      return;  // cannot happen: the data was coded here
    for (uint8_t& index : indices)
      index = newIndex[index];
    lzwEncodeSmallest(indices.data(), count, newBits[f], data, flexibleParsing);
    recoded[f].recoded = true;
    recoded[f].codedBytes = data.size();
    recoded[f].offset = recodedSpill.append(data.data(), data.size());
    before += loaded.coded.size();
    after += data.size();
  }
  if (after >= before) {
    recodedSpill.reset();
    return;
  }
  for (size_t f = 0; f < frames.size(); ++f) {
    OptimizedFrame& frame = frames[f];
    if (frame.localColours != 0)
      continue;
    spilled[f] = recoded[f];
    frame.minCodeSize = newBits[f];
    if (frame.transparentIndex >= 0)
      frame.transparentIndex = newIndex[static_cast<size_t>(frame.transparentIndex)];
  }
  std::vector<Rgb> table(n);
  for (size_t c = 0; c < n; ++c)
    table[newIndex[c]] = globalTable[c];
  globalTable = std::move(table);
}

void GifOptimizer::Impl::emitPending(bool hasNext) {
  // Outside what changed and what the last disposal cleared, base equals pending.
  Rect look = pendingChanged;
  look.include(baseCleared);
  Rect rect;
  const size_t w = static_cast<size_t>(widthPx);
  for (int y = look.y0; y < look.y1; ++y) {
    const uint32_t* b = base.data() + static_cast<size_t>(y) * w;
    const uint32_t* p = pending.data() + static_cast<size_t>(y) * w;
    int first = look.x0;
    while (first < look.x1 && b[first] == p[first])
      ++first;
    if (first == look.x1)
      continue;
    int last = look.x1 - 1;
    while (b[last] == p[last])
      --last;
    rect.includeRow(y, first, last);
  }
  int disposal = 0;
  if (hasNext && !nextClears.empty()) {
    disposal = 2;
    rect.include(nextClears);
  }
  if (rect.empty())
    rect = Rect{0, 0, 1, 1};  // nothing changes: one pixel, drawn as it is
  // Decoders that fill the screen, or a cleared rectangle, with the background colour unless
  // the image declares a transparent index, or that read the whole file as opaque when its
  // first image declares none: the first image declares one (where it has an entry to spare),
  // and so does every image that clears its rectangle. See docs/cli.md.
  const bool needsClearIndex = disposal == 2 || added == 1;
  // The job of the frame two back is free once that frame is recorded.
  waitUntilInFlight(1);
  FrameJob& job = jobs[line.made % 2];
  findFrame(rect, disposal, needsClearIndex, pendingDelayCs, job);
  Rect cleared = disposal == 2 ? rect : Rect{};
  if (job.needsClearIndex && job.transparentLocal < 0 && job.changedColours == kMaxPaletteEntries) {
    // Changed pixels of all 256 colours: every way draws them all and leaves no index to
    // declare transparent. The frame keeps its pixels; an image of its own, drawing nothing,
    // clears what the next frame shows transparent (see recordFrame).
    job.disposal = 0;
    job.needsClearIndex = false;
    job.clearAfter = nextClears;
    cleared = nextClears;
  }
  {
    std::lock_guard<std::mutex> lock(line.mutex);
    job.index = line.made;
    chooseWays(job);
    ++line.made;
    if (line.lent)
      line.helperWake.notify_one();
    else
      lendHelper();
  }

  if (hasNext) {
    // The next frame is drawn on this one, less what is cleared after it.
    base.swap(pending);
    for (int y = cleared.y0; y < cleared.y1; ++y) {
      uint32_t* row = base.data() + static_cast<size_t>(y) * w;
      std::fill(row + cleared.x0, row + cleared.x1, kTransparentKey);
    }
    baseCleared = cleared;
  }
}

GifOptimizer::GifOptimizer(int widthPx, int heightPx, HelperThreads helperThreads)
    : m_impl(std::make_unique<Impl>()) {
  m_impl->helperThreads = std::move(helperThreads);
  if (widthPx < 1 || heightPx < 1 || widthPx > kMaxSidePx || heightPx > kMaxSidePx)
    throw Exception("Invalid image size");
  m_impl->widthPx = widthPx;
  m_impl->heightPx = heightPx;
  m_impl->pixels = static_cast<size_t>(widthPx) * static_cast<size_t>(heightPx);
  // Before the first frame: the clear canvas.
  m_impl->pending.assign(m_impl->pixels, kTransparentKey);
  m_impl->next.resize(m_impl->pixels);
  m_impl->pendingColours.add(kTransparentKey, m_impl->pixels);
}

GifOptimizer::~GifOptimizer() = default;

bool GifOptimizer::addFrame(const Rgba* pixels, uint16_t delayCs) {
  Impl& d = *m_impl;
  if (d.finished)
    throw Exception("Cannot add a frame to a saved GIF");
  if (!d.stage(pixels))
    return false;
  if (d.added > 0) {
    d.emitPending(true);
  } else {
    d.base.assign(d.pixels, kTransparentKey);
    d.baseCleared = Rect{};
  }
  d.pending.swap(d.next);
  d.pendingChanged = d.nextChanged;
  d.pendingColours = d.stagedColours;
  d.pendingDelayCs = delayCs;
  ++d.added;
  return true;
}

void GifOptimizer::setFlexibleParsing(bool flexible) {
  m_impl->flexibleParsing = flexible;
}

size_t GifOptimizer::frameCount() const {
  return m_impl->added;
}

const std::vector<OptimizedFrame>& GifOptimizer::frames() const {
  m_impl->waitUntilInFlight(0);
  return m_impl->frames;
}

size_t GifOptimizer::codedBytesHeld() const {
  m_impl->waitUntilInFlight(0);
  size_t held = m_impl->spillBuffer.capacity();
  for (const OptimizedFrame& frame : m_impl->frames)
    held += frame.coded.capacity() + 3 * frame.localTable.capacity();
  return held;
}

const std::vector<Rgb>& GifOptimizer::globalTable() const {
  return m_impl->globalTable;
}

void GifOptimizer::Impl::finish() {
  if (added == 0)
    throw Exception("Cannot save empty GIF");
  if (finished)
    return;
  emitPending(false);
  waitUntilInFlight(0);
  {
    // The helper's thread is given back before the save goes on alone.
    std::unique_lock<std::mutex> lock(line.mutex);
    line.progress.wait(lock, [&] { return !line.lent; });
  }
  reorderGlobalTable();
  finished = true;
  // The canvases are no longer needed.
  std::vector<uint32_t>().swap(base);
  std::vector<uint32_t>().swap(pending);
  std::vector<uint32_t>().swap(next);
}

void GifOptimizer::saveToStream(std::vector<uint8_t>& out) {
  Impl& d = *m_impl;
  d.finish();
  std::vector<uint8_t> bytes;
  d.writeFile(
      [&](const uint8_t* data, size_t size) { bytes.insert(bytes.end(), data, data + size); });
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void GifOptimizer::saveToFile(const OutputTarget& path) {
  Impl& d = *m_impl;
  d.finish();
  AtomicFileWriter file(path);
  d.writeFile([&](const uint8_t* data, size_t size) { file.write(data, size); });
  file.commit();
}

}  // namespace kestrum
