// ComposedFrameSource: composed screen -> frame export -> the frame the writer takes. The
// exported palette indices or RGB samples move into the frame as they are.
#include "frame_source.h"

#include <new>

#include "compose/gif_source.h"

namespace kestrum {

ComposedFrameSource::ComposedFrameSource(GifSource& source, bool pingPong)
    : m_source(source), m_pingPong(pingPong) {}

// Leaves m_exporter alone, so screens asked for between two frames do not disturb the mark carried
// from one to the next.
const Rgba* ComposedFrameSource::screen(uint32_t index) {
  const Rgba* pixels = m_source.composeFrame(index);
  return pixels;
}

std::optional<ScreenRect> ComposedFrameSource::differingRect(uint32_t a, uint32_t b) const {
  return m_source.differingRect(a, b);
}

uint16_t ComposedFrameSource::delayCs(uint32_t index) const {
  return m_source.frameInfo(index).delayCs;
}

PreparedFrame ComposedFrameSource::frame(uint32_t index) {
  // One exporter serves every frame: a new one for each call would drop the mark carried over.
  if (!m_exporter)
    m_exporter.emplace(m_source.keepsTransparency(m_pingPong));
  const Rgba* pixels = screen(index);
  PngPixels exported = m_exporter->exportFrame(pixels, m_source.widthPx(), m_source.heightPx());
  const int widthPx = static_cast<int>(exported.widthPx);
  const int heightPx = static_cast<int>(exported.heightPx);
  // Colour type 3 is PNG's palette type, one index a pixel; otherwise the samples are RGB triples,
  // so 10 pixels give 10 bytes or 30.
  if (exported.colorType == 3) {
    IndexedFrame indexed;
    indexed.widthPx = widthPx;
    indexed.heightPx = heightPx;
    // Looked up before the next line moves the palette away.
    indexed.transparentIndex = transparentIndexFor(exported.palette, m_exporter->mark());
    indexed.colorMap = std::move(exported.palette);
    indexed.indices = std::move(exported.samples);
    return indexed;
  }
  DirectFrame direct;
  direct.widthPx = widthPx;
  direct.heightPx = heightPx;
  direct.rgb = std::move(exported.samples);
  // With no palette to find an index in, the mark itself goes along.
  direct.mark = m_exporter->mark();
  return direct;
}

}  // namespace kestrum
