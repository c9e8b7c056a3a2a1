// Where the reversal loop puts its frames: the writer TGIFImage (the window's and kestrum-cli's
// default output) or the optimiser (kestrum-cli -O), behind one small interface. A frame goes
// through an output in three steps: made on the calling thread in output order (take), finished
// on any thread (OutputFrame::finish), recorded on the calling thread in the same order
// (record). An output may hold a frame back until the next one is made (take returns null) and
// hand it over after the last (takeLast).
#pragma once

#include <cstdint>
#include <memory>

namespace kestrum {

class FrameSource;
class TGIFImage;

// A frame on its way into an output.
class OutputFrame {
 public:
  virtual ~OutputFrame() = default;
  // Needs nothing of the other frames: may run on any thread.
  virtual void finish() = 0;
  // The pixels finish() works on: the reversal loop finishes a frame of few where it is made.
  virtual uint64_t pixels() const = 0;
};

class ReversalOutput {
 public:
  virtual ~ReversalOutput() = default;
  // The next output frame: source frame `sourceIndex`, shown for delayCs. Returns what is to be
  // finished, or null while the output waits for the next frame.
  virtual std::unique_ptr<OutputFrame> take(FrameSource& source,
                                            uint32_t sourceIndex,
                                            uint16_t delayCs) = 0;
  // After the last frame: what the output still held back, or null.
  virtual std::unique_ptr<OutputFrame> takeLast() { return nullptr; }
  virtual void record(OutputFrame& frame) = 0;
  // The most frames made and not yet recorded when the next is taken.
  virtual uint32_t mostInFlight() const { return UINT32_MAX; }
  // After the last frame is recorded.
  virtual void end() {}
};

// The writer: each frame is converted (quantised where it is direct colour) and LZW-coded when
// finished, appended when recorded; the first one appended gets the looping block (loop count
// 0), so that an image written while frames are added can write it before the last is made. At
// the end, AnimationSpeed is set to 100, and an image without frames fails as taking its first
// frame fails ("List index out of bounds (0)").
class WriterOutput : public ReversalOutput {
 public:
  explicit WriterOutput(TGIFImage& image) : m_image(image) {}
  std::unique_ptr<OutputFrame> take(FrameSource& source,
                                    uint32_t sourceIndex,
                                    uint16_t delayCs) override;
  void record(OutputFrame& frame) override;
  void end() override;

 private:
  TGIFImage& m_image;
  bool m_first = true;
};

}  // namespace kestrum
