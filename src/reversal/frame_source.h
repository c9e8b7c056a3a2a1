// Where the reversal loop gets its frames. A frame source hands out source frames, one at a
// time and in the order asked, as frames ready for the writer; the transparent mark carries
// from one frame handed out to the next, as on the window's one reused frame bitmap.
//   - ComposedFrameSource (here): the composed screen straight through the frame export into
//     an indexed or direct-colour frame, with no file, no PNG and no bitmap. kestrum-cli.
//   - the window's source (reverse_gif_file.cpp): the frame-access layer, the temporary PNG,
//     the picture loader and the frame bitmap, as the window's reversal is specified.
#pragma once

#include <cstdint>

#include "encode/frame_conversion.h"
#include "png/frame_export.h"

namespace kestrum {

class GifSource;

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Source frame `index` as the writer's next frame. Throws kestrum::Exception or
  // std::bad_alloc with the reason when it cannot be had.
  virtual PreparedFrame frame(uint32_t index) = 0;
};

class ComposedFrameSource : public FrameSource {
 public:
  // The source must outlive this object. pingPong: the frames also play forwards (see
  // GifSource::keepsTransparency).
  explicit ComposedFrameSource(GifSource& source, bool pingPong = false);
  PreparedFrame frame(uint32_t index) override;

 private:
  GifSource& m_source;
  FrameExporter m_exporter;
};

}  // namespace kestrum
