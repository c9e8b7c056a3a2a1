// WriterOutput: the frame source's prepared frame in, a coded TGIFFrame out.
#include "reversal_output.h"

#include <utility>
#include <variant>

#include "encode/gif_writer.h"
#include "frame_source.h"

namespace kestrum {

namespace {

class WriterFrame : public OutputFrame {
 public:
  WriterFrame(PreparedFrame&& prepared, uint16_t delayCs)
      : m_prepared(std::move(prepared)), m_delayCs(delayCs) {}
  void finish() override {
    // Works only on the frame this object owns, so a worker can code it while the calling thread
    // makes the next.
    m_coded = TGIFImage::CodeFrame(indexFrame(std::move(m_prepared)));
    // Drops what the move left behind, so a finished frame waiting for its turn holds only its
    // coded form. pixels() must therefore be asked before finish(), as the loop does.
    m_prepared = PreparedFrame();
  }
  uint64_t pixels() const override {
    return std::visit(
        [](const auto& frame) {
          // Widened before multiplying: 65535 x 65535 is 4,294,836,225, more than a 32-bit int
          // holds.
          return static_cast<uint64_t>(frame.widthPx) * static_cast<uint64_t>(frame.heightPx);
        },
        m_prepared);
  }
  // Valid once, after finish(): m_coded is null before it and again after the move.
  std::unique_ptr<TGIFFrame> coded() {
    m_coded->DelayCs = m_delayCs;
    return std::move(m_coded);
  }

 private:
  PreparedFrame m_prepared;
  uint16_t m_delayCs;
  std::unique_ptr<TGIFFrame> m_coded;
};

}  // namespace

std::unique_ptr<OutputFrame> WriterOutput::take(FrameSource& source,
                                                uint32_t sourceIndex,
                                                uint16_t delayCs) {
  return std::make_unique<WriterFrame>(source.frame(sourceIndex), delayCs);
}

void WriterOutput::record(OutputFrame& frame) {
  // The cast holds because the loop records only frames that take() made here.
  TGIFFrame& added = m_image.Add(static_cast<WriterFrame&>(frame).coded());
  if (m_first)
    TGIFAppExtNSLoop::Create(added).Loops = 0;
  m_first = false;
}

void WriterOutput::end() {
  // Reached with no frames when the loop's order is empty.
  if (m_image.Count() == 0)
    m_image.Images(0);  // throws "List index out of bounds (0)"
  m_image.AnimationSpeed = 100;
}

}  // namespace kestrum
