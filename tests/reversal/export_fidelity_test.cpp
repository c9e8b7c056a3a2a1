// What the frame export lets through to the output, on small crafted sources, by both the
// window's path and kestrum-cli's engine: an opaque file never gets a transparent colour (nor
// the table entry for one), a frame of exactly 256 colours stays exact, and once a file has
// set the transparent mark, no opaque pixel of a later frame turns see-through, also where the
// frame is quantised.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "reverse_engine.h"
#include "reverse_output_path.h"
#include "test_support.h"
#include "window_path.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

class ExportFidelityTest : public test::WindowPathTest {
 protected:
  // Reverses the source by the window's path and by the engine; returns both outputs.
  std::vector<std::string> reverseBothWays(const std::string& name,
                                           const std::vector<uint8_t>& gif) {
    const std::string source = m_files.file(name);
    test::writeBytes(source, gif);
    const std::string window = m_files.file("window");
    const std::string engine = m_files.file("engine");
    fs::create_directories(window);
    fs::create_directories(engine);
    reverseByWindow(source, window);
    EngineResult result = ReverseFileToFolder(source, engine, EngineOptions());
    EXPECT_TRUE(result.written) << result.error.message;
    m_source = source;
    return {ReverseOutputPath(source, window), result.outputPath};
  }

  // Every pixel an output frame puts on its transparent index is transparent in the source
  // frame it came from. Returns the number of output frames that have a transparent index.
  int expectOnlyTransparentPixelsSeeThrough(const std::string& output) {
    const test::DecodedGif in = test::decodeOrFail(m_source);
    const test::GiflibFile out = test::readFileWithGiflib(output);
    EXPECT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.images.size(), in.frames.size());
    int withTransparency = 0;
    const size_t n = in.frames.size();
    for (size_t k = 0; k < out.images.size() && k < n; ++k) {
      const test::GiflibImage& image = out.images[k];
      if (image.transparentIndex < 0)
        continue;
      ++withTransparency;
      const std::vector<Rgba>& want = in.frames[n - 1 - k];
      int seeThrough = 0;
      for (size_t p = 0; p < image.indices.size(); ++p)
        seeThrough += image.indices[p] == image.transparentIndex && want[p].a != 0;
      EXPECT_EQ(seeThrough, 0) << "output frame " << k << ": opaque pixels made transparent";
    }
    return withTransparency;
  }

  test::TempDir m_files;

 private:
  std::string m_source;
};

TEST_F(ExportFidelityTest, OpaqueTwoColourFrameGetsATwoEntryTableAndNoTransparentIndex) {
  for (const std::string& output : reverseBothWays("two.gif", test::opaqueTwoColourGif())) {
    SCOPED_TRACE(output);
    test::GiflibFile file = test::readFileWithGiflib(output);
    ASSERT_TRUE(file.ok) << file.error;
    ASSERT_EQ(file.images.size(), 2u);
    for (const test::GiflibImage& image : file.images) {
      EXPECT_EQ(image.colorMap.size(), 2u) << "want the packed byte 0x80";
      EXPECT_EQ(image.transparentIndex, -1);
    }
    std::vector<uint8_t> bytes = test::readBytes(output);
    // Header, screen, looping block: the first image descriptor's packed byte follows.
    ASSERT_GT(bytes.size(), 6u + 7 + 19 + 10);
    EXPECT_EQ(bytes[6 + 7 + 19], 0x2C) << "no graphic control block before the first image";
    EXPECT_EQ(bytes[6 + 7 + 19 + 9], 0x80);
    test::expectReversed(m_files.file("two.gif"), output);
  }
}

TEST_F(ExportFidelityTest, OpaqueFrameOfExactly256ColoursComesOutExact) {
  for (const std::string& output : reverseBothWays("c256.gif", test::opaque256ColourGif())) {
    SCOPED_TRACE(output);
    test::GiflibFile file = test::readFileWithGiflib(output);
    ASSERT_TRUE(file.ok) << file.error;
    for (const test::GiflibImage& image : file.images)
      EXPECT_EQ(image.transparentIndex, -1);
    test::expectReversed(m_files.file("c256.gif"), output);
  }
}

TEST_F(ExportFidelityTest, QuantisedNearBlackFrameOfAnOpaqueFileHasNoTransparentIndex) {
  for (const std::string& output : reverseBothWays("dark.gif", test::nearBlackRichGif())) {
    SCOPED_TRACE(output);
    EXPECT_EQ(expectOnlyTransparentPixelsSeeThrough(output), 0);
    // The first image alone has 256 colours: it is the exact last output frame.
    test::DecodedGif in = test::decodeOrFail(m_files.file("dark.gif"));
    test::DecodedGif out = test::decodeOrFail(output);
    ASSERT_EQ(out.frames.size(), 2u);
    EXPECT_TRUE(test::samePixels(out.frames[1], in.frames[0]));
  }
}

TEST_F(ExportFidelityTest, AfterTheMarkIsSetNoOpaquePixelTurnsSeeThrough) {
  for (const std::string& output : reverseBothWays("mark.gif", test::markThenRichGif())) {
    SCOPED_TRACE(output);
    // The first output frame sets the mark; the quantised one after it must not use it.
    test::GiflibFile file = test::readFileWithGiflib(output);
    ASSERT_TRUE(file.ok) << file.error;
    ASSERT_EQ(file.images.size(), 3u);
    EXPECT_GE(file.images[0].transparentIndex, 0) << "the source's transparency is kept";
    expectOnlyTransparentPixelsSeeThrough(output);
    test::DecodedGif in = test::decodeOrFail(m_files.file("mark.gif"));
    test::DecodedGif out = test::decodeOrFail(output);
    EXPECT_TRUE(test::samePixels(out.frames[0], in.frames[2]));
    EXPECT_TRUE(test::samePixels(out.frames[2], in.frames[0]));
  }
}

}  // namespace
}  // namespace kestrum
