// Replays every GIF in tests/data/crashers/ (inputs that once crashed or hung the decoder)
// and checks the result recorded beside it in <name>.expect: "error N" (the GifError value)
// or "frames N" (opened with N frames, each of which composes).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "gif/gif_source.h"

namespace kestrum {
namespace {

TEST(GifCrashers, EachReplaysToItsRecordedResult) {
  std::filesystem::path dir = std::filesystem::path(KESTRUM_SOURCE_DIR) / "tests/data/crashers";
  if (!std::filesystem::is_directory(dir)) {
    GTEST_SKIP() << "no crashers recorded";
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".gif") {
      continue;
    }
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream expectFile(std::filesystem::path(entry.path()).replace_extension(".expect"));
    std::string kind;
    long value = -1;
    ASSERT_TRUE(expectFile >> kind >> value) << "no .expect beside the crasher";
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    GifError error = GifError::None;
    auto source = GifSource::fromBytes(bytes, &error);
    if (kind == "error") {
      EXPECT_EQ(source, nullptr);
      EXPECT_EQ(static_cast<long>(error), value) << gifErrorMessage(error);
      continue;
    }
    ASSERT_EQ(kind, "frames");
    ASSERT_NE(source, nullptr) << gifErrorMessage(error);
    ASSERT_EQ(static_cast<long>(source->frameCount()), value);
    for (uint32_t i = source->frameCount(); i-- > 0;) {
      ASSERT_NE(source->composeFrame(i), nullptr) << "frame " << i;
    }
    (void)source->keepsTransparency();
  }
}

}  // namespace
}  // namespace kestrum
