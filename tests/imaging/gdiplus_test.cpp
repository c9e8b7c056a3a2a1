// The frame-access layer: start-up and shutdown, the encoder lookup against lists made for the
// test, the call order the reversal uses (open, dimensions, count, select, save), and the
// statuses of its failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "gdiplus/gdiplus.h"
#include "gif_builder.h"
#include "png/png_io.h"
#include "test_support.h"

namespace kestrum {
namespace {

using namespace gdiplus;
using test::GifBuilder;
using test::GifImageSpec;

// These tests drive the flat frame calls and judge them by status code, output value and file
// written. Most begin by constructing Running, which holds the layer open until the test returns;
// the encoder list, temporary folder and image all belong to that span. Encoder lookups and saves
// read a list they are not handed, so a ScopedEncoderList changes their answers for as long as it
// lives. threeFrames supplies the animation that is saved frame by frame and then reused for the
// failure cases.
CLSID clsidOf(uint8_t tag) {
  // The tag sits in two fields, so different tags give unequal identifiers even where the product
  // wraps. Tag 0 would equal CLSID{}, which the tests treat as no encoder.
  return CLSID{0x11111111u * tag, 0, 0, {tag, 0, 0, 0, 0, 0, 0, 0}};
}

// Only the identifier and the MIME type vary, so a wrong match shows up as a wrong tag.
EncoderDescription encoder(uint8_t tag, std::u16string mime) {
  return EncoderDescription{clsidOf(tag), GUID{}, u"codec", u"desc", u"*.X", std::move(mime)};
}

// Declare it before anything else in a test: locals are destroyed in reverse order, so shutdown
// then comes last. It also runs when a failed ASSERT returns early, which keeps the layer from
// staying open for CallsFailWhileNotStarted.
class Running {
 public:
  Running() {
    GdiplusStartupInput input;
    // ASSERT cannot be used in a constructor, because it returns a value-less result; a failed
    // start is recorded and the test carries on.
    EXPECT_EQ(GdiplusStartup(&m_token, &input, nullptr), Ok);
  }
  ~Running() { GdiplusShutdown(m_token); }

 private:
  uintptr_t m_token = 0;
};

// The stream closes on return, so a load straight afterwards finds the bytes flushed to the file.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

TEST(Gdiplus, EncoderLookupIsExactAndTheLastMatchWins) {
  Running gdiplus;
  struct Case {
    const char* name;
    std::vector<EncoderDescription> encoders;
    int32_t want;  // index, -1 for none
  };
  const Case cases[] = {
      {"empty list", {}, -1},
      {"no PNG", {encoder(1, u"image/bmp"), encoder(2, u"image/jpeg")}, -1},
      {"one PNG", {encoder(1, u"image/bmp"), encoder(2, u"image/png")}, 1},
      {"two PNG",
       {encoder(1, u"image/png"), encoder(2, u"image/gif"), encoder(3, u"image/png")},
       2},
      {"case differs", {encoder(1, u"IMAGE/PNG")}, -1},
      {"longer", {encoder(1, u"image/png ")}, -1},
      {"shorter", {encoder(1, u"image/pn")}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEncoderList list(c.encoders);
    // No case uses tag 0xEE, so an output still equal to it proves that a failed lookup wrote
    // nothing.
    CLSID clsid = clsidOf(0xEE);
    EXPECT_EQ(EncoderClsidForMime(u"image/png", &clsid), c.want);
    CLSID want = c.want < 0 ? clsidOf(0xEE) : c.encoders[static_cast<size_t>(c.want)].clsid;
    EXPECT_TRUE(clsid == want) << "the identifier must be the match's, or untouched";
  }
  // The default list has exactly one PNG encoder.
  CLSID clsid{};
  // Each iteration's list has been destroyed by now, so this lookup sees the default one again.
  EXPECT_EQ(EncoderClsidForMime(u"image/png", &clsid), 0);
  EXPECT_FALSE(clsid == CLSID{});
}

TEST(Gdiplus, EncoderRecordsAndTheirStringsShareOneBuffer) {
  Running gdiplus;
  ScopedEncoderList list({encoder(1, u"image/bmp"), encoder(2, u"image/png")});
  uint32_t count = 0;
  uint32_t size = 0;
  ASSERT_EQ(GdipGetImageEncodersSize(&count, &size), Ok);
  ASSERT_EQ(count, 2u);
  // The element type gives the alignment ImageCodecInfo needs, and the extra element makes up for
  // the division rounding down. With 16-byte elements, a size of 100 gives 6 + 1 elements, or 112
  // bytes.
  std::vector<std::max_align_t> buffer(size / sizeof(std::max_align_t) + 1);
  auto* records = reinterpret_cast<ImageCodecInfo*>(buffer.data());
  // One byte too few must be refused outright, not filled in part.
  EXPECT_EQ(GdipGetImageEncoders(count, size - 1, records), InvalidParameter);
  ASSERT_EQ(GdipGetImageEncoders(count, size, records), Ok);
  const char* begin = reinterpret_cast<const char*>(records);
  for (uint32_t i = 0; i < count; ++i) {
    const char* mime = reinterpret_cast<const char*>(records[i].MimeType);
    // The strings start after the whole record array and inside the reported size, so they live
    // exactly as long as the buffer does.
    EXPECT_GE(mime, begin + count * sizeof(ImageCodecInfo));
    EXPECT_LT(mime, begin + size);
  }
  EXPECT_EQ(std::u16string(records[1].MimeType), u"image/png");
  EXPECT_TRUE(records[1].Clsid == clsidOf(2));
}

// There is deliberately no Running here: the first half needs the layer closed.
TEST(Gdiplus, CallsFailWhileNotStarted) {
  uint32_t count = 0;
  uint32_t size = 0;
  EXPECT_EQ(GdipGetImageEncodersSize(&count, &size), GdiplusNotInitialized);
  CLSID clsid = clsidOf(7);
  EXPECT_EQ(EncoderClsidForMime(u"image/png", &clsid), -1);
  EXPECT_TRUE(clsid == clsidOf(7));
  // A non-null start value lets the check below prove that a failed load clears the output. The
  // pointer is never followed here.
  GpImage* image = reinterpret_cast<GpImage*>(&count);
  EXPECT_EQ(GdipLoadImageFromFile("/nonexistent.gif", &image), GdiplusNotInitialized);
  EXPECT_EQ(image, nullptr);
  // Start, stop, and the layer is closed again; an unknown token changes nothing.
  uintptr_t token = 0;
  GdiplusStartupInput input;
  ASSERT_EQ(GdiplusStartup(&token, &input, nullptr), Ok);
  GdiplusShutdown(token + 1000);
  EXPECT_EQ(GdipGetImageEncodersSize(&count, &size), Ok);
  GdiplusShutdown(token);
  EXPECT_EQ(GdipGetImageEncodersSize(&count, &size), GdiplusNotInitialized);
  GdiplusStartupInput wrongVersion;
  wrongVersion.GdiplusVersion = 2;
  EXPECT_EQ(GdiplusStartup(&token, &wrongVersion, nullptr), UnsupportedGdiplusVersion);
}

// Image i starts at column i and is 5 - i wide, so each ends at the right edge: the last covers
// columns 2 to 4. Later frames therefore depend on what earlier ones left at the left. The fixed
// seed repeats the same picture on every run.
GifBuilder threeFrames() {
  GifBuilder gif(5, 4);
  gif.globalPalette({{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}});
  std::mt19937 rng(3);
  for (int i = 0; i < 3; ++i) {
    GifImageSpec image;
    image.left = static_cast<uint16_t>(i);
    image.width = static_cast<uint16_t>(5 - i);
    image.height = 4;
    image.indices.resize(size_t{image.width} * 4);
    for (uint8_t& v : image.indices) {
      v = static_cast<uint8_t>(rng() % 4);
    }
    gif.image(image);
  }
  return gif;
}

TEST(Gdiplus, FramesGoOutBackwardsAsPngFiles) {
  Running gdiplus;
  test::TempDir dir;
  GifBuilder gif = threeFrames();
  writeFile(dir.file("a.gif"), gif.bytes());
  // Links are followed: the source is whatever the user's path leads to.
  std::filesystem::create_symlink(dir.file("a.gif"), dir.file("link.gif"));
  std::vector<std::vector<Rgba>> want = test::composeReference(gif);
  CLSID png{};
  ASSERT_EQ(EncoderClsidForMime(u"image/png", &png), 0);

  GpImage* image = nullptr;
  ASSERT_EQ(GdipLoadImageFromFile(dir.file("link.gif"), &image), Ok);
  uint32_t dimensions = 0;
  ASSERT_EQ(GdipImageGetFrameDimensionsCount(image, &dimensions), Ok);
  ASSERT_EQ(dimensions, 1u);
  // One slot is enough only because the count was asserted to be 1 just above.
  GUID list[1];
  ASSERT_EQ(GdipImageGetFrameDimensionsList(image, list, dimensions), Ok);
  EXPECT_TRUE(list[0] == FrameDimensionTime);
  uint32_t frames = 0;
  ASSERT_EQ(GdipImageGetFrameCount(image, &list[0], &frames), Ok);
  ASSERT_EQ(frames, 3u);
  // The test comes before the decrement, so the body sees 2, 1, 0 and the unsigned index never
  // wraps inside it.
  for (uint32_t i = frames; i-- > 0;) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    ASSERT_EQ(GdipImageSelectActiveFrame(image, &FrameDimensionTime, i), Ok);
    // Every pass overwrites the same file, so it has to be read back before the next save.
    ASSERT_EQ(GdipSaveImageToFile(image, dir.file("temp.png"), &png, nullptr), Ok);
    const PngPixels read = readPngFile(dir.file("temp.png"));
    // Colour type 3 is palette PNG, which is why the samples below are used as palette indices.
    ASSERT_EQ(read.colorType, 3);
    ASSERT_EQ(read.widthPx, 5u);
    for (size_t p = 0; p < want[i].size(); ++p) {
      uint8_t index = read.samples[p];
      Rgb colour = read.palette.at(index);
      // A PNG's transparency table may be shorter than its palette; entries past its end are
      // opaque.
      bool transparent = index < read.trnsAlpha.size() && read.trnsAlpha[index] == 0;
      if (want[i][p].a == 0) {
        EXPECT_TRUE(transparent) << "pixel " << p;
      } else {
        EXPECT_FALSE(transparent) << "pixel " << p;
        EXPECT_TRUE(colour == (Rgb{want[i][p].r, want[i][p].g, want[i][p].b})) << "pixel " << p;
      }
    }
  }
  EXPECT_EQ(GdipDisposeImage(image), Ok);
  EXPECT_EQ(GdipDisposeImage(image), InvalidParameter) << "a second dispose must be refused";
}

TEST(Gdiplus, FailuresReturnTheirStatus) {
  Running gdiplus;
  test::TempDir dir;
  writeFile(dir.file("a.gif"), threeFrames().bytes());
  // The name ends in .gif but the content does not match, so the status must come from the bytes.
  writeFile(dir.file("png.gif"), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13});
  writeFile(dir.file("huge.gif"), GifBuilder(65535, 65535).bytes());
  std::filesystem::create_directory(dir.file("folder.gif"));

  struct LoadCase {
    const char* name;
    std::string path;
    GpStatus want;
  };
  const LoadCase loads[] = {
      {"missing", dir.file("missing.gif"), FileNotFound},
      {"PNG named .gif", dir.file("png.gif"), UnknownImageFormat},
      {"65535 x 65535 screen", dir.file("huge.gif"), ValueOverflow},
      {"a folder", dir.file("folder.gif"), UnknownImageFormat},
  };
  for (const LoadCase& c : loads) {
    SCOPED_TRACE(c.name);
    GpImage* image = nullptr;
    EXPECT_EQ(GdipLoadImageFromFile(c.path, &image), c.want);
    EXPECT_EQ(image, nullptr);
  }

  GpImage* image = nullptr;
  ASSERT_EQ(GdipLoadImageFromFile(dir.file("a.gif"), &image), Ok);
  GUID other = FrameDimensionTime;
  // Flipping a single bit gives a near miss that only a full comparison rejects.
  other.Data1 ^= 1;
  uint32_t count = 0;
  EXPECT_EQ(GdipImageGetFrameCount(image, &other, &count), InvalidParameter);
  EXPECT_EQ(GdipImageSelectActiveFrame(image, &other, 0), InvalidParameter);
  // The frames are 0 to 2, so 3 is the first index past the end.
  EXPECT_EQ(GdipImageSelectActiveFrame(image, &FrameDimensionTime, 3), InvalidParameter);
  CLSID zero{};
  CLSID png{};
  EncoderClsidForMime(u"image/png", &png);
  EXPECT_EQ(GdipSaveImageToFile(image, dir.file("out.png"), &zero, nullptr), UnknownImageFormat);
  int params = 0;
  EXPECT_EQ(GdipSaveImageToFile(image, dir.file("out.png"), &png, &params), InvalidParameter);
  // Must stay ahead of the successful save below, which creates this very file.
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.png")));
  EXPECT_EQ(GdipSaveImageToFile(image, dir.file("no/such/folder.png"), &png, nullptr), Win32Error);
  {
    // An encoder list without PNG: the identifier looked up earlier no longer saves.
    ScopedEncoderList list({encoder(1, u"image/bmp")});
    EXPECT_EQ(GdipSaveImageToFile(image, dir.file("out.png"), &png, nullptr), UnknownImageFormat);
  }
  // The default list is back once the block ends, so the same identifier saves again.
  EXPECT_EQ(GdipSaveImageToFile(image, dir.file("out.png"), &png, nullptr), Ok);
  EXPECT_EQ(GdipDisposeImage(image), Ok);
  // The variable still holds the old address after the dispose, and the layer must refuse it.
  EXPECT_EQ(GdipImageGetFrameCount(image, &FrameDimensionTime, &count), InvalidParameter);
}

TEST(Gdiplus, FrameCountIsTheFull32BitCount) {
  // 65,537 one-pixel images: the layer reports them all (the caller keeps the low 16 bits).
  Running gdiplus;
  test::TempDir dir;
  // Passing false leaves the trailer off, so images can be appended as raw bytes and the file
  // closed by hand.
  std::vector<uint8_t> bytes = GifBuilder(1, 1).globalPalette({{1, 2, 3}, {4, 5, 6}}).bytes(false);
  const std::vector<uint8_t> image = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0};
  for (int i = 0; i < 65537; ++i) {
    bytes.insert(bytes.end(), image.begin(), image.end());
  }
  bytes.push_back(0x3B);
  writeFile(dir.file("many.gif"), bytes);
  GpImage* source = nullptr;
  ASSERT_EQ(GdipLoadImageFromFile(dir.file("many.gif"), &source), Ok);
  uint32_t count = 0;
  ASSERT_EQ(GdipImageGetFrameCount(source, &FrameDimensionTime, &count), Ok);
  // A count cut to 16 bits would read 1 here, since 65,537 - 65,536 = 1.
  EXPECT_EQ(count, 65537u);
  EXPECT_EQ(GdipDisposeImage(source), Ok);
}

}  // namespace
}  // namespace kestrum
