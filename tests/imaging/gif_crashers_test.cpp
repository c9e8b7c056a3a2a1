// Replays every GIF in tests/data/crashers/ (inputs that once crashed or hung the decoder)
// and checks the result recorded beside it in <name>.expect: "error <message>" (the reader's
// message for the file) or "frames N" (opened with N frames, each of which composes).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "compose/gif_source.h"
#include "test_support.h"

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
    std::string value;
    ASSERT_TRUE(expectFile >> kind >> std::ws && std::getline(expectFile, value))
        << "no .expect beside the crasher";
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    Error error;
    auto source = test::loadGif(bytes, &error);
    if (kind == "error") {
      EXPECT_EQ(source, nullptr);
      EXPECT_EQ(error.message, value);
      continue;
    }
    ASSERT_EQ(kind, "frames");
    ASSERT_NE(source, nullptr) << error.message;
    ASSERT_EQ(std::to_string(source->frameCount()), value);
    for (uint32_t i = source->frameCount(); i-- > 0;) {
      ASSERT_NE(source->composeFrame(i), nullptr) << "frame " << i;
    }
    (void)source->keepsTransparency();
  }
}

}  // namespace
}  // namespace kestrum
