// The temporary file of the optimised output: what is appended reads back the same from the
// file, from the buffer and across the two; data that fits the buffer never needs the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "optimize/spill_file.h"
#include "test_support.h"

namespace kestrum {
namespace {

std::vector<uint8_t> counting(size_t size, uint8_t from) {
  std::vector<uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), from);
  return bytes;
}

TEST(SpillFile, ReadsBackFromTheFileTheBufferAndAcrossThem) {
  constexpr size_t kBuffer = SpillFile::kBufferBytes;
  // Totals below the buffer, at it, and past it by less and more than a buffer.
  for (const size_t total : {size_t{1000}, kBuffer, kBuffer + 1, 2 * kBuffer + 999}) {
    SCOPED_TRACE(testing::Message() << total << " bytes");
    test::TempDir folder;
    SpillFile spill(folder.path().string());
    const std::vector<uint8_t> all = counting(total, 3);
    // In pieces of uneven sizes, as coded frames come.
    for (size_t at = 0, piece = 1; at < total; at += piece, piece = piece * 3 + 7) {
      piece = std::min(piece, total - at);
      EXPECT_EQ(spill.append(all.data() + at, piece), at);
    }
    ASSERT_EQ(spill.size(), total);
    // The last bytes (from the buffer, before a read from the file writes it out), a stretch
    // across a buffer's edge, the middle and the first bytes.
    for (const size_t offset : {total - 1, kBuffer - 5, total / 2, size_t{0}}) {
      if (offset >= total)
        continue;
      const size_t size = std::min<size_t>(total - offset, 10);
      std::vector<uint8_t> got(size);
      spill.read(offset, got.data(), size);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + static_cast<ptrdiff_t>(offset)))
          << "at " << offset;
    }
    std::vector<uint8_t> whole(total);
    spill.read(0, whole.data(), total);
    EXPECT_EQ(whole, all);
  }
}

// A folder that cannot take the file fails only once the data outgrows the buffer; the
// optimised output opens its file at once, so that such a folder fails before any work.
TEST(SpillFile, NeedsItsFolderOnlyForMoreThanTheBuffer) {
  test::TempDir folder;
  const std::string missing = (folder.path() / "missing").string();
  SpillFile small(missing);
  const std::vector<uint8_t> bytes = counting(100, 0);
  small.append(bytes.data(), bytes.size());
  std::vector<uint8_t> got(bytes.size());
  small.read(0, got.data(), got.size());
  EXPECT_EQ(got, bytes);

  SpillFile large(missing);
  const std::vector<uint8_t> more = counting(SpillFile::kBufferBytes, 0);
  const auto error = test::failureOf([&] { large.append(more.data(), more.size()); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, ErrorCode::CannotCreate);

  SpillFile opened(missing);
  EXPECT_TRUE(test::failureOf([&] { opened.open(); }).has_value());
}

}  // namespace
}  // namespace kestrum
