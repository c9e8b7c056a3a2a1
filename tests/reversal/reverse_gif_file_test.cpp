// ReverseGIFFile driven by a fake window: frame order, captions, cancel, failures, and the
// temporary frame file.
#include "reverse_gif_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "UnitCommon.h"
#include "compose/gif_source.h"
#include "fixtures.h"
#include "gdiplus/gdiplus.h"
#include "png/frame_export.h"
#include "png/picture.h"
#include "reverse_engine.h"
#include "test_support.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

// Stands in for the program's window, so that a reversal runs without one and leaves a record of
// what it asked for. ReverseGIFFile sends it captions and pumps messages through it, and the tests
// compare captions and pumps afterwards to tell how many frame passes ran and where a run stopped.
// A cancel comes either from setting cancel before the call or from cancelAtPump, which raises it
// in the middle of a pass. Nothing here is reset between runs, so a test that reverses twice
// clears what it compares.
class FakeWindow : public ReversalHost {
 public:
  void SetFrameTips(const std::string& caption) override { captions.push_back(caption); }
  void ProcessMessages() override {
    ++pumps;
    if (pumps == cancelAtPump)
      cancel = true;
  }
  TPicture& Image1Picture() override { return picture; }
  bool CancelRequested() override { return cancel; }

  std::vector<std::string> captions;
  TPicture picture;
  int pumps = 0;
  // Counted from 1, because pumps is raised before the comparison; -1 therefore matches no pump
  // and means no cancel from here.
  int cancelAtPump = -1;
  // Once set it stays set, like a cancel button that was pressed.
  bool cancel = false;
};

// The total comes first, then one caption for each pass that got as far as setting it. With 12
// frames and 3 passes: "Total 12 Frames", "1/12Frame", "2/12Frame", "3/12Frame". Zero passes leave
// the total alone, which is how the tests say that no frame was finished.
std::vector<std::string> expectedCaptions(int frames, int passes) {
  std::vector<std::string> want = {"Total " + std::to_string(frames) + " Frames"};
  for (int k = 1; k <= passes; ++k)
    want.push_back(std::to_string(k) + "/" + std::to_string(frames) + "Frame");
  return want;
}

// Each test gets its own private temporary folder and output folder.
class ReverseGIFFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("XDG_RUNTIME_DIR");
    if (old != nullptr)
      m_oldRuntime = old;
    // The temporary frame file goes below this variable's folder, so pointing it at a private one
    // keeps the tests away from the user's real folder and from the lock of a running program.
    setenv("XDG_RUNTIME_DIR", m_runtime.path().c_str(), 1);
    gdiplus::GdiplusStartupInput input;
    gdiplus::GdiplusStartup(&m_token, &input, nullptr);
    // Exports need this encoder; FailingExportFailsTheFileInsteadOfReadingAStaleFrame takes it
    // away again to make them fail.
    EncoderClsidForMime(u"image/png", &state.PngEncoderClsid);
    fs::create_directory(out());
  }
  void TearDown() override {
    // The image goes before the shutdown, since GDI+ objects must not outlive the library's
    // session.
    state.SourceImage->Release();
    gdiplus::GdiplusShutdown(m_token);
    if (m_oldRuntime.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", m_oldRuntime.c_str(), 1);
  }

  std::string out() const { return m_files.file("out"); }
  std::string file(const std::string& name) const { return m_files.file(name); }
  // Only builds the path. Tests that need the folder itself before a reversal has run call
  // GetTempDirectory first, which creates it.
  std::string tempPng() const { return m_runtime.file("kestrum/temp.png"); }

  // Frame k carries its own mark, so a frame out of place in the output shows up when the pixels
  // are compared.
  std::string makeMarked(const std::string& name, int frames, bool transparent = false) {
    std::vector<TBitmap> bitmaps;
    for (int k = 0; k < frames; ++k)
      bitmaps.push_back(test::markedFrame(9, 5, k, transparent));
    std::string path = file(name);
    test::writeGif(path, bitmaps);
    return path;
  }

  // Runs on the fixture's shared state and window, as repeated reversals in one window would:
  // captions, pump counts and a raised cancel carry over from one call to the next.
  ReverseFileResult reverse(const std::string& source) {
    return ReverseGIFFile(state, window, source, out());
  }

  ReversalState state;
  FakeWindow window;

 private:
  // Kept apart from m_files, so that the frame file and its lock never appear among the sources
  // and outputs.
  test::TempDir m_runtime;
  test::TempDir m_files;
  // Empty when there was no earlier value to put back; TearDown then removes the variable.
  std::string m_oldRuntime;
  uintptr_t m_token = 0;
};

TEST_F(ReverseGIFFileTest, ReversesFramesWithCaptions) {
  // The single frame is the edge case where the first pass is also the last.
  for (int frames : {12, 1}) {
    SCOPED_TRACE(std::to_string(frames) + " frames");
    window.captions.clear();
    std::string source = makeMarked("wave" + std::to_string(frames) + ".gif", frames);
    const ReverseFileResult result = reverse(source);
    ASSERT_TRUE(result.ok) << result.error.message;
    EXPECT_FALSE(result.abandoned);
    EXPECT_EQ(window.captions, expectedCaptions(frames, frames));
    EXPECT_EQ(state.FrameCount, static_cast<uint32_t>(frames));
    EXPECT_FALSE(state.SourceImage->Empty());

    std::string output = out() + "/Reverse-wave" + std::to_string(frames) + ".gif";
    test::expectReversed(source, output);
    test::DecodedGif decoded = test::decodeOrFail(output);
    EXPECT_EQ(decoded.loopCount, 0);
    EXPECT_TRUE(decoded.loopOnFirstFrame);
    for (int delay : decoded.delaysCs)
      EXPECT_EQ(delay, 0);

    // The temporary frame file stays, holding the first frame: the last one exported.
    const PngPixels left = readPngFile(tempPng());
    Error error;
    std::unique_ptr<GifSource> gif = test::openGif(source, &error);
    ASSERT_TRUE(gif);
    // The expected picture is composed anew from the source and sent through the same exporter, so
    // samples and palette can be compared exactly and not just by colour.
    PngPixels first = FrameExporter(gif->keepsTransparency())
                          .exportFrame(gif->composeFrame(0), gif->widthPx(), gif->heightPx());
    EXPECT_EQ(left.samples, first.samples);
    EXPECT_EQ(left.palette, first.palette);
  }
}

TEST_F(ReverseGIFFileTest, KeepsTransparencyThatCannotGhost) {
  std::string source = makeMarked("clear.gif", 5, true);
  const ReverseFileResult result = reverse(source);
  ASSERT_TRUE(result.ok) << result.error.message;
  test::expectReversed(source, out() + "/Reverse-clear.gif");
  test::DecodedGif decoded = test::decodeOrFail(out() + "/Reverse-clear.gif");
  // Pixel 0 lies in the column that makeMarked left transparent.
  EXPECT_EQ(decoded.frames[0][0].a, 0) << "the transparent column was not kept";
}

TEST_F(ReverseGIFFileTest, CancelBeforeTheFirstFrame) {
  std::string source = makeMarked("wave.gif", 12);
  std::string existing = out() + "/Reverse-wave.gif";
  std::ofstream(existing) << "old";
  // Raised before the call, so the check at the top of the first pass already sees it: no pump, no
  // export. A cancel is not a failure, hence ok together with abandoned.
  window.cancel = true;
  const ReverseFileResult result = reverse(source);
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.abandoned);
  EXPECT_EQ(window.captions, expectedCaptions(12, 0));
  EXPECT_EQ(state.FrameCount, 12u);
  EXPECT_FALSE(state.SourceImage->Empty()) << "the new source is kept after a cancel";
  EXPECT_EQ(window.pumps, 0);
  EXPECT_FALSE(fs::exists(tempPng())) << "a frame was exported";
  // An abandoned run must leave an earlier output of the same name as it was.
  EXPECT_EQ(test::readBytes(existing), std::vector<uint8_t>({'o', 'l', 'd'}));
}

TEST_F(ReverseGIFFileTest, CancelDuringAFramePass) {
  std::string source = makeMarked("wave.gif", 12);
  window.cancelAtPump = 3;
  const ReverseFileResult result = reverse(source);
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.abandoned);
  // The third pass ends normally; the fourth stops at its top.
  EXPECT_EQ(window.captions, expectedCaptions(12, 3));
  EXPECT_EQ(window.pumps, 3);
  EXPECT_TRUE(fs::is_empty(out())) << "a cancelled reversal wrote a file";
}

TEST_F(ReverseGIFFileTest, CancelDuringTheLastFramesPumpComesTooLateToStopTheFile) {
  std::string source = makeMarked("wave.gif", 12);
  // There is one pump for each frame, so with 12 frames this is the last, and no later pass reads
  // the flag.
  window.cancelAtPump = 12;
  const ReverseFileResult result = reverse(source);
  EXPECT_TRUE(result.ok) << result.error.message;
  EXPECT_FALSE(result.abandoned) << "no frame pass was left to notice the cancel";
  EXPECT_EQ(window.captions, expectedCaptions(12, 12));
  test::expectReversed(source, out() + "/Reverse-wave.gif");
}

TEST_F(ReverseGIFFileTest, SourceThatCannotBeOpened) {
  std::string notGif = file("notes.gif");
  std::ofstream(notGif) << "this is not a picture";
  // A pipe without a writer must not freeze the window.
  ASSERT_EQ(mkfifo(file("pipe.gif").c_str(), 0600), 0);
  const struct {
    std::string source;
    std::string reason;  // the reader's own words
    ErrorCode code;
    int systemError;
  } cases[] = {
      {file("missing.gif"), "The file cannot be opened (No such file or directory).",
       ErrorCode::CannotOpen, ENOENT},
      {file("pipe.gif"), "The file cannot be opened (it is a pipe).", ErrorCode::CannotOpen, 0},
      {notGif, "The file is not a GIF image.", ErrorCode::NotAGif, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    window.captions.clear();
    // A leftover count from an earlier file; the check for 0 below shows that a failed open resets
    // it.
    state.FrameCount = 7;
    const ReverseFileResult result = reverse(c.source);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(window.captions, expectedCaptions(0, 0));
    EXPECT_EQ(state.FrameCount, 0u);
    EXPECT_EQ(result.error.message, c.reason);
    EXPECT_EQ(result.error.code, c.code);
    // An errno only where the system refused the call; 0 where the reader itself turned the file
    // down.
    EXPECT_EQ(result.error.systemError, c.systemError);
    EXPECT_TRUE(fs::is_empty(out()));
  }
}

TEST_F(ReverseGIFFileTest, FailingExportFailsTheFileInsteadOfReadingAStaleFrame) {
  std::string first = makeMarked("first.gif", 3);
  std::string second = makeMarked("second.gif", 4);
  ASSERT_TRUE(reverse(first).ok);
  ASSERT_TRUE(fs::exists(tempPng())) << "the first reversal left no frame behind";

  // No PNG encoder: every export fails while temp.png still holds a frame of the first file.
  state.PngEncoderClsid = {};
  window.captions.clear();
  const ReverseFileResult result = reverse(second);
  EXPECT_FALSE(result.ok);
  // Frame numbers in messages count from 0 and the export runs backwards, so the first of four
  // frames to fail is frame 3.
  EXPECT_NE(result.error.message.find("Cannot export frame 3"), std::string::npos)
      << result.error.message;
  EXPECT_EQ(window.captions, expectedCaptions(4, 0));
  EXPECT_FALSE(fs::exists(out() + "/Reverse-second.gif"));
}

TEST_F(ReverseGIFFileTest, PlantedLinkAtTheFrameFileIsNotFollowed) {
  std::string source = makeMarked("wave.gif", 3);
  // Called for its side effect: the folder must exist before a link can be placed in it.
  GetTempDirectory();
  std::string victim = file("victim.txt");
  std::ofstream(victim) << "precious";
  ASSERT_EQ(symlink(victim.c_str(), tempPng().c_str()), 0);

  EXPECT_FALSE(reverse(source).ok);
  EXPECT_EQ(test::readBytes(victim),
            std::vector<uint8_t>({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
  // The link itself is left in place too: it is neither followed nor replaced.
  EXPECT_TRUE(fs::is_symlink(tempPng()));
  EXPECT_TRUE(fs::is_empty(out()));
}

// A write that the system refuses midway (a full disk; here the process's file size limit,
// which fails the same write call) reaches the caller with the system's own reason, from the
// temporary frame file on the window's path and from the output file on kestrum-cli's.
TEST_F(ReverseGIFFileTest, RefusedWriteReachesTheCallerWithTheSystemsReason) {
  std::vector<TBitmap> frames;
  for (int k = 0; k < 3; ++k)
    frames.push_back(test::richFrame(64, 64, k, false));
  const std::string source = file("large.gif");
  test::writeGif(source, frames);
  // The folder and the source are made before the limit drops, because the limit holds for every
  // file this process writes.
  GetTempDirectory();

  struct sigaction ignore {};
  struct sigaction previous {};
  // By default SIGXFSZ ends the process. Ignored, it lets the write call return EFBIG, which is
  // the error this test looks for.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  struct rlimit small = before;
  // Only the soft limit is lowered; an unprivileged process could not raise the hard one again
  // afterwards.
  small.rlim_cur = 2048;  // below one exported frame (64 x 64 at one byte a pixel)
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const ReverseFileResult windowRun = reverse(source);
  const EngineResult engine = ReverseFileToFolder(source, out(), EngineOptions());
  // Both runs are over, so limit and signal are put back before any check, which may itself have
  // to write.
  setrlimit(RLIMIT_FSIZE, &before);
  sigaction(SIGXFSZ, &previous, nullptr);

  const std::string system = strerror(EFBIG);
  EXPECT_FALSE(windowRun.ok);
  EXPECT_NE(windowRun.error.message.find("Cannot export frame 2"), std::string::npos)
      << windowRun.error.message;
  EXPECT_NE(windowRun.error.message.find(system), std::string::npos) << windowRun.error.message;
  EXPECT_EQ(windowRun.error.code, ErrorCode::CannotWrite);
  EXPECT_EQ(windowRun.error.systemError, EFBIG);
  EXPECT_FALSE(engine.written);
  EXPECT_NE(engine.error.message.find("Cannot create file"), std::string::npos)
      << engine.error.message;
  EXPECT_NE(engine.error.message.find(system), std::string::npos) << engine.error.message;
  EXPECT_EQ(engine.error.code, ErrorCode::CannotWrite);
  EXPECT_EQ(engine.error.systemError, EFBIG);
  // The output that kestrum-cli's path had begun is gone as well, not left cut short.
  EXPECT_TRUE(fs::is_empty(out()));
}

// Another user who can write where the temporary folder lies swaps it for a link to a folder
// of their choice between the program's steps. Once the folder is open, files are reached
// through it, so the swap redirects nothing; before, the open refuses the link.
struct FolderSwap {
  // The step at which to swap; calls of the hook for other steps do nothing.
  TempFolderStep when = TempFolderStep::Created;
  std::string attacker;
  bool done = false;
};
// The hook receives only the step and the folder, so the test passes everything else through this
// global.
FolderSwap g_swap;

// Moves the real folder aside and puts the link in its place, once per case. The folder must come
// without a trailing slash, or the new name would lie inside the folder being moved. A failed
// ASSERT leaves only this function, not the test that set the hook.
void swapFolderForLink(TempFolderStep step, const std::string& folder) {
  if (g_swap.done || step != g_swap.when)
    return;
  g_swap.done = true;
  ASSERT_EQ(rename(folder.c_str(), (folder + ".moved").c_str()), 0);
  ASSERT_EQ(symlink(g_swap.attacker.c_str(), folder.c_str()), 0);
}

TEST_F(ReverseGIFFileTest, TemporaryFolderSwappedBetweenStepsRedirectsNothing) {
  std::string source = makeMarked("one.gif", 1);
  const std::string folder = GetTempDirectory();  // ends in "/"
  // Without the slash the path names the link itself; with it, the folder behind the link.
  const std::string name = folder.substr(0, folder.size() - 1);
  g_swap.attacker = file("attacker");
  fs::create_directory(g_swap.attacker);
  const std::string victim = g_swap.attacker + "/temp.png";
  struct Case {
    TempFolderStep when;
    bool written;
    const char* reason;
  };
  const Case cases[] = {
      {TempFolderStep::Created, false, "it is a link"},
      {TempFolderStep::Opened, true, ""},
  };
  SetTempFolderHook(swapFolderForLink);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when == TempFolderStep::Created ? "after mkdir" : "after open");
    // Written afresh for each case, so that damage in one cannot hide in the next.
    std::ofstream(victim) << "precious";
    g_swap.when = c.when;
    g_swap.done = false;
    const ReverseFileResult result = reverse(source);
    EXPECT_EQ(result.ok, c.written) << result.error.message;
    EXPECT_NE(result.error.message.find(c.reason), std::string::npos) << result.error.message;
    EXPECT_TRUE(g_swap.done);
    EXPECT_EQ(test::readBytes(victim),
              std::vector<uint8_t>({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
    EXPECT_EQ(fs::directory_iterator(g_swap.attacker)->path().filename(), "temp.png");
    // Together with the line above: temp.png is the sole entry, so no lock file or other file was
    // created through the link either.
    EXPECT_EQ(std::distance(fs::directory_iterator(g_swap.attacker), fs::directory_iterator()), 1);
    if (c.written) {
      test::expectReversed(source, out() + "/Reverse-one.gif");
      EXPECT_TRUE(fs::exists(name + ".moved/temp.png")) << "the frame went elsewhere";
    }
    // Removes just the link, not the folder it points to. The real folder then gets its name back,
    // so that the next case starts with the same layout.
    fs::remove(name);
    fs::rename(name + ".moved", name);
    fs::remove_all(out());
    fs::create_directory(out());
  }
  // The hook outlives the test, and later tests must not run into the swap.
  SetTempFolderHook(nullptr);
}

TEST_F(ReverseGIFFileTest, UnsafeTemporaryFolderFailsTheFile) {
  std::string source = makeMarked("wave.gif", 3);
  std::string folder = GetTempDirectory();
  // Opens the folder to group and others for reading, which is enough for the reversal to refuse
  // it.
  chmod(folder.c_str(), 0755);
  const ReverseFileResult result = reverse(source);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error.code, ErrorCode::UnsafeFolder);
  EXPECT_NE(result.error.message.find("Unsafe temporary folder"), std::string::npos)
      << result.error.message;
  EXPECT_TRUE(fs::is_empty(out()));
}

TEST_F(ReverseGIFFileTest, UnwritableOutputFolderFailsWithTheWritersMessage) {
  std::string source = makeMarked("wave.gif", 2);
  // Calls ReverseGIFFile directly, since the helper always writes to out().
  const ReverseFileResult result = ReverseGIFFile(state, window, source, file("no-such-folder"));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error.code, ErrorCode::CannotCreate);
  EXPECT_EQ(result.error.systemError, ENOENT);
  EXPECT_NE(result.error.message.find("Cannot create file"), std::string::npos)
      << result.error.message;
  // The output file is made before the first frame (frames go to it as they are made).
  EXPECT_EQ(window.captions, expectedCaptions(2, 0));
}

// A source that needs more memory than the reversal may take fails before any frame, with both
// figures, and writes nothing.
TEST_F(ReverseGIFFileTest, SourceOverTheMemoryBudgetFailsWithItsNeed) {
  std::string source = makeMarked("wave.gif", 4);
  Error error;
  std::unique_ptr<GifSource> gif = test::openGif(source, &error);
  ASSERT_TRUE(gif);
  const uint64_t need = WindowReversalMemoryNeed(*gif);
  // One byte short must fail, and exactly the need must pass further down: the budget is an
  // inclusive limit.
  state.MemoryBudgetBytes = need - 1;
  const ReverseFileResult over = reverse(source);
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.error.code, ErrorCode::OverMemoryBudget);
  EXPECT_EQ(over.error.message, OverBudgetMessage(need, need - 1));
  EXPECT_EQ(window.captions, expectedCaptions(4, 0));
  EXPECT_TRUE(fs::is_empty(out()));
  state.MemoryBudgetBytes = need;
  const ReverseFileResult within = reverse(source);
  EXPECT_TRUE(within.ok) << within.error.message;
  test::expectReversed(source, out() + "/Reverse-wave.gif");
}

TEST_F(ReverseGIFFileTest, FrameCountKeepsAllItsBits) {
  // 65,537 is 2^16 + 1, so a count cut to 16 bits would come out as 1. The frames are single
  // pixels and the run is cancelled before the first pass, which keeps the test quick.
  std::vector<TBitmap> bitmaps(65'537, test::markedFrame(1, 1, 0));
  std::string source = file("long.gif");
  test::writeGif(source, bitmaps);
  window.cancel = true;
  EXPECT_TRUE(reverse(source).ok);
  EXPECT_EQ(state.FrameCount, 65'537u);
  EXPECT_EQ(window.captions, expectedCaptions(65'537, 0));
}

// Waits (a bounded while) until the condition holds.
template <typename Condition>
bool eventually(Condition condition) {
  // 500 rounds of 10 ms, about five seconds at most; the last look comes after the final sleep.
  for (int i = 0; i < 500; ++i) {
    if (condition())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Another instance holding the frame file's lock keeps this one from exporting until it lets go.
TEST_F(ReverseGIFFileTest, WaitsForTheFrameFileLockOfAnotherInstance) {
  std::string source = makeMarked("wave.gif", 4);
  std::string lockPath = GetTempDirectory() + "temp.png.lock";
  // flock locks belong to the open file, not to the process, so this separate open blocks the
  // reversal just as another instance would.
  int fd = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);

  std::atomic<bool> finished{false};
  std::atomic<int> exportedBeforeRelease{-1};
  // Needs no atomic: the thread writes it, and it is read only after join.
  bool result = false;
  std::thread run([&] {
    result = reverse(source).ok;
    finished = true;
  });
  // The kernel lists a process waiting for a lock in /proc/locks, marked "->", with the
  // inode of the file: that is the moment to look.
  struct stat lockFile {};
  EXPECT_EQ(fstat(fd, &lockFile), 0);
  // The colon and the space fence in the number, so that inode 12 does not match 112 or 123.
  const std::string inode = ":" + std::to_string(lockFile.st_ino) + " ";
  EXPECT_TRUE(eventually([&] {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos)
        return true;
    }
    return false;
  })) << "the reversal never waited for the lock";
  // Looked at while the lock is still held; after the release a frame file would prove nothing.
  exportedBeforeRelease = static_cast<int>(fs::exists(tempPng()));
  EXPECT_FALSE(finished.load()) << "the reversal did not wait for the lock";
  flock(fd, LOCK_UN);
  close(fd);
  EXPECT_TRUE(eventually([&] { return finished.load(); }));
  run.join();
  EXPECT_EQ(exportedBeforeRelease.load(), 0);
  EXPECT_TRUE(result);
  test::expectReversed(source, out() + "/Reverse-wave.gif");
}

}  // namespace
}  // namespace kestrum
