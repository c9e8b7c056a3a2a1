// kestrum-cli's bounds: the memory budget (sizes, the estimate, files that wait and files that
// are refused), the cap on busy threads, and the output written while frames are made.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "busy_threads.h"
#include "common/exception.h"
#include "encode/gif_writer.h"
#include "fixtures.h"
#include "gif/gif_source.h"
#include "memory_budget.h"
#include "reverse_files.h"
#include "reverse_output_path.h"
#include "test_support.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

TEST(MemoryBudget, ParsesSizes) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t bytes;
  };
  const Case cases[] = {
      {"1048576", true, 1048576},
      {"512M", true, 512ull << 20},
      {"512m", true, 512ull << 20},
      {"2G", true, 2ull << 30},
      {"2GiB", true, 2ull << 30},
      {"2gb", true, 2ull << 30},
      {"300k", true, 300ull << 10},
      {"1.5G", true, 3ull << 29},
      {"1T", true, 1ull << 40},
      {"17B", true, 17},
      {"", false, 0},
      {"0", false, 0},
      {"0.1", false, 0},
      {"M", false, 0},
      {"-5M", false, 0},
      {"5X", false, 0},
      {"5 M", false, 0},
      {"1.2.3G", false, 0},
      {"99999999999999999999", false, 0},
      {"20000000T", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t bytes = 0;
    EXPECT_EQ(ParseMemorySize(c.text, &bytes), c.ok);
    if (c.ok)
      EXPECT_EQ(bytes, c.bytes);
  }
  EXPECT_EQ(FormatMemorySize(512ull << 20), "512 MiB");
  EXPECT_EQ(FormatMemorySize((1ull << 30) + (1ull << 28)), "1.3 GiB");
  EXPECT_EQ(FormatMemorySize(17), "17 bytes");
}

TEST(MemoryBudget, DefaultIsAQuarterOfPhysicalMemoryAtMostTwoGiB) {
  const uint64_t physical = PhysicalMemoryBytes();
  ASSERT_GT(physical, 0u);
  EXPECT_EQ(DefaultMemoryBudget(), std::min<uint64_t>(physical / 4, 2ull << 30));
}

// Waiters are served in order: a small need that would fit does not pass a large one that
// came first.
TEST(MemoryBudget, WaitersAreServedInOrder) {
  MemoryBudget budget(100);
  ASSERT_TRUE(budget.tryReserve(60));
  std::thread large([&] { budget.reserve(80); });
  while (budget.waiters() == 0)
    std::this_thread::yield();
  EXPECT_FALSE(budget.tryReserve(30));  // free, but the larger need came first
  budget.release(60);
  large.join();
  EXPECT_EQ(budget.inUse(), 80u);
  EXPECT_FALSE(budget.tryReserve(30));
  EXPECT_TRUE(budget.tryReserve(20));
  EXPECT_EQ(budget.peakInUse(), 100u);
}

// A noise animation: `frames` full-screen frames of 256 colours.
void writeNoiseGif(const std::string& path, int side, int frames, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<TBitmap> bitmaps;
  for (int k = 0; k < frames; ++k) {
    TBitmap bitmap;
    bitmap.Reset(pf8bit, side, side);
    bitmap.Palette.resize(256);
    for (int i = 0; i < 256; ++i) {
      bitmap.Palette[static_cast<size_t>(i)] = {static_cast<uint8_t>(random()),
                                                static_cast<uint8_t>(random()),
                                                static_cast<uint8_t>(random())};
    }
    for (int y = 0; y < side; ++y) {
      uint8_t* row = bitmap.ScanLine(y);
      for (int x = 0; x < side; ++x)
        row[x] = static_cast<uint8_t>(random());
    }
    bitmaps.push_back(std::move(bitmap));
  }
  test::writeGif(path, bitmaps);
}

uint64_t needOf(const std::string& path, unsigned frameThreads) {
  Error error;
  std::unique_ptr<GifSource> source = test::openGif(path, &error);
  EXPECT_NE(source, nullptr);
  return source ? ReversalMemoryNeed(*source, frameThreads) : 0;
}

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

struct RunResult {
  size_t failures = 0;
  std::vector<std::string> reasons;
};

RunResult runFiles(const std::vector<std::string>& files,
                   const std::string& folder,
                   unsigned jobs,
                   MemoryBudget* budget,
                   bool optimize = false) {
  RunResult result;
  std::mutex mutex;
  ReverseFilesOptions options;
  options.folder = folder;
  options.jobs = jobs;
  options.budget = budget;
  options.optimize = optimize;
  options.onFailure = [&](size_t file, const std::string& reason) {
    std::lock_guard lock(mutex);
    result.reasons.push_back(files[file] + ": " + reason);
  };
  result.failures = ReverseFiles(files, options);
  return result;
}

// A file that alone needs more than the budget fails with both figures and leaves nothing; the
// files around it are written.
TEST(MemoryBudget, FileOverTheBudgetFailsWhileOthersAreWritten) {
  test::TempDir dir;
  const std::string out = dir.file("out");
  fs::create_directory(out);
  const std::string small1 = dir.file("small1.gif");
  const std::string big = dir.file("big.gif");
  const std::string small2 = dir.file("small2.gif");
  writeNoiseGif(small1, 16, 3, 1);
  writeNoiseGif(big, 600, 2, 2);
  writeNoiseGif(small2, 16, 3, 3);
  const uint64_t smallNeed = needOf(small1, 0);
  const uint64_t bigNeed = needOf(big, 0);
  ASSERT_LT(2 * smallNeed, bigNeed);
  MemoryBudget budget(2 * smallNeed);
  RunResult run = runFiles({small1, big, small2}, out, 2, &budget);
  EXPECT_EQ(run.failures, 1u);
  ASSERT_EQ(run.reasons.size(), 1u);
  EXPECT_EQ(run.reasons[0], big + ": " + OverBudgetMessage(bigNeed, budget.total()));
  EXPECT_EQ(namesIn(out), (std::set<std::string>{"Reverse-small1.gif", "Reverse-small2.gif"}));
  test::expectReversed(small1, ReverseOutputPath(small1, out));
  test::expectReversed(small2, ReverseOutputPath(small2, out));
  EXPECT_LE(budget.peakInUse(), budget.total());
  EXPECT_EQ(budget.inUse(), 0u);
}

// Two files that fit the budget only one at a time are both written, one after the other, even
// with a thread for each.
TEST(MemoryBudget, FilesThatFitOnlyOneAtATimeAreBothWritten) {
  test::TempDir dir;
  const std::string out = dir.file("out");
  fs::create_directory(out);
  const std::string a = dir.file("a.gif");
  const std::string b = dir.file("b.gif");
  writeNoiseGif(a, 300, 4, 4);
  writeNoiseGif(b, 300, 4, 4);  // the same need as a
  const uint64_t need = needOf(a, 0);
  ASSERT_EQ(needOf(b, 0), need);
  MemoryBudget budget(need + need / 2);
  RunResult run = runFiles({a, b}, out, 2, &budget);
  EXPECT_EQ(run.failures, 0u) << (run.reasons.empty() ? "" : run.reasons[0]);
  test::expectReversed(a, ReverseOutputPath(a, out));
  test::expectReversed(b, ReverseOutputPath(b, out));
  // One need at a time, beside the bytes of the file that waits for its turn.
  EXPECT_GE(budget.peakInUse(), need);
  EXPECT_LE(budget.peakInUse(), need + fs::file_size(b));
  EXPECT_EQ(budget.inUse(), 0u);
}

// A file is read whole before its need is known: its size is taken from the budget first, so a
// file waiting for memory has not even opened its file (inotify sees no open) and holds no bytes
// outside the budget.
TEST(MemoryBudget, AFileWaitingForMemoryHasNotReadItsFile) {
  test::TempDir dir;
  const std::string out = dir.file("out");
  fs::create_directory(out);
  const std::string a = dir.file("a.gif");
  writeNoiseGif(a, 64, 3, 5);
  MemoryBudget budget(needOf(a, 0));
  ASSERT_TRUE(budget.tryReserve(budget.total()));  // another file holds it all
  const int inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(inotify, 0);
  ASSERT_GE(inotify_add_watch(inotify, a.c_str(), IN_OPEN | IN_ACCESS), 0);
  RunResult run;
  std::thread reversal([&] { run = runFiles({a}, out, 1, &budget); });
  while (budget.waiters() == 0)
    std::this_thread::yield();
  pollfd watch{inotify, POLLIN, 0};
  EXPECT_EQ(poll(&watch, 1, 0), 0) << "the file was read before its memory was free";
  budget.release(budget.total());
  reversal.join();
  close(inotify);
  EXPECT_EQ(run.failures, 0u) << (run.reasons.empty() ? "" : run.reasons[0]);
  test::expectReversed(a, ReverseOutputPath(a, out));
  EXPECT_EQ(budget.inUse(), 0u);
}

// -j N caps the threads busy at once, frame workers, the optimiser's helpers and the threads
// that ask for frames together, whatever the number of files; counted by the engine, not
// timed. A helper is counted: with --optimize, -j 2 on one file reaches 2.
TEST(ThreadCap, BusyThreadsNeverExceedJobs) {
  test::TempDir dir;
  std::vector<std::string> many;
  for (int i = 0; i < 4; ++i) {
    many.push_back(dir.file("f" + std::to_string(i) + ".gif"));
    writeNoiseGif(many.back(), 96, 12, 10 + static_cast<unsigned>(i));
  }
  const std::vector<std::string> one = {many[0]};
  std::vector<std::string> stripes;
  for (int i = 0; i < 3; ++i) {
    stripes.push_back(dir.file("s" + std::to_string(i) + ".gif"));
    test::writeGif(stripes.back(), test::stripeFrames(160, 4));
  }
  const std::vector<std::string> oneStripes = {stripes[0]};
  struct Case {
    unsigned jobs;
    const std::vector<std::string>* files;
    bool optimize;
    unsigned wantPeak;  // 0: anything from 1 to jobs
  };
  const Case cases[] = {
      {1, &one, false, 1},       {1, &many, false, 1},   {3, &one, false, 0},
      {3, &many, false, 0},      {2, &one, false, 0},    {1, &oneStripes, true, 1},
      {2, &oneStripes, true, 0}, {1, &stripes, true, 1}, {2, &stripes, true, 0},
      {3, &stripes, true, 0},    {4, &stripes, true, 0},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("-j " + std::to_string(c.jobs) + (c.optimize ? " --optimize" : "") + " on " +
                 std::to_string(c.files->size()) + " files");
    const std::string out = dir.file("out" + std::to_string(run++));
    fs::create_directory(out);
    ASSERT_EQ(BusyThreadsNow(), 0u);
    ResetBusyThreadsPeak();
    MemoryBudget budget(DefaultMemoryBudget());
    RunResult result = runFiles(*c.files, out, c.jobs, &budget, c.optimize);
    EXPECT_EQ(result.failures, 0u);
    if (c.wantPeak != 0)
      EXPECT_EQ(BusyThreadsPeak(), c.wantPeak);
    EXPECT_GE(BusyThreadsPeak(), 1u);
    EXPECT_LE(BusyThreadsPeak(), c.jobs);
    EXPECT_EQ(BusyThreadsNow(), 0u);
    for (const std::string& file : *c.files)
      test::expectReversed(file, ReverseOutputPath(file, out));
  }
}

// A streamed image writes the bytes a held one writes; a save that fails leaves no file.
TEST(StreamedOutput, SameBytesAsHeldAndNothingLeftOnFailure) {
  test::TempDir dir;
  std::vector<TBitmap> frames;
  for (int k = 0; k < 5; ++k)
    frames.push_back(test::richFrame(40, 30, k, k % 2 == 1));
  auto build = [&](TGIFImage& image) {
    for (size_t k = 0; k < frames.size(); ++k) {
      TGIFFrame& frame = image.Add(frames[k]);
      if (k == 0)
        TGIFAppExtNSLoop::Create(frame).Loops = 0;
      frame.DelayCs = static_cast<uint16_t>(3 * k);
    }
  };
  TGIFImage held;
  build(held);
  std::vector<uint8_t> want;
  held.SaveToStream(want);

  const std::string path = dir.file("streamed.gif");
  TGIFImage streamed;
  streamed.StreamTo(path, 40, 30);
  build(streamed);
  EXPECT_EQ(streamed.Count(), 5u);
  EXPECT_THROW(streamed.Images(0), kestrum::Exception);  // already in the file
  EXPECT_NO_THROW(streamed.Images(4));
  streamed.SaveToFile(path);
  EXPECT_EQ(test::readBytes(path), want);

  const std::string failed = dir.file("failed.gif");
  {
    TGIFImage tooSmall;
    tooSmall.StreamTo(failed, 20, 30);  // narrower than the frames
    EXPECT_THROW(build(tooSmall), kestrum::Exception);
  }
  EXPECT_EQ(namesIn(dir.path().string()), (std::set<std::string>{"streamed.gif"}));
}

}  // namespace
}  // namespace kestrum
