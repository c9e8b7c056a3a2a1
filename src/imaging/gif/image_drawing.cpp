// Drawing one image: LZW strings are written straight into the canvas when they fall inside one
// visible row; strings that fall wholly off the screen are skipped without being expanded, so a
// huge image rectangle over a small screen costs little more than reading its data.
#include "gif/image_drawing.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace kestrum {
namespace {

// Walks the rows of an image in the order its data gives them.
class RowCursor {
 public:
  RowCursor(uint32_t heightPx, bool interlaced) : m_height(heightPx), m_interlaced(interlaced) {}
  uint32_t y() const { return m_y; }
  // Moves to the next row; false when the image has no more rows.
  bool advance() {
    if (!m_interlaced) {
      return ++m_y < m_height;
    }
    static constexpr uint32_t kStart[4] = {0, 4, 2, 1};
    static constexpr uint32_t kStep[4] = {8, 8, 4, 2};
    m_y += kStep[m_pass];
    while (m_y >= m_height) {
      if (++m_pass >= 4) {
        return false;
      }
      m_y = kStart[m_pass];
    }
    return true;
  }

 private:
  uint32_t m_height;
  bool m_interlaced;
  uint32_t m_y = 0;
  int m_pass = 0;
};

class ImageWriter {
 public:
  ImageWriter(const CanvasView& canvas,
              const GifImageRecord& image,
              const Rgba* table,
              FillObserver* observer)
      : m_canvas(canvas),
        m_table(table),
        m_observer(observer),
        m_left(image.leftPx),
        m_top(image.topPx),
        m_width(image.widthPx),
        m_anyTransparent(image.transparentIndex >= 0),
        m_cursor(image.heightPx, image.interlaced) {
    ScreenRect visible = clipToScreen(image, canvas.widthPx, canvas.heightPx);
    m_visibleWidth = visible.widthPx;
    m_visibleRows = visible.heightPx == 0 ? 0 : canvas.heightPx - m_top;
    m_allVisible = m_visibleWidth == m_width && visible.heightPx == image.heightPx;
    enterRow();
  }

  bool anythingVisible() const { return m_visibleWidth > 0 && m_visibleRows > 0; }
  bool allVisible() const { return m_allVisible; }

  // Puts the `length` first pixels of the string of `entry`.
  void putString(const LzwDecoder& decoder, int entry, size_t length) {
    size_t fullLength = decoder.stringLength(entry);
    if (length == fullLength && m_rowVisible && m_column + length <= m_visibleWidth) {
      // Common case: the whole string lands in one visible row; write it from its end.
      Rgba* dst = m_rowBase + m_column + length;
      unsigned code = static_cast<unsigned>(entry);
      for (size_t i = 0; i < length; ++i) {
        put(--dst, decoder.suffix(static_cast<int>(code)));
        code = decoder.prefix(static_cast<int>(code));
      }
      m_column += static_cast<uint32_t>(length);
      if (m_column == m_width) {
        nextRow();
      }
      return;
    }
    if (!m_allVisible && !spanVisible(length)) {
      skip(length);
      return;
    }
    uint16_t buffer[LzwDecoder::kMaxCodes];
    decoder.expand(entry, buffer);
    putRun(buffer, length);
  }

  // Puts the next `count` pixels, given by their indices.
  template <typename Index>
  void putRun(const Index* indices, size_t count) {
    while (count > 0) {
      size_t take = std::min<size_t>(count, m_width - m_column);
      if (m_rowVisible && m_column < m_visibleWidth) {
        size_t shown = std::min<size_t>(take, m_visibleWidth - m_column);
        putRow(m_rowBase + m_column, indices, shown);
      }
      indices += take;
      count -= take;
      m_column += static_cast<uint32_t>(take);
      if (m_column == m_width) {
        nextRow();
      }
    }
  }

 private:
  void enterRow() {
    uint32_t y = m_cursor.y();
    m_rowVisible = m_visibleWidth > 0 && y < m_visibleRows;
    m_rowBase = m_rowVisible
                    ? m_canvas.pixels + (static_cast<size_t>(m_top) + y) * m_canvas.widthPx + m_left
                    : nullptr;
  }

  void nextRow() {
    m_column = 0;
    if (m_cursor.advance()) {
      enterRow();
    } else {
      m_rowVisible = false;
    }
  }

  // put() along a row, without a branch a pixel on whether its colour is transparent (images
  // that mix transparency and colour pixel by pixel would mispredict it often): a transparent
  // colour keeps what is under it. Apart for a table without transparency and for a drawing
  // nobody watches: the loop is most of the time of drawing, and the checks a pixel were half
  // of its instructions.
  template <typename Index>
  void putRow(Rgba* dst, const Index* indices, size_t count) {
    const Rgba* const table = m_table;
    if (m_observer != nullptr) {
      putRowWatched(dst, indices, count);
    } else if (!m_anyTransparent) {
      for (size_t i = 0; i < count; ++i)
        dst[i] = table[indices[i]];
    } else {
      for (size_t i = 0; i < count; ++i)
        dst[i] = over(table[indices[i]], dst[i]);
    }
  }

  template <typename Index>
  void putRowWatched(Rgba* dst, const Index* indices, size_t count) {
    const Rgba* const table = m_table;
    for (size_t i = 0; i < count; ++i) {
      const Rgba colour = table[indices[i]];
      // One branch on both: a branch on the colour alone would mispredict as it does above.
      if ((static_cast<unsigned>(colour.a != 0) & static_cast<unsigned>(dst[i].a == 0)) != 0)
          [[unlikely]] {
        m_observer->onFill(static_cast<size_t>(dst + i - m_canvas.pixels));
      }
      dst[i] = over(colour, dst[i]);
    }
  }

  // `colour` where it is opaque, else `under`: as words, with a mask, so that the store is
  // unconditional (a compiler makes a store under a condition a branch).
  static Rgba over(Rgba colour, Rgba under) {
    const uint32_t opaque = 0u - static_cast<uint32_t>(colour.a != 0);
    return std::bit_cast<Rgba>((std::bit_cast<uint32_t>(colour) & opaque) |
                               (std::bit_cast<uint32_t>(under) & ~opaque));
  }

  void put(Rgba* dst, uint16_t index) {
    const Rgba& colour = m_table[index];
    if (colour.a != 0) {
      if (dst->a == 0 && m_observer != nullptr) {
        m_observer->onFill(static_cast<size_t>(dst - m_canvas.pixels));
      }
      *dst = colour;
    }
  }

  void skip(size_t count) {
    while (count > 0) {
      size_t take = std::min<size_t>(count, m_width - m_column);
      count -= take;
      m_column += static_cast<uint32_t>(take);
      if (m_column == m_width) {
        nextRow();
      }
    }
  }

  // Whether any of the next `count` pixels lands on the screen.
  bool spanVisible(size_t count) const {
    RowCursor cursor = m_cursor;
    uint32_t column = m_column;
    bool rowVisible = m_rowVisible;
    while (count > 0) {
      if (rowVisible && column < m_visibleWidth) {
        return true;
      }
      size_t take = std::min<size_t>(count, m_width - column);
      count -= take;
      column += static_cast<uint32_t>(take);
      if (column == m_width) {
        column = 0;
        if (!cursor.advance()) {
          return false;
        }
        rowVisible = m_visibleWidth > 0 && cursor.y() < m_visibleRows;
      }
    }
    return false;
  }

  CanvasView m_canvas;
  const Rgba* m_table;
  FillObserver* m_observer;
  uint32_t m_left;
  uint32_t m_top;
  uint32_t m_width;
  uint32_t m_visibleWidth = 0;
  uint32_t m_visibleRows = 0;
  bool m_allVisible = false;
  bool m_anyTransparent;  // the table (buildColourTable's) has a transparent entry
  RowCursor m_cursor;
  uint32_t m_column = 0;
  bool m_rowVisible = false;
  Rgba* m_rowBase = nullptr;
};

thread_local std::vector<uint8_t> t_indices;  // see kMostIndicesDecodedAtOnce

}  // namespace

ScreenRect clipToScreen(const GifImageRecord& image,
                        uint32_t screenWidthPx,
                        uint32_t screenHeightPx) {
  // Images reaching past the screen are cut at its edge; browsers do the same (some grow the
  // screen for the first image instead, which would change the size of every frame).
  if (image.leftPx >= screenWidthPx || image.topPx >= screenHeightPx) {
    return {};
  }
  ScreenRect rect;
  rect.xPx = image.leftPx;
  rect.yPx = image.topPx;
  rect.widthPx = std::min<uint32_t>(image.widthPx, screenWidthPx - image.leftPx);
  rect.heightPx = std::min<uint32_t>(image.heightPx, screenHeightPx - image.topPx);
  if (rect.widthPx == 0 || rect.heightPx == 0) {
    return {};
  }
  return rect;
}

void buildColourTable(const uint8_t* bytes, const GifImageRecord& image, Rgba* table) {
  // Indices beyond the colour table, and every index of an image that has no colour table at
  // all, draw opaque black. The format leaves both undefined; black is what Wuffs and Chromium
  // give, and leaving the canvas untouched instead would make a damaged image look transparent.
  // LzwDecoder::kBeyondColourTable stands for the indices above 255 of code sizes 9 to 11.
  for (size_t k = 0; k < kColourTableSlots; ++k) {
    table[k] = Rgba{0, 0, 0, 255};
  }
  const uint8_t* palette = bytes + image.paletteOffset;
  for (size_t k = 0; k < image.paletteSize; ++k) {
    table[k] = Rgba{palette[3 * k], palette[3 * k + 1], palette[3 * k + 2], 255};
  }
  // The transparent index counts whether or not the colour table reaches it.
  if (image.transparentIndex >= 0) {
    table[image.transparentIndex].a = 0;
  }
}

const Rgba* ColourTableCache::tableOf(const uint8_t* bytes, const GifImageRecord& image) {
  if (m_builds == 0 || bytes != m_bytes || image.paletteOffset != m_paletteOffset ||
      image.paletteSize != m_paletteSize || image.transparentIndex != m_transparentIndex) {
    buildColourTable(bytes, image, m_table);
    m_bytes = bytes;
    m_paletteOffset = image.paletteOffset;
    m_paletteSize = image.paletteSize;
    m_transparentIndex = image.transparentIndex;
    ++m_builds;
  }
  return m_table;
}

DrawResult drawGifImage(const CanvasView& canvas,
                        const uint8_t* bytes,
                        size_t size,
                        const GifImageRecord& image,
                        LzwDecoder* decoder,
                        FillObserver* observer) {
  Rgba table[kColourTableSlots];
  buildColourTable(bytes, image, table);
  return drawGifImage(canvas, bytes, size, image, table, decoder, observer);
}

DrawResult drawGifImage(const CanvasView& canvas,
                        const uint8_t* bytes,
                        size_t size,
                        const GifImageRecord& image,
                        const Rgba* table,
                        LzwDecoder* decoder,
                        FillObserver* observer) {
  DrawResult result;
  uint64_t remaining = static_cast<uint64_t>(image.widthPx) * image.heightPx;
  if (remaining == 0) {
    return result;  // an empty image draws nothing but is still a frame
  }
  if (!image.hasData) {
    result.status = LzwStatus::EndOfData;
    return result;
  }
  ImageWriter writer(canvas, image, table, observer);
  if (!writer.anythingVisible()) {
    // Wholly off the screen: nothing to decode.
    return result;
  }
  decoder->start(bytes, size, image.dataOffset, image.minCodeSize);
  if (writer.allVisible() && image.minCodeSize <= 8 && remaining <= kMostIndicesDecodedAtOnce) {
    // Decoded whole into indices first, each string copied from where it was decoded before,
    // then drawn row by row: walking each string's codes pixel by pixel, one load waiting on
    // the one before, was most of the time of drawing a flat image.
    std::vector<uint8_t>& indices = t_indices;
    const size_t decoded = decoder->decodeInto(indices, remaining);
    writer.putRun(indices.data(), decoded);
    result.pixelsDecoded = decoded;
    result.status = decoded == remaining ? LzwStatus::Complete : decoder->status();
    return result;
  }
  while (remaining > 0) {
    int entry = decoder->nextString();
    if (entry < 0) {
      break;
    }
    // Data for more pixels than the image holds: the surplus is ignored.
    size_t length =
        static_cast<size_t>(std::min<uint64_t>(decoder->stringLength(entry), remaining));
    writer.putString(*decoder, entry, length);
    remaining -= length;
    result.pixelsDecoded += length;
  }
  result.status = remaining == 0 ? LzwStatus::Complete : decoder->status();
  return result;
}

}  // namespace kestrum
