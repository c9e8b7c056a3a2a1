// kestrum-cli's bounds: the memory budget (sizes, the estimate, files that wait and files that
// are refused), the cap on busy threads, and the output written while frames are made.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "busy_threads.h"
#include "common/exception.h"
#include "compose/gif_source.h"
#include "encode/gif_writer.h"
#include "fixtures.h"
#include "memory_budget.h"
#include "reverse_engine.h"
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

// The documented default: at most a quarter of physical memory, never more than 2 GiB, and all
// of 2 GiB where a quarter is more.
TEST(MemoryBudget, DefaultStaysWithinItsDocumentedBounds) {
  const uint64_t physical = PhysicalMemoryBytes();
  ASSERT_GT(physical, 0u);
  const uint64_t budget = DefaultMemoryBudget();
  EXPECT_GT(budget, 0u);
  EXPECT_LE(budget, 2ull << 30);
  EXPECT_LE(budget, physical / 4);
  if (physical >= 8ull << 30)
    EXPECT_EQ(budget, 2ull << 30);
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
  options.onFailure = [&](size_t file, const Error& error) {
    std::lock_guard lock(mutex);
    result.reasons.push_back(files[file] + ": " + error.message);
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

// Whether a file has been read since the watch began (inotify: IN_ACCESS). Opening it to learn
// its size does not count.
class ReadWatch {
 public:
  explicit ReadWatch(const std::string& path) : m_fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    EXPECT_GE(m_fd, 0);
    EXPECT_GE(inotify_add_watch(m_fd, path.c_str(), IN_ACCESS), 0);
  }
  ~ReadWatch() { close(m_fd); }
  bool read() const {
    pollfd watch{m_fd, POLLIN, 0};
    return poll(&watch, 1, 0) != 0;
  }

 private:
  int m_fd;
};

// A file is read whole before its need is known: the size of the opened file is taken from the
// budget first, so a file waiting for memory has not read its file and holds no bytes outside
// the budget.
TEST(MemoryBudget, AFileWaitingForMemoryHasNotReadItsFile) {
  test::TempDir dir;
  const std::string out = dir.file("out");
  fs::create_directory(out);
  const std::string a = dir.file("a.gif");
  writeNoiseGif(a, 64, 3, 5);
  MemoryBudget budget(needOf(a, 0));
  ASSERT_TRUE(budget.tryReserve(budget.total()));  // another file holds it all
  ReadWatch watch(a);
  RunResult run;
  std::thread reversal([&] { run = runFiles({a}, out, 1, &budget); });
  while (budget.waiters() == 0)
    std::this_thread::yield();
  EXPECT_FALSE(watch.read()) << "the file was read before its memory was free";
  budget.release(budget.total());
  reversal.join();
  EXPECT_EQ(run.failures, 0u) << (run.reasons.empty() ? "" : run.reasons[0]);
  test::expectReversed(a, ReverseOutputPath(a, out));
  EXPECT_EQ(budget.inUse(), 0u);
}

// A file larger than the whole budget is refused from its size, in every mode, before a byte
// of it is read: eight such files at once cannot take eight times their size.
TEST(MemoryBudget, AFileLargerThanTheBudgetIsRefusedUnread) {
  test::TempDir dir;
  const std::string out = dir.file("out");
  fs::create_directory(out);
  const std::string big = dir.file("big.gif");
  writeNoiseGif(big, 200, 3, 6);
  const uint64_t bytes = fs::file_size(big);
  MemoryBudget budget(bytes - 1);
  const struct {
    bool optimize;
    bool pingPong;
  } modes[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(std::string(mode.optimize ? "-O" : "default") +
                 (mode.pingPong ? " ping-pong" : ""));
    ReadWatch watch(big);
    EngineOptions options;
    options.budget = &budget;
    options.optimize = mode.optimize;
    options.pingPong = mode.pingPong;
    EngineResult result = ReverseFileToFolder(big, out, options);
    EXPECT_FALSE(result.written);
    EXPECT_EQ(result.error.code, ErrorCode::OverMemoryBudget);
    EXPECT_EQ(result.error.message, FileOverBudgetMessage(bytes, budget.total()));
    EXPECT_FALSE(watch.read()) << "the file was read before it was refused";
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_EQ(budget.peakInUse(), 0u);
  }
}

// The threads of this process, seen from outside the engine through /proc/self/task while a
// run goes on: how many there are, and how many are running or ready to run (state R). Left out
// of the running count: the sampling thread, and threads that were there before the sampler
// besides the one that made it (a sanitizer's own background thread wakes up now and then).
class ThreadSampler {
 public:
  ThreadSampler()
      : m_before(threadsBesides(std::to_string(gettid()))), m_thread([this] { sample(); }) {
    while (m_samples.load() == 0)
      std::this_thread::yield();
  }
  ~ThreadSampler() {
    m_stop = true;
    m_thread.join();
  }
  // The most threads there were at once, this one included.
  int peakThreads() const { return m_peakThreads.load(); }
  // The most threads running at once in two samples in a row: a thread woken by another that
  // is about to wait shows as running for a moment, a thread that works holds the state.
  int peakRunning() const { return m_peakRunning.load(); }
  void reset() {
    const int samples = m_samples.load();
    m_peakThreads = 0;
    m_peakRunning = 0;
    while (m_samples.load() < samples + 2)
      std::this_thread::yield();
  }

 private:
  void sample() {
    const std::string self = std::to_string(gettid());
    int previousRunning = 0;
    while (!m_stop) {
      int threads = 0;
      int running = 0;
      std::error_code error;
      for (const auto& entry : fs::directory_iterator("/proc/self/task", error)) {
        ++threads;
        const std::string name = entry.path().filename();
        if (name == self || m_before.count(name) != 0)
          continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        std::getline(in, line);
        const size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R')
          ++running;
      }
      m_peakThreads = std::max(m_peakThreads.load(), threads);
      m_peakRunning = std::max(m_peakRunning.load(), std::min(running, previousRunning));
      previousRunning = running;
      m_samples.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  static std::set<std::string> threadsBesides(const std::string& self) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/task", error))
      if (entry.path().filename() != self)
        names.insert(entry.path().filename());
    return names;
  }
  const std::set<std::string> m_before;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_samples{0};
  std::atomic<int> m_peakThreads{0};
  std::atomic<int> m_peakRunning{0};
  std::thread m_thread;
};

// Under ThreadSanitizer the sampler sees one thread more running than -j allows (4 at -j 3), which
// the plain build never shows: the runtime's own work as threads end and start. The count of
// threads running at once is checked without it; the count of threads started still is.
#if defined(__SANITIZE_THREAD__)
constexpr bool kRunningCountHolds = false;
#else
constexpr bool kRunningCountHolds = true;
#endif

// -j N caps the threads working at once (frame workers, the optimiser's helpers and the
// threads that ask for frames together), whatever the number of files. Counted from outside
// the engine: the threads a run starts, and those running at once.
TEST(ThreadCap, ThreadsAtWorkNeverExceedJobs) {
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
  };
  const Case cases[] = {
      {1, &one, false},    {1, &many, false},      {3, &one, false},       {3, &many, false},
      {2, &one, false},    {1, &oneStripes, true}, {2, &oneStripes, true}, {1, &stripes, true},
      {2, &stripes, true}, {3, &stripes, true},    {4, &stripes, true},
  };
  ThreadSampler sampler;
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("-j " + std::to_string(c.jobs) + (c.optimize ? " --optimize" : "") + " on " +
                 std::to_string(c.files->size()) + " files");
    const std::string out = dir.file("out" + std::to_string(run++));
    fs::create_directory(out);
    sampler.reset();
    const int before = sampler.peakThreads();  // this thread and the sampler
    ASSERT_EQ(BusyThreadsNow(), 0u);
    ResetBusyThreadsPeak();
    MemoryBudget budget(DefaultMemoryBudget());
    RunResult result = runFiles(*c.files, out, c.jobs, &budget, c.optimize);
    EXPECT_EQ(result.failures, 0u);
    const int started = sampler.peakThreads() - before;
    // The calling thread is one of the run's threads: -j N starts at most N - 1 beside it
    // (file threads, frame workers, the optimised output's coding workers), -j 1 none.
    // Sampling can miss a thread that lives less than a sample apart, so only upper bounds are
    // checked from outside.
    EXPECT_LE(started, static_cast<int>(c.jobs) - 1);
    if (kRunningCountHolds)
      EXPECT_LE(sampler.peakRunning(), static_cast<int>(c.jobs));
    // The engine's own count agrees.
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
