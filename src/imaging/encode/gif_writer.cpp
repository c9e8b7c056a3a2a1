// TGIFImage: frames are converted and LZW-coded when they are added, so saving only lays out
// the blocks (through encode/gif_blocks.h). The layout is fixed byte for byte: "GIF89a" (or
// "GIF87a" without any extension block), a screen descriptor without global colour table, then per
// frame its looping block, its graphic control block, its image descriptor with a local colour
// table padded to a power of two, the coded data, and finally the trailer.
#include "encode/gif_writer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "common/exception.h"
#include "encode/atomic_file.h"
#include "encode/gif_blocks.h"
#include "encode/lzw_encoder.h"
#include "gif/lzw_decoder.h"

namespace kestrum {

// Frames are kept LZW-coded, and saving lays their blocks out into a GifByteSink. CodeFrame fills
// an Impl from an IndexedFrame, Add appends the frame and grows the screen, and a plain save runs
// checkSavable before writeTo. After StreamTo, each Add first writes out and drops the frames
// already held, and the non-const SaveToFile writes what is left, adds the trailer and commits.
// m_written counts the dropped frames and m_frames holds those after them, so the two must change
// together.
struct TGIFFrame::Impl {
  bool empty = true;
  int widthPx = 0;
  int heightPx = 0;
  std::vector<Rgb> colorMap;
  int colorBits = 1;           // s: the smallest s >= 1 with 2^s >= colour count
  int minCodeSize = 2;         // max(2, s)
  std::vector<uint8_t> coded;  // data sub-blocks and their terminator
  bool colorOutOfTable = false;
  int transparentIndex = -1;
  std::unique_ptr<TGIFAppExtNSLoop> loop;
};

// The sink lets the same layout code fill a vector or a file. It stands outside the unnamed
// namespace because gif_writer.h declares it for the signature of writeTo.
class GifByteSink {
 public:
  virtual ~GifByteSink() = default;
  virtual void write(const uint8_t* data, size_t size) = 0;
};

namespace {

class VectorSink : public GifByteSink {
 public:
  explicit VectorSink(std::vector<uint8_t>& out) : m_out(out) {}
  void write(const uint8_t* data, size_t size) override {
    m_out.insert(m_out.end(), data, data + size);
  }

 private:
  // Not owned: the vector must outlive the sink.
  std::vector<uint8_t>& m_out;
};

class FileSink : public GifByteSink {
 public:
  explicit FileSink(AtomicFileWriter& file) : m_file(file) {}
  void write(const uint8_t* data, size_t size) override { m_file.write(data, size); }

 private:
  AtomicFileWriter& m_file;
};

[[noreturn]] void colourNotInTable() {
  throw Exception(ErrorCode::InvalidFrame, "Color not in color table");
}

// writeFrame and the scans for extension blocks both ask here, so the choice of GIF version and
// the blocks written follow one rule. Transparent index 0 counts as transparency.
bool hasGraphicControl(const TGIFFrame& frame) {
  return frame.impl().transparentIndex >= 0 || frame.DelayCs != 0;
}

// The lambda holds a reference, so the sink must outlive the returned function and the
// GifBlockWriter built from it.
WriteBytes toSink(GifByteSink& sink) {
  return [&sink](const uint8_t* data, size_t size) { sink.write(data, size); };
}

// A frame's blocks: its looping block, its graphic control block (disposal 0), its image with
// a local table (none for an empty frame).
void writeFrame(const TGIFFrame& frame, GifBlockWriter& blocks) {
  const TGIFFrame::Impl& f = frame.impl();
  if (f.loop)
    blocks.loopBlock(f.loop->Loops);
  if (hasGraphicControl(frame))
    blocks.graphicControl(0, frame.DelayCs, f.transparentIndex);
  if (!f.empty) {
    blocks.image(0, 0, f.widthPx, f.heightPx, f.colorMap.data(), f.colorMap.size(), f.colorBits,
                 f.minCodeSize, f.coded.data(), f.coded.size());
  }
}

// The screen descriptor of this writer: no global table, the size field left at 7.
void writeHeader(GifBlockWriter& blocks, bool gif89a, int widthPx, int heightPx) {
  blocks.header(gif89a, widthPx, heightPx, nullptr, 0, 7);
}

}  // namespace

// ---- TGIFAppExtNSLoop ----

TGIFAppExtNSLoop& TGIFAppExtNSLoop::Create(TGIFFrame& frame) {
  std::unique_ptr<TGIFAppExtNSLoop>& loop = frame.impl().loop;
  if (!loop)
    loop = std::make_unique<TGIFAppExtNSLoop>();
  return *loop;
}

// ---- TGIFFrame ----

TGIFFrame::TGIFFrame(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defined here because unique_ptr can delete an Impl only where the type is complete; in the
// header it is just declared.
TGIFFrame::~TGIFFrame() = default;

int TGIFFrame::Width() const {
  return m_impl->widthPx;
}
int TGIFFrame::Height() const {
  return m_impl->heightPx;
}
bool TGIFFrame::Empty() const {
  return m_impl->empty;
}
const std::vector<Rgb>& TGIFFrame::ColorMap() const {
  return m_impl->colorMap;
}
int TGIFFrame::TransparentIndex() const {
  return m_impl->transparentIndex;
}
size_t TGIFFrame::CodedBytes() const {
  return m_impl->coded.size();
}

std::vector<uint8_t> TGIFFrame::Indices() const {
  std::vector<uint8_t> indices;
  if (m_impl->empty)
    return indices;
  // This check must come before decoding, because CodeFrame leaves such a frame without coded
  // data.
  if (m_impl->colorOutOfTable)
    colourNotInTable();
  const size_t count = static_cast<size_t>(m_impl->widthPx) * static_cast<size_t>(m_impl->heightPx);
  if (!lzwDecodeImage(m_impl->coded.data(), m_impl->coded.size(), m_impl->minCodeSize, count,
                      indices)) {
    throw Exception(ErrorCode::InvalidFrame, "Coded frame data is damaged");
  }
  return indices;
}

// ---- TGIFImage ----

struct TGIFImage::Stream {
  Stream(const OutputTarget& target, int width, int height)
      : path(target), file(target), sink(file), widthPx(width), heightPx(height) {}
  OutputTarget path;
  // sink refers to file, so file is declared before it: members are built in this order and
  // destroyed in reverse.
  AtomicFileWriter file;
  FileSink sink;
  int widthPx;
  int heightPx;
  bool headerWritten = false;
  // Gathered frame by frame, because the frames are gone by the time SaveToFile needs the answer.
  bool extensions = false;
  std::optional<Error> failure;  // why writing stopped; the file is then never put in place
};

TGIFImage::TGIFImage() = default;
// As with TGIFFrame, the destructor needs the complete type, here Stream.
TGIFImage::~TGIFImage() = default;

std::unique_ptr<TGIFFrame> TGIFImage::ConvertFrame(const TBitmap& bitmap) {
  if (bitmap.Empty())
    return std::make_unique<TGIFFrame>(std::make_unique<TGIFFrame::Impl>());
  return CodeFrame(convertBitmap(bitmap));
}

std::unique_ptr<TGIFFrame> TGIFImage::CodeFrame(IndexedFrame&& frame) {
  auto impl = std::make_unique<TGIFFrame::Impl>();
  if (frame.widthPx == 0 || frame.heightPx == 0)
    return std::make_unique<TGIFFrame>(std::move(impl));
  impl->empty = false;
  impl->widthPx = frame.widthPx;
  impl->heightPx = frame.heightPx;
  // The colour count has to be read before colorMap is moved away below. Two colours give a 1-bit
  // table but a code size of 2; 5 colours give 3 for both.
  impl->colorBits = colorTableBits(frame.colorMap.size());
  impl->minCodeSize = std::max(2, impl->colorBits);
  impl->colorOutOfTable = frame.colorOutOfTable;
  impl->transparentIndex = frame.transparentIndex;
  impl->colorMap = std::move(frame.colorMap);
  try {
    // A frame with an index outside its table is kept without data: saving it fails.
    if (!impl->colorOutOfTable)
      lzwEncode(frame.indices.data(), frame.indices.size(), impl->minCodeSize, impl->coded);
  } catch (const std::bad_alloc&) {
    throw Exception(ErrorCode::OutOfMemory, kNoMemoryForFrame);
  }
  return std::make_unique<TGIFFrame>(std::move(impl));
}

TGIFFrame& TGIFImage::Add(const TBitmap& bitmap) {
  return Add(ConvertFrame(bitmap));
}

TGIFFrame& TGIFImage::Add(std::unique_ptr<TGIFFrame> frame) {
  if (!frame)
    throw Exception(ErrorCode::InvalidArgument, "Cannot add a missing frame");
  // The sums are made in 64 bits so they cannot overflow an int. Checking first means that a
  // refused frame neither changes the image nor sends anything to the stream.
  checkGifImageExtent(int64_t{frame->Left()} + frame->Width(),
                      int64_t{frame->Top()} + frame->Height());
  // The frame before this one can change no more: it goes to the file.
  if (m_stream)
    streamFramesBefore(m_frames.size());
  // Appending comes after the streaming step, so a failed write leaves the new frame out and the
  // earlier frames are the only ones written.
  m_frames.push_back(std::move(frame));
  TGIFFrame& added = *m_frames.back();
  // Each side grows on its own: frames of 100 x 50 and 80 x 60 give a screen of 100 x 60.
  m_widthPx = std::max(m_widthPx, added.Left() + added.Width());
  m_heightPx = std::max(m_heightPx, added.Top() + added.Height());
  return added;
}

void TGIFImage::StreamTo(const OutputTarget& path, int screenWidthPx, int screenHeightPx) {
  // m_written also catches an image whose streamed save is complete: by then m_stream is null and
  // m_frames is empty.
  if (m_stream || m_written > 0 || !m_frames.empty())
    throw Exception(ErrorCode::InvalidState, "Streaming must be chosen before the first frame");
  m_stream = std::make_unique<Stream>(path, screenWidthPx, screenHeightPx);
}

void TGIFImage::streamFramesBefore(size_t count) {
  Stream& stream = *m_stream;
  // A failed write may have left part of a frame in the file, so carrying on would corrupt it.
  // Every later Add or save throws the first error again instead.
  if (stream.failure)
    throw Exception(*stream.failure);
  try {
    writeStreamed(count);
  } catch (...) {
    // The error is kept for later calls, while this caller gets the original exception.
    stream.failure = currentError();
    throw;
  }
}

void TGIFImage::writeStreamed(size_t count) {
  Stream& stream = *m_stream;
  GifBlockWriter blocks(toSink(stream.sink));
  // The first Add arrives here with a count of 0 and writes the header alone. No frame's extension
  // blocks are known yet, so the version is fixed as GIF89a.
  if (!stream.headerWritten) {
    writeHeader(blocks, true, stream.widthPx, stream.heightPx);
    stream.headerWritten = true;
  }
  for (size_t i = 0; i < count; ++i) {
    const TGIFFrame& frame = *m_frames[i];
    if (frame.impl().colorOutOfTable)
      colourNotInTable();
    // A frame may touch the edge: width 100 fits a screen of 100, 101 does not. The check precedes
    // the frame's first byte.
    if (frame.Left() + frame.Width() > stream.widthPx ||
        frame.Top() + frame.Height() > stream.heightPx) {
      throw Exception(ErrorCode::InvalidFrame, "Frame outside the declared screen");
    }
    stream.extensions =
        stream.extensions || frame.impl().loop != nullptr || hasGraphicControl(frame);
    writeFrame(frame, blocks);
  }
  // Frames are dropped only once all of them are written, so an exception above leaves both
  // m_frames and m_written as they were. Moving frames from one count to the other keeps Count()
  // and the frame indices steady.
  m_frames.erase(m_frames.begin(), m_frames.begin() + static_cast<std::ptrdiff_t>(count));
  m_written += count;
}

size_t TGIFImage::Count() const {
  return m_written + m_frames.size();
}

TGIFFrame& TGIFImage::Images(size_t index) {
  if (index >= Count())
    throw Exception(ErrorCode::InvalidArgument,
                    "List index out of bounds (" + std::to_string(index) + ")");
  if (index < m_written)
    throw Exception(ErrorCode::InvalidArgument,
                    "Frame " + std::to_string(index) + " is already written");
  // With 3 frames written and 1 held, index 3 is m_frames[0].
  return *m_frames[index - m_written];
}

int TGIFImage::Width() const {
  return m_widthPx;
}
int TGIFImage::Height() const {
  return m_heightPx;
}

// Runs before any output, so a frame that cannot be saved is found before a file is created.
void TGIFImage::checkSavable() const {
  if (m_frames.empty())
    throw Exception(ErrorCode::EmptyImage);
  for (const auto& frame : m_frames) {
    if (frame->impl().colorOutOfTable)
      colourNotInTable();
  }
}

void TGIFImage::writeTo(GifByteSink& sink) const {
  // All frames are looked at first because the version stands at the start of the file: one delay,
  // loop or transparent index in any frame makes it GIF89a.
  bool extensions = false;
  for (const auto& frame : m_frames)
    extensions = extensions || frame->impl().loop != nullptr || hasGraphicControl(*frame);
  GifBlockWriter blocks(toSink(sink));
  writeHeader(blocks, extensions, m_widthPx, m_heightPx);
  for (const auto& frame : m_frames)
    writeFrame(*frame, blocks);
  blocks.trailer();
}

void TGIFImage::SaveToStream(std::vector<uint8_t>& out) const {
  if (m_stream)
    throw Exception(ErrorCode::InvalidState, "The image is being written to a file");
  checkSavable();
  // The file is built in a vector of its own, so an exception halfway through leaves nothing in
  // out.
  std::vector<uint8_t> bytes;
  VectorSink sink(bytes);
  writeTo(sink);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void TGIFImage::SaveToFile(const OutputTarget& path) {
  if (m_stream) {
    if (!(path == m_stream->path))
      throw Exception(ErrorCode::InvalidState,
                      "The image is being written to \"" + m_stream->path.path + "\"");
    // Count() includes frames already written, which m_frames.empty() would miss. The stream stays
    // open, so frames can still be added after this error.
    if (Count() == 0)
      throw Exception(ErrorCode::EmptyImage);
    // Writes the frames still held, or throws the stored error if an earlier write failed.
    streamFramesBefore(m_frames.size());
    // The header already says GIF89a, whereas writeTo would choose GIF87a for the same frames.
    // Throwing here keeps the file from being committed.
    if (!m_stream->extensions)
      throw Exception(ErrorCode::InvalidFrame, "A streamed GIF needs an extension block");
    GifBlockWriter(toSink(m_stream->sink)).trailer();
    m_stream->file.commit();
    // The stream is let go only after commit has returned. Count() still reports the written
    // frames, but Images refuses them.
    m_stream.reset();
    return;
  }
  // as_const selects the const overload; a plain call would pick this method again and recurse
  // without end.
  std::as_const(*this).SaveToFile(path);
}

void TGIFImage::SaveToFile(const OutputTarget& path) const {
  // Finishing a stream changes the image, which a const method cannot do, so only the other
  // overload accepts a streamed image.
  if (m_stream)
    throw Exception(ErrorCode::InvalidState, "The image is being written to a file");
  checkSavable();
  AtomicFileWriter file(path);
  FileSink sink(file);
  writeTo(sink);
  // Reached only when every write has returned; an exception before this destroys the writer
  // uncommitted.
  file.commit();
}

}  // namespace kestrum
