// GifOptimizer: writes an animation as the smallest exact description of each frame over the
// one before it. Screens come in display order; each frame goes out cropped to what changed,
// with unchanged pixels made transparent where that codes smaller, over one global colour table
// where the frames share their colours, and with the disposal the next frame needs. Composing
// the written file gives back every screen exactly.
//
// The work is laid out by stage, a file each:
//   change_finder       what changed, and the frame's disposal
//   candidate_encoding  the ways of coding a frame, and the smallest of them
//   global_table        the global colour table, and its order at the save
//   coded_frames        the coded frames, waiting in a temporary file for the save
//
// Frames go through it as an ordered pipeline: the caller hands in screens and gets back the
// frame before each, to be coded (code(), on any thread); frames are recorded (record()) in the
// order they came. A frame is coded against the global table as it stood once the frame
// kMostInFlight before it was recorded, and the kinds of encoding tried are chosen from the
// results up to that frame; where the frames in between added colours to the table, it is coded
// again when recorded. So the file depends on the screens alone, not on when or where each
// frame was coded, as long as at most kMostInFlight frames are coded and not yet recorded.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/color.h"
#include "encode/gif_blocks.h"
#include "encode/output_target.h"
#include "gif/image_drawing.h"
#include "optimize/candidate_encoding.h"
#include "optimize/change_finder.h"
#include "optimize/coded_frames.h"
#include "optimize/global_table.h"

namespace kestrum {

// A frame between finding what it draws and being recorded.
struct FrameToCode {
  uint64_t number = 0;  // in the file
  std::unique_ptr<ChangedFrame> changed;
  CandidateKinds kinds;
  CodingEffort effort = CodingEffort::kStandard;
  std::shared_ptr<const PaletteTable> global;  // the table it is coded against
  uint64_t globalVersion = 0;
  CandidateEncoding encoding;  // once coded
};

class GifOptimizer {
 public:
  static constexpr uint64_t kMostInFlight = 2;

  // When the temporary file of the coded frames is made: at once, so that a folder that cannot
  // take it fails before any work; or only once the coded frames pass its buffer, for a caller
  // that has just made a file in that folder itself (on a tiny animation, making and dropping
  // the file was a tenth of the run).
  enum class SpillFileMade : uint8_t { kAtOnce, kWhenNeeded };

  // Throws kestrum::Exception InvalidImageSize ("Invalid image size") for a side outside
  // 1..65535 (common/limits.h). The coded frames wait in a temporary file in `spillFolder`
  // ("": $TMPDIR, else /tmp): kestrum::Exception (CannotCreate with the errno) where it cannot
  // be made, from here with kAtOnce, else from the call whose frame it is first needed for.
  GifOptimizer(int widthPx,
               int heightPx,
               const std::string& spillFolder = "",
               SpillFileMade made = SpillFileMade::kAtOnce);
  ~GifOptimizer();
  GifOptimizer(const GifOptimizer&) = delete;
  GifOptimizer& operator=(const GifOptimizer&) = delete;

  // The pipeline. The next screen is written into incoming() (see change_finder.h) and taken in
  // by addScreen(), which returns the frame before it, ready to be coded (null for the first).
  // endOfScreens() returns the last one. Each frame returned is coded with code(), on any
  // thread, and then recorded with record(), in the order they were returned. Throws
  // std::logic_error when more than kMostInFlight frames are returned and not recorded.
  IndexedScreen& incoming();
  // Indexes a screen of widthPx * heightPx pixels into incoming(); false for more than 256
  // colours (transparency counted as one). `changedOnly`, where given: the screen differs from
  // the one indexed last only inside it (see ChangeFinder::indexIncoming).
  bool indexScreen(const Rgba* pixels, const ScreenRect* changedOnly = nullptr);
  std::unique_ptr<FrameToCode> addScreen(uint16_t delayCs);
  std::unique_ptr<FrameToCode> endOfScreens();
  static void code(FrameToCode& frame);
  // Throws kestrum::Exception when the temporary file cannot be written.
  void record(FrameToCode& frame);

  // All in one, on the calling thread: appends the next screen, widthPx * heightPx pixels, rows
  // top to bottom, alpha 0 for transparent (any other alpha counts as opaque). Returns false,
  // and appends nothing, for a screen of more than 256 colours (transparency counted as one).
  // `changedOnly` as indexScreen takes it.
  bool addFrame(const Rgba* pixels, uint16_t delayCs, const ScreenRect* changedOnly = nullptr);

  size_t frameCount() const;

  // How hard to work for each byte (CodingEffort; kMax is --optimize=max). Set before the
  // first frame.
  void setEffort(CodingEffort effort) { m_effort = effort; }

  // The whole file: header, global table, looping block (loop forever), the frames, trailer.
  // Ends the screens first where the caller has not. Throws kestrum::Exception EmptyImage
  // ("Cannot save empty GIF") without frames.
  void save(const WriteBytes& write);
  void saveToStream(std::vector<uint8_t>& out);
  // The same bytes through an atomic save (see encode/atomic_file.h); throws what it throws.
  void saveToFile(const OutputTarget& target);

  // Test seams. The images as written (once saved), read back from the temporary file: one per
  // frame given, each followed by any image that only clears after it (clearsOnly).
  std::vector<OptimizedFrame> frames();
  // Bytes of coded frames held in memory beyond the temporary file's fixed buffer.
  size_t codedBytesHeld() const;
  const std::vector<Rgb>& globalTable() const;

 private:
  std::unique_ptr<FrameToCode> toCode(std::unique_ptr<ChangedFrame> changed);
  void finish();
  void reorderGlobalTable();
  void dropTransparentEntry();
  // The shortest LZW coding of `indices` this effort tries, into `data`.
  void codeIndices(const std::vector<uint8_t>& indices,
                   int minCodeSize,
                   std::vector<uint8_t>& data) const;
  // The frame's coded data with its pixels renamed, into `data`, where its codes keep their
  // width at `bits` (and the effort is -O's); false where the caller must code them again.
  bool renameCoded(const OptimizedFrame& frame,
                   const std::array<uint8_t, kMaxPaletteEntries>& rename,
                   int bits,
                   std::vector<uint8_t>& data) const;
  bool globalIndicesFor(const OptimizedFrame& frame,
                        const GlobalTable::Order& order,
                        std::array<uint8_t, kMaxPaletteEntries>& toGlobal) const;

  int m_widthPx = 0;
  int m_heightPx = 0;
  std::string m_spillFolder;
  ChangeFinder m_finder;
  GlobalTable m_global;
  std::unique_ptr<CodedFrameStore> m_store;
  CandidateScratch m_scratch;  // of the calling thread
  CandidateHistory m_kinds;
  // The table and the kinds' history as they stood after each of the last kMostInFlight frames
  // recorded (frame n's at n % kMostInFlight).
  struct StateAfter {
    std::shared_ptr<const PaletteTable> global;
    uint64_t globalVersion = 0;
    CandidateHistory kinds;
  };
  std::array<StateAfter, kMostInFlight> m_stateAfter;
  uint64_t m_made = 0;      // frames returned to be coded
  uint64_t m_recorded = 0;  // frames recorded
  bool m_ended = false;
  bool m_finished = false;
  CodingEffort m_effort = CodingEffort::kStandard;
};

}  // namespace kestrum
