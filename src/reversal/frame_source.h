// Where the reversal loop gets its frames. A frame source hands out source frames, one at a
// time and in the order asked, as frames ready for the writer; the transparent mark carries
// from one frame handed out to the next, as on the window's one reused frame bitmap. A source
// that composes the frames itself also hands out the composed screen as it is, transparency
// and all, for the optimised output.
//   - ComposedFrameSource (here): the composed screen straight through the frame export into
//     an indexed or direct-colour frame, with no file, no PNG and no bitmap. kestrum-cli.
//   - the window's source (reverse_gif_file.cpp): the frame-access layer, the temporary PNG,
//     the picture loader and the frame bitmap, as the window's reversal is specified.
#pragma once

#include <cstdint>
#include <optional>

#include "common/color.h"
#include "encode/frame_conversion.h"
#include "gif/image_drawing.h"
#include "png/frame_export.h"

namespace kestrum {

class GifSource;

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Source frame `index` as the writer's next frame. Throws kestrum::Exception or
  // std::bad_alloc with the reason when it cannot be had.
  virtual PreparedFrame frame(uint32_t index) = 0;
  // The composed screen of source frame `index` (see GifSource::composeFrame), valid until the
  // next call; null where this source has none. Throws as frame() does.
  virtual const Rgba* screen(uint32_t) { return nullptr; }
  // Where the composed screens of source frames `a` and `b` can differ; nothing where this
  // source cannot tell (anywhere).
  virtual std::optional<ScreenRect> differingRect(uint32_t, uint32_t) const { return std::nullopt; }
  // The delay the source gives frame `index`, in hundredths of a second.
  virtual uint16_t delayCs(uint32_t) const { return 0; }
};

class ComposedFrameSource : public FrameSource {
 public:
  // The source must outlive this object. pingPong: the frames also play forwards (see
  // GifSource::keepsTransparency, asked at the first frame(): screen() alone, for the optimised
  // output, does without that decision and its work).
  explicit ComposedFrameSource(GifSource& source, bool pingPong = false);
  PreparedFrame frame(uint32_t index) override;
  const Rgba* screen(uint32_t index) override;
  std::optional<ScreenRect> differingRect(uint32_t a, uint32_t b) const override;
  uint16_t delayCs(uint32_t index) const override;

 private:
  GifSource& m_source;
  bool m_pingPong;
  std::optional<FrameExporter> m_exporter;
};

}  // namespace kestrum
