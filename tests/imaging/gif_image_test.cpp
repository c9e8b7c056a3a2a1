// The writer's output byte for byte, and giflib reading back what it wrote.
#include "encode/gif_writer.h"

#include <gtest/gtest.h>

#include <random>

#include "common/exception.h"
#include "gif_test_util.h"
#include "giflib_reader.h"

namespace kestrum {
namespace {

using test::append;
using test::indexedBitmap;
using test::packCodes;
using test::rgbBitmap;

// Builds the first 13 bytes of a file: the signature, the screen size low byte first, and three
// fixed bytes. The top bit of 0x77 is clear, which in GIF means no global colour table, so each
// image must bring its own. Later tests cut the output at byte 13 because of this length.
std::vector<uint8_t> header(int widthPx, int heightPx) {
  std::vector<uint8_t> out;
  append(out, std::string("GIF89a"));
  append(out, {widthPx & 0xFF, widthPx >> 8, heightPx & 0xFF, heightPx >> 8, 0x77, 0, 0});
  return out;
}

// The looping block is 19 bytes long (3 + 11 + 5) and holds a count of zero. Several tests compare
// against it after calling Create without setting Loops, so they also fix zero as the count a new
// block starts with.
std::vector<uint8_t> loopBlock() {
  std::vector<uint8_t> out;
  append(out, {0x21, 0xFF, 0x0B});
  append(out, std::string("NETSCAPE2.0"));
  append(out, {0x03, 0x01, 0x00, 0x00, 0x00});
  return out;
}

// The position is fixed at the origin and the size goes low byte first. In packed, the top bit
// announces a local colour table and the low three bits n give it 2^(n+1) entries: 0x80 stands for
// 2, 0x81 for 4, 0x87 for 256.
std::vector<uint8_t> descriptor(int widthPx, int heightPx, int packed) {
  std::vector<uint8_t> out;
  append(out,
         {0x2C, 0, 0, 0, 0, widthPx & 0xFF, widthPx >> 8, heightPx & 0xFF, heightPx >> 8, packed});
  return out;
}

std::vector<uint8_t> table(const std::vector<Rgb>& colors, size_t entries) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < entries; ++i) {
    // Entries past the given colours are filled with a default Rgb, the black padding that brings
    // a table up to its power of two.
    const Rgb c = i < colors.size() ? colors[i] : Rgb{};
    append(out, {c.r, c.g, c.b});
  }
  return out;
}

// Starts from an empty vector, so offsets into the result count from the start of the file.
std::vector<uint8_t> save(const TGIFImage& image) {
  std::vector<uint8_t> bytes;
  image.SaveToStream(bytes);
  return bytes;
}

// What giflib reads must be what the frames hold: the same indices, the same colours (padded
// with black to a power of two), transparency, the looping block on the first frame.
void expectGiflibAgrees(TGIFImage& image, const std::vector<uint8_t>& bytes) {
  const test::GiflibFile file = test::readWithGiflib(bytes);
  // A failed ASSERT leaves only this helper, not the test that called it; the caller goes on to
  // its next statement.
  ASSERT_TRUE(file.ok) << file.error;
  EXPECT_EQ(file.screenWidth, image.Width());
  EXPECT_EQ(file.screenHeight, image.Height());
  // A frame without pixels writes no image, so giflib's list is shorter than the image's own.
  // Dropping the empty frames first lets the two lists be compared position by position.
  std::vector<const TGIFFrame*> withImage;
  for (size_t i = 0; i < image.Count(); ++i) {
    if (!image.Images(i).Empty())
      withImage.push_back(&image.Images(i));
  }
  ASSERT_EQ(file.images.size(), withImage.size());
  for (size_t i = 0; i < withImage.size(); ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    const TGIFFrame& frame = *withImage[i];
    const test::GiflibImage& got = file.images[i];
    EXPECT_EQ(got.left, 0);
    EXPECT_EQ(got.top, 0);
    EXPECT_EQ(got.width, frame.Width());
    EXPECT_EQ(got.height, frame.Height());
    EXPECT_FALSE(got.interlaced);
    EXPECT_TRUE(got.hasLocalColorMap);
    std::vector<Rgb> padded = frame.ColorMap();
    // The smallest GIF table has two entries, so doubling starts there: 1 colour is padded to 2, 3
    // to 4, 5 to 8, and 256 stays as it is.
    size_t entries = 2;
    while (entries < padded.size())
      entries *= 2;
    padded.resize(entries);
    EXPECT_EQ(got.colorMap, padded);
    EXPECT_EQ(got.indices, frame.Indices());
    EXPECT_EQ(got.transparentIndex, frame.TransparentIndex());
    // This helper holds only for frames whose DelayCs was left alone; a test that sets a delay has
    // to check giflib's result itself.
    EXPECT_EQ(got.delayCs, 0);
  }
}

const Rgb kRed{255, 0, 0};
const Rgb kBlue{0, 0, 255};

TEST(GifImage, TwoColourFrameByteForByte) {
  TGIFImage image;
  image.Add(indexedBitmap(pf1bit, 2, 2, {kRed, kBlue}, {0, 1, 1, 0}));
  TGIFAppExtNSLoop::Create(image.Images(0)).Loops = 0;
  // The speed has no counterpart in the expected bytes below, so setting it must not change the
  // output.
  image.AnimationSpeed = 100;

  std::vector<uint8_t> want = header(2, 2);
  append(want, loopBlock());
  append(want, descriptor(2, 2, 0x80));
  append(want, table({kRed, kBlue}, 2));
  append(want, {2});  // minimum code size 2, not 1
  // Clear, 0, 1, 1 at 3 bits; the next free code reaches 8 after the third, so 0 and End go
  // at 4 bits.
  append(want, packCodes({{4, 3}, {0, 3}, {1, 3}, {1, 3}, {0, 4}, {5, 4}}));
  append(want, {0x3B});
  const std::vector<uint8_t> bytes = save(image);
  EXPECT_EQ(bytes, want);
  expectGiflibAgrees(image, bytes);
}

TEST(GifImage, FrameBytesPerColourTableSize) {
  const Rgb a{1, 2, 3}, b{4, 5, 6}, c{7, 8, 9}, d{10, 11, 12}, e{13, 14, 15};
  struct Case {
    const char* name;
    TBitmap bitmap;
    int packed;
    std::vector<uint8_t> tableBytes;
    int minCodeSize;
    std::vector<uint8_t> data;
  };
  // One entry here and 255 from the loop make the full 256 entries, 768 bytes.
  std::vector<uint8_t> directTable = table({{10, 20, 30}}, 1);
  for (int i = 1; i < 256; ++i)
    append(directTable, {200, 100, 50});  // entries past the octree's colours repeat the last
  // Clear is 1 << minCodeSize and End is one more. With size 2, free codes start at 6; after 0, 1
  // and 2 the next one is 8, which no longer fits in 3 bits, so End takes 4. With size 3 they
  // start at 10 and reach only 14, so each code stays at 4 bits.
  const Case cases[] = {
      {"3 colours: 4-entry table, last entry black",
       indexedBitmap(pf8bit, 3, 1, {a, b, c}, {0, 1, 2}), 0x81, table({a, b, c}, 4), 2,
       packCodes({{4, 3}, {0, 3}, {1, 3}, {2, 3}, {5, 4}})},
      {"5 colours from 4 bits: 8-entry table, code size 3",
       indexedBitmap(pf4bit, 5, 1, {a, b, c, d, e}, {0, 1, 2, 3, 4}), 0x82,
       table({a, b, c, d, e}, 8), 3,
       packCodes({{8, 4}, {0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {9, 4}})},
      {"direct colour: 256 entries, code size 8", rgbBitmap(2, 1, {{10, 20, 30}, {200, 100, 50}}),
       0x87, directTable, 8, packCodes({{256, 9}, {0, 9}, {1, 9}, {257, 9}})},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TGIFImage image;
    image.Add(tc.bitmap);
    // The block also decides the version: header() expects 89a, while a file without an extension
    // is written as 87a.
    TGIFAppExtNSLoop::Create(image.Images(0));
    std::vector<uint8_t> want = header(tc.bitmap.Width(), 1);
    append(want, loopBlock());
    append(want, descriptor(tc.bitmap.Width(), 1, tc.packed));
    append(want, tc.tableBytes);
    append(want, {tc.minCodeSize});
    append(want, tc.data);
    append(want, {0x3B});
    const std::vector<uint8_t> bytes = save(image);
    EXPECT_EQ(bytes, want);
    expectGiflibAgrees(image, bytes);
  }
}

TEST(GifImage, IndexedPixelsAreUnpackedMostSignificantFirst) {
  // A fixed seed gives the same pixels on each run, so a failure can be repeated.
  std::mt19937 random(7);
  const std::vector<Rgb> palette16 = [] {
    std::vector<Rgb> p;
    for (int i = 0; i < 16; ++i)
      p.push_back(Rgb{static_cast<uint8_t>(i * 16), 0, static_cast<uint8_t>(255 - i)});
    return p;
  }();
  for (TPixelFormat format : {pf1bit, pf4bit, pf8bit}) {
    // At one bit a pixel, width 7 leaves a bit of its byte unused, while 9 and 13 run into a
    // second byte. At four bits, each of these odd widths ends halfway through a byte. Three rows
    // are used so that misread padding shows in the rows after the first.
    for (int widthPx : {1, 7, 9, 13}) {
      SCOPED_TRACE("format " + std::to_string(format) + " width " + std::to_string(widthPx));
      // Eight-bit pixels also stay below 16, because the palette has only 16 colours and an index
      // past it would come back as zero.
      const int levels = format == pf1bit ? 2 : 16;
      std::vector<uint8_t> indices(static_cast<size_t>(widthPx) * 3);
      for (uint8_t& v : indices)
        v = static_cast<uint8_t>(random() % static_cast<unsigned>(levels));
      std::vector<Rgb> palette(palette16.begin(), palette16.begin() + levels);
      TGIFImage image;
      image.Add(indexedBitmap(format, widthPx, 3, palette, indices));
      EXPECT_EQ(image.Images(0).Indices(), indices);
      EXPECT_EQ(image.Images(0).ColorMap(), palette);
      expectGiflibAgrees(image, save(image));
    }
  }
}

TEST(GifImage, EightBitIndexBeyondTheTableBecomesZero) {
  TGIFImage image;
  // The table has three entries, so 3 is the first index outside it and 255 the furthest. Both
  // become 0, while 2 and 1 are kept.
  image.Add(indexedBitmap(pf8bit, 4, 1, {kRed, kBlue, kRed}, {2, 3, 255, 1}));
  EXPECT_EQ(image.Images(0).Indices(), (std::vector<uint8_t>{2, 0, 0, 1}));
  expectGiflibAgrees(image, save(image));
}

TEST(GifImage, IndexBeyondTheTableOfFewBitsStopsTheSave) {
  struct Case {
    TPixelFormat format;
    std::vector<Rgb> palette;
    uint8_t index;
  };
  // Both indices fit their pixel format but not the palette. With one colour the written table
  // would be padded to two entries, yet index 1 still counts as outside: the limit is the number
  // of real colours.
  const Case cases[] = {{pf1bit, {kRed}, 1}, {pf4bit, {kRed, kBlue, kRed}, 9}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.format);
    TGIFImage image;
    // A good frame comes first, so the save has something valid to write before it meets the bad
    // one.
    image.Add(indexedBitmap(pf8bit, 2, 1, {kRed}, {0, 0}));
    // This Add stands outside the try block: the frame must be accepted here, and the error comes
    // only from saving.
    image.Add(indexedBitmap(tc.format, 2, 1, tc.palette, {0, tc.index}));
    std::vector<uint8_t> bytes{1, 2, 3};
    try {
      image.SaveToStream(bytes);
      ADD_FAILURE() << "saved a frame with an index outside its colour table";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Color not in color table");
    }
    // A failed save leaves the caller's vector as it was, without even the header or the good
    // first frame.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
  }
}

TEST(GifImage, EmptyBitmapAddsAFrameWithoutImage) {
  TBitmap empty;
  {
    TGIFImage image;
    image.Add(empty);
    TGIFAppExtNSLoop::Create(image.Images(0)).Loops = 0;
    std::vector<uint8_t> want = header(0, 0);
    append(want, loopBlock());
    append(want, {0x3B});
    const std::vector<uint8_t> bytes = save(image);
    // giflib refuses a file without any image, so the bytes alone are checked here.
    EXPECT_EQ(bytes, want);
  }
  {
    // An empty frame first, then a picture: the looping block directly precedes the picture.
    TGIFImage image;
    empty.Reset(pf24bit, 70000, 0);  // empty, so its size is never checked
    image.Add(empty);
    image.Add(indexedBitmap(pf8bit, 2, 2, {kRed, kBlue}, {0, 1, 1, 0}));
    // The block is attached to the empty frame, yet it must still reach the file although that
    // frame writes no image.
    TGIFAppExtNSLoop::Create(image.Images(0));
    EXPECT_TRUE(image.Images(0).Empty());
    // The screen comes from the picture alone; the empty bitmap's width of 70000 does not count.
    std::vector<uint8_t> want = header(2, 2);
    append(want, loopBlock());
    append(want, descriptor(2, 2, 0x80));
    append(want, table({kRed, kBlue}, 2));
    append(want, {2});
    append(want, packCodes({{4, 3}, {0, 3}, {1, 3}, {1, 3}, {0, 4}, {5, 4}}));
    append(want, {0x3B});
    const std::vector<uint8_t> bytes = save(image);
    EXPECT_EQ(bytes, want);
    const test::GiflibFile file = test::readWithGiflib(bytes);
    ASSERT_TRUE(file.ok) << file.error;
    ASSERT_EQ(file.images.size(), 1u);
    EXPECT_TRUE(file.images[0].hasLoopBlock);
    EXPECT_EQ(file.images[0].loopCount, 0);
  }
}

TEST(GifImage, ScreenIsTheLargestFrameAndEveryFrameSitsAtTheOrigin) {
  // The width comes from the first frame and the height from the second, so the screen of 3 by 4
  // is larger than any single frame. The maximum is taken for each direction separately.
  TGIFImage image;
  image.Add(indexedBitmap(pf8bit, 3, 1, {kRed, kBlue}, {0, 1, 0}));
  image.Add(indexedBitmap(pf8bit, 1, 4, {kBlue, kRed}, {1, 1, 0, 0}));
  image.Add(indexedBitmap(pf8bit, 2, 2, {kBlue, kRed}, {1, 0, 0, 1}));
  TGIFAppExtNSLoop::Create(image.Images(0));
  EXPECT_EQ(image.Width(), 3);
  EXPECT_EQ(image.Height(), 4);
  const std::vector<uint8_t> bytes = save(image);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 13), header(3, 4));
  expectGiflibAgrees(image, bytes);
  const test::GiflibFile file = test::readWithGiflib(bytes);
  ASSERT_EQ(file.images.size(), 3u);
  EXPECT_TRUE(file.images[0].hasLoopBlock);
  EXPECT_FALSE(file.images[1].hasLoopBlock);
}

TEST(GifImage, TransparentColourGetsTheLastMatchingEntry) {
  const Rgb a{9, 9, 9};
  struct Case {
    const char* name;
    TBitmap bitmap;
    Rgb transparent;
    int wantIndex;  // -1: no graphic control block
  };
  // In the first case the colour sits at entries 0 and 2, and 2 is wanted. In the last, the colour
  // differs from a pixel by one step of blue and gets no index, so only an exact match counts.
  const Case cases[] = {
      {"listed twice: the later entry", indexedBitmap(pf8bit, 2, 1, {a, kRed, a}, {0, 1}), a, 2},
      {"not in the table", indexedBitmap(pf8bit, 2, 1, {a, kRed, a}, {0, 1}), kBlue, -1},
      {"quantised, produced exactly", rgbBitmap(2, 1, {{10, 20, 30}, {200, 100, 50}}),
       Rgb{10, 20, 30}, 0},
      {"quantised, not produced", rgbBitmap(2, 1, {{10, 20, 30}, {200, 100, 50}}), Rgb{10, 20, 31},
       -1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TBitmap bitmap = tc.bitmap;
    bitmap.Transparent = true;
    bitmap.TransparentColor = tc.transparent;
    TGIFImage image;
    image.Add(bitmap);
    TGIFAppExtNSLoop::Create(image.Images(0));
    EXPECT_EQ(image.Images(0).TransparentIndex(), tc.wantIndex);
    const std::vector<uint8_t> bytes = save(image);
    // 13 bytes of header and 19 of looping block, so offset 32 is where either a control block or
    // the image descriptor starts.
    const size_t afterLoop = 13 + 19;
    ASSERT_GT(bytes.size(), afterLoop + 8);
    std::vector<uint8_t> next(bytes.begin() + afterLoop, bytes.begin() + afterLoop + 8);
    if (tc.wantIndex >= 0) {
      // The looping block stays first; the control block follows it.
      EXPECT_EQ(next, (std::vector<uint8_t>{0x21, 0xF9, 0x04, 0x01, 0, 0,
                                            static_cast<uint8_t>(tc.wantIndex), 0}));
    } else {
      // Without a transparent colour no control block is written, and the image descriptor follows
      // directly.
      EXPECT_EQ(next[0], 0x2C);
    }
    expectGiflibAgrees(image, bytes);
  }
}

TEST(GifImage, DelayIsWrittenOnlyWhenSet) {
  TGIFImage image;
  TBitmap transparent = indexedBitmap(pf8bit, 2, 1, {kRed, kBlue}, {0, 1});
  transparent.Transparent = true;
  transparent.TransparentColor = kBlue;
  // Add returns a reference to the stored frame, so the delay can still be set after the bitmap
  // has been converted.
  image.Add(indexedBitmap(pf8bit, 2, 1, {kRed, kBlue}, {0, 1})).DelayCs = 300;
  image.Add(transparent).DelayCs = 7;
  const std::vector<uint8_t> bytes = save(image);
  // The delay is stored low byte first: 300 is 0x012C, hence 0x2C, 0x01. The flag byte before it
  // is 0 here and 1 in the second block, where the frame has a transparent entry, index 1.
  const std::vector<uint8_t> first{0x21, 0xF9, 0x04, 0x00, 0x2C, 0x01, 0x00, 0x00};
  const std::vector<uint8_t> second{0x21, 0xF9, 0x04, 0x01, 0x07, 0x00, 0x01, 0x00};
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), first.begin(), first.end()), bytes.end());
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), second.begin(), second.end()), bytes.end());
  const test::GiflibFile file = test::readWithGiflib(bytes);
  ASSERT_EQ(file.images.size(), 2u);
  EXPECT_EQ(file.images[0].delayCs, 300);
  EXPECT_EQ(file.images[0].transparentIndex, -1);
  EXPECT_EQ(file.images[1].delayCs, 7);
  EXPECT_EQ(file.images[1].transparentIndex, 1);
}

TEST(GifImage, WithoutAnyExtensionTheVersionIs87a) {
  TGIFImage image;
  image.Add(indexedBitmap(pf8bit, 2, 1, {kRed, kBlue}, {0, 1}));
  const std::vector<uint8_t> bytes = save(image);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF87a");
  TGIFAppExtNSLoop::Create(image.Images(0));
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF87a");
  // The version is chosen at each save from what the image holds then, so the same image now gives
  // 89a.
  const std::vector<uint8_t> looped = save(image);
  EXPECT_EQ(std::string(looped.begin(), looped.begin() + 6), "GIF89a");
}

TEST(GifImage, LoopCountIsWrittenAsSet) {
  TGIFImage image;
  image.Add(indexedBitmap(pf8bit, 1, 1, {kRed}, {0}));
  TGIFAppExtNSLoop& loop = TGIFAppExtNSLoop::Create(image.Images(0));
  // The two bytes of the count differ, so a swapped order would show: 0x0203 must be written as
  // 0x03, 0x02. The second Create below must also leave this value alone.
  loop.Loops = 0x0203;
  EXPECT_EQ(&TGIFAppExtNSLoop::Create(image.Images(0)), &loop);  // one block per frame
  const std::vector<uint8_t> bytes = save(image);
  std::vector<uint8_t> want{0x21, 0xFF, 0x0B};
  append(want, std::string("NETSCAPE2.0"));
  append(want, {0x03, 0x01, 0x03, 0x02, 0x00, 0x2C});
  // The 20 bytes are the 19 of the looping block and the 0x2C that starts the image right after
  // it.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 13, bytes.begin() + 13 + 20), want);
}

TEST(GifImage, AnimationSpeedIsClampedAndNeverWritten) {
  TGIFImage image;
  image.Add(rgbBitmap(2, 1, {{10, 20, 30}, {200, 100, 50}}));
  TGIFAppExtNSLoop::Create(image.Images(0));
  // Saved before any speed is set, as the reference for both later saves.
  const std::vector<uint8_t> before = save(image);
  // The assignment itself clamps to the range 0 to 1000, so reading the value back gives 1000 here
  // and 0 after -3.
  image.AnimationSpeed = 5000;
  EXPECT_EQ(image.AnimationSpeed, 1000);
  EXPECT_EQ(save(image), before);
  image.AnimationSpeed = -3;
  EXPECT_EQ(image.AnimationSpeed, 0);
  EXPECT_EQ(save(image), before);
}

// GIF stores sizes in 16 bits, so 65535 is the largest that fits. Width and height are each tried
// one past it, and the refusal comes from Add, before anything is saved.
TEST(GifImage, SizesAbove65535AreRefused) {
  TGIFImage image;
  TBitmap wide;
  wide.Reset(pf1bit, 65536, 1);
  wide.Palette = {kRed, kBlue};
  TBitmap tall;
  tall.Reset(pf1bit, 1, 65536);
  tall.Palette = {kRed, kBlue};
  for (const TBitmap* bitmap : {&wide, &tall}) {
    try {
      image.Add(*bitmap);
      ADD_FAILURE() << "added a frame of " << bitmap->Width() << "x" << bitmap->Height();
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Invalid image size");
      EXPECT_EQ(e.error().code, ErrorCode::InvalidImageSize);
    }
  }
  // A refused bitmap leaves no frame behind, so the image can still be used for the accepted size
  // below.
  EXPECT_EQ(image.Count(), 0u);
  wide.Reset(pf1bit, 65535, 1);
  wide.Palette = {kRed, kBlue};
  image.Add(wide);
  EXPECT_EQ(image.Width(), 65535);
  expectGiflibAgrees(image, save(image));
}

TEST(GifImage, EmptyImageCannotBeSavedAndHasNoFirstFrame) {
  TGIFImage image;
  std::vector<uint8_t> bytes;
  try {
    image.SaveToStream(bytes);
    ADD_FAILURE() << "saved an image without frames";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Cannot save empty GIF");
  }
  EXPECT_TRUE(bytes.empty());
  try {
    // With no frames even index 0 is out of range, and the access must throw.
    image.Images(0);
    ADD_FAILURE() << "got a first frame of an empty image";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (0)");
  }
}

TEST(GifImage, ConvertedFramesCanBeAddedLater) {
  const TBitmap bitmap = indexedBitmap(pf8bit, 5, 2, {kRed, kBlue}, {0, 1, 0, 1, 1, 0, 0, 1, 1, 0});
  TGIFImage direct;
  direct.Add(bitmap);
  TGIFImage converted;
  // ConvertFrame needs no image, so the conversion can be done apart from the image that later
  // takes the frame. Adding the finished frame must still update the screen size, as the next two
  // checks show.
  converted.Add(TGIFImage::ConvertFrame(bitmap));
  EXPECT_EQ(converted.Width(), 5);
  EXPECT_EQ(converted.Height(), 2);
  EXPECT_EQ(save(converted), save(direct));
}

TEST(GifImage, SavingTwiceGivesTheSameBytes) {
  std::mt19937 random(3);
  std::vector<Rgb> pixels(64 * 48);
  // The braces evaluate the three calls from left to right, so red, green and blue take the
  // generator's values in a fixed order.
  for (Rgb& p : pixels)
    p = Rgb{static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
            static_cast<uint8_t>(random())};
  TGIFImage image;
  // 3072 random pixels hold far more than 256 colours, so this frame has to be quantised; the
  // indexed one after it keeps its own palette.
  image.Add(rgbBitmap(64, 48, pixels));
  image.Add(indexedBitmap(pf8bit, 3, 1, {kRed, kBlue}, {0, 1, 0}));
  TGIFAppExtNSLoop::Create(image.Images(0));
  const std::vector<uint8_t> first = save(image);
  // Saving must not change the image, or the second result would differ from the first.
  EXPECT_EQ(save(image), first);
  expectGiflibAgrees(image, first);
}

}  // namespace
}  // namespace kestrum
