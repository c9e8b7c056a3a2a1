/*
 * Checks how a bitmap derives its bytes per row from pixel format and width, and that a refused
 * size throws and leaves it empty.
 */
#include "common/bitmap.h"

#include <gtest/gtest.h>

namespace kestrum {
namespace {

TEST(Bitmap, RowSizesFollowThePixelFormat) {
  struct Case {
    TPixelFormat format;
    int widthPx;
    size_t bytesPerRow;
  };
  // Rows round up to whole bytes and no further: 9 one-bit pixels take 2 bytes, 5 pixels of 24
  // bits take 15.
  const Case cases[] = {
      {pf1bit, 9, 2}, {pf4bit, 3, 2}, {pf8bit, 5, 5}, {pf24bit, 5, 15}, {pf32bit, 5, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    TBitmap bitmap;
    bitmap.Reset(c.format, c.widthPx, 3);
    EXPECT_EQ(bitmap.BytesPerRow(), c.bytesPerRow);
    EXPECT_EQ(bitmap.ScanLine(2)[c.bytesPerRow - 1], 0);
  }
}

TEST(Bitmap, RefusesSizesBeyondTheLimit) {
  TBitmap bitmap;
  EXPECT_THROW(bitmap.Reset(pf32bit, 65535, 65535), std::bad_alloc);
  EXPECT_THROW(bitmap.Reset(pf8bit, -1, 1), std::bad_alloc);
  EXPECT_TRUE(bitmap.Empty());
}

}  // namespace
}  // namespace kestrum
