// The optimiser's coded frames, waiting for the save: each frame is written to a spill file
// (optimize/spill_file.h) as it is recorded, header, table and data in one record, and read
// back in order when the file is written. Memory holds none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/color.h"
#include "optimize/spill_file.h"

namespace kestrum {

// One frame as it goes into the file.
struct OptimizedFrame {
  int left = 0;
  int top = 0;
  int widthPx = 0;
  int heightPx = 0;
  int disposal = 0;      // 0 (leave in place, written as 1) or 2 (clear to transparent afterwards)
  uint16_t delayCs = 0;  //
  int transparentIndex = -1;    // -1: none
  std::vector<Rgb> localTable;  // empty: the frame uses the global table
  int minCodeSize = 2;
  std::vector<uint8_t> coded;  // data sub-blocks and their terminator
  // Draws nothing: shows the frame before it again, then clears its rectangle. Written after
  // a frame that draws all 256 colours and so has no index to declare transparent; the two
  // share that frame's delay.
  bool clearsOnly = false;
};

class CodedFrameStore {
 public:
  explicit CodedFrameStore(std::string folder = "") : m_spill(std::move(folder)) {}

  // Makes the spill file now, so that a folder that cannot take it fails before any work.
  void open() { m_spill.open(); }
  void append(const OptimizedFrame& frame);
  size_t count() const { return m_count; }
  // Bytes waiting in the spill file's buffer.
  size_t bufferBytes() const { return m_spill.bufferBytes(); }
  void clear();

  // Reads the frames back in order, from the first.
  class Reader {
   public:
    explicit Reader(CodedFrameStore& store) : m_store(store) {}
    // False after the last frame.
    bool next(OptimizedFrame& frame);

   private:
    void read(uint8_t* out, size_t size);
    CodedFrameStore& m_store;
    size_t m_frame = 0;
    uint64_t m_offset = 0;  // of m_chunk's first byte
    std::vector<uint8_t> m_chunk;
    size_t m_at = 0;
  };

 private:
  SpillFile m_spill;
  size_t m_count = 0;
  std::vector<uint8_t> m_record;
};

}  // namespace kestrum
