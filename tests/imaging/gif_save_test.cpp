// Saving to a file: the bytes of SaveToStream, written whole or not at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "common/exception.h"
#include "encode/gif_writer.h"
#include "gif_test_util.h"
#include "test_support.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

// The temporary stream truncates an older file and closes at the end of the statement, so the
// bytes are in the file when this returns. Binary mode keeps them exactly as given.
void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Makes one frame whose colours repeat only after 768 pixels: red fixes i modulo 256, and i / 3
// tells apart the three such runs. Pixel 100 is (188, 20, 33). The default 1200 pixels therefore
// hold more colours than the 256 a GIF table can.
void fillImage(TGIFImage& image, int widthPx = 40, int heightPx = 30) {
  std::vector<Rgb> pixels(static_cast<size_t>(widthPx * heightPx));
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] =
        Rgb{static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13), static_cast<uint8_t>(i / 3)};
  image.Add(test::rgbBitmap(widthPx, heightPx, pixels));
  // Needs the frame added above, since the loop block hangs on image 0; a count of 0 means repeat
  // forever.
  TGIFAppExtNSLoop::Create(image.Images(0)).Loops = 0;
}

// Turns the exception of a failed save into a value to compare. Another exception type passes
// through and fails the test.
Error errorOf(const TGIFImage& image, const OutputTarget& target) {
  try {
    image.SaveToFile(target);
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), e.error().message.c_str());
    return e.error();
  }
  // Reached only when nothing was thrown: the odd message makes an unexpected success fail the
  // caller's comparison.
  return Error{ErrorCode::Failed, "(saved)"};
}

std::string failureOf(const TGIFImage& image, const std::string& path) {
  return errorOf(image, path).message;
}

TEST(GifSave, WritesTheStreamBytesAndReplacesAnExistingFile) {
  test::TempDir dir;
  const std::string path = dir.file("Reverse-a.gif");
  writeFile(path, "an older, longer file that must be replaced completely ...........");
  TGIFImage image;
  fillImage(image);
  image.SaveToFile(path);
  std::vector<uint8_t> stream;
  image.SaveToStream(stream);
  EXPECT_EQ(test::readBytes(path), stream);
  // The second save replaces the first one's output.
  image.SaveToFile(path);
  EXPECT_EQ(test::readBytes(path), stream) << "saving twice must give the same bytes";
  // The listing also shows that no temporary file stayed beside the output.
  EXPECT_EQ(test::sortedNames(dir.path()), std::vector<std::string>{"Reverse-a.gif"});
}

TEST(GifSave, NewFileGetsTheUsualPermissions) {
  test::TempDir dir;
  TGIFImage image;
  fillImage(image);
  // Expected modes are 0644 for mask 022 and 0600 for 077. The first catches a file left with
  // private 0600 permissions, which the second alone would let through.
  for (mode_t mask : {mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    // The mask belongs to the whole process, so it is put back right after the save, before an
    // assertion can leave the test.
    const mode_t old = ::umask(mask);
    const std::string path = dir.file("mode-" + std::to_string(mask) + ".gif");
    image.SaveToFile(path);
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  }
}

TEST(GifSave, LinkAtTheOutputPathIsReplacedNotFollowed) {
  test::TempDir dir;
  const fs::path target = dir.path() / "elsewhere.txt";
  writeFile(target, "keep me");
  const fs::path link = dir.path() / "out.gif";
  fs::create_symlink(target, link);
  TGIFImage image;
  fillImage(image);
  image.SaveToFile(link.string());
  EXPECT_FALSE(fs::is_symlink(link));
  // Unchanged bytes here show that the save did not write through the link.
  EXPECT_EQ(test::readBytes(target), (std::vector<uint8_t>{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
}

TEST(GifSave, FailuresLeaveNothingBehindAndTheOldFileUntouched) {
  test::TempDir dir;
  const fs::path existing = dir.path() / "Reverse-old.gif";
  writeFile(existing, "previous output");
  const std::vector<uint8_t> before = test::readBytes(existing);
  fs::create_directory(dir.path() / "sub");
  writeFile(dir.path() / "plain-file", "x");
  // Taken once every fixture exists, so that each case below can compare the folder with it.
  const std::vector<std::string> names = test::sortedNames(dir.path());

  TGIFImage good;
  fillImage(good);
  TGIFImage empty;
  TGIFImage badIndex;
  // The one-entry palette makes index 0 valid and index 5, the second pixel, invalid.
  badIndex.Add(test::indexedBitmap(pf4bit, 2, 1, {{1, 2, 3}}, {0, 5}));

  const std::string missing = (dir.path() / "no-such-folder" / "out.gif").string();
  const std::string underFile = (dir.path() / "plain-file" / "out.gif").string();
  const std::string isFolder = (dir.path() / "sub").string();
  struct Case {
    const char* name;
    const TGIFImage* image;
    std::string path;
    std::string message;
    ErrorCode code;
    int systemError;
  };
  // The first two cases name a writable path, so only the image can stop the save and no errno is
  // expected. The other three use a good image and fail on the path.
  const Case cases[] = {
      {"no frames", &empty, existing.string(), "Cannot save empty GIF", ErrorCode::EmptyImage, 0},
      {"index outside the table", &badIndex, existing.string(), "Color not in color table",
       ErrorCode::InvalidFrame, 0},
      {"folder missing", &good, missing,
       "Cannot create file \"" + missing + "\". No such file or directory", ErrorCode::CannotCreate,
       ENOENT},
      {"parent is a file", &good, underFile,
       "Cannot create file \"" + underFile + "\". Not a directory", ErrorCode::CannotCreate,
       ENOTDIR},
      {"output is a folder", &good, isFolder,
       "Cannot create file \"" + isFolder + "\". Is a directory", ErrorCode::CannotCreate, EISDIR},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const Error error = errorOf(*tc.image, tc.path);
    EXPECT_EQ(error.message, tc.message);
    EXPECT_EQ(error.code, tc.code);
    EXPECT_EQ(error.systemError, tc.systemError);
    EXPECT_EQ(test::sortedNames(dir.path()), names);
    // The subfolder is itself the output path of one case, so it is checked for leftovers too.
    EXPECT_TRUE(fs::is_empty(dir.path() / "sub"));
    EXPECT_EQ(test::readBytes(existing), before);
  }
}

TEST(GifSave, UnwritableFolderLeavesTheOldFileUntouched) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "permissions do not bind root";
  test::TempDir dir;
  const fs::path existing = dir.path() / "Reverse-old.gif";
  writeFile(existing, "previous output");
  // Without write permission on the folder, names in it can be looked up but not created or
  // replaced, even though the old file itself stays writable.
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  TGIFImage image;
  fillImage(image);
  const std::string message = failureOf(image, existing.string());
  // Restored before the checks, and so that the folder's contents can be deleted again.
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_EQ(message, "Cannot create file \"" + existing.string() + "\". Permission denied");
  EXPECT_EQ(test::sortedNames(dir.path()), std::vector<std::string>{"Reverse-old.gif"});
}

TEST(GifSave, FailedWriteRemovesTheTemporaryFile) {
  test::TempDir dir;
  const fs::path existing = dir.path() / "Reverse-old.gif";
  writeFile(existing, "previous output");
  TGIFImage image;
  fillImage(image, 600, 400);

  // Let writes beyond 1 KiB fail with EFBIG instead of raising SIGXFSZ.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit drops; the hard one stays, so an unprivileged process can raise it back.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked only after the limit and signal handler are restored, since
  // both affect the whole process, including test output written to a file.
  const Error error = errorOf(image, existing.string());
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(error.message, "Cannot create file \"" + existing.string() + "\". File too large");
  // The message says "create", but the code tells a failed write from a failed creation.
  EXPECT_EQ(error.code, ErrorCode::CannotWrite);
  EXPECT_EQ(error.systemError, EFBIG);
  EXPECT_EQ(test::sortedNames(dir.path()), std::vector<std::string>{"Reverse-old.gif"});
  EXPECT_EQ(test::readBytes(existing), (std::vector<uint8_t>{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's',
                                                             ' ', 'o', 'u', 't', 'p', 'u', 't'}));
}

// A full disk says so, with its errno: /dev/full refuses every write with ENOSPC.
TEST(GifSave, FullDiskSaysNoSpaceLeft) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    GTEST_SKIP() << "no /dev/full";
  TGIFImage image;
  fillImage(image);
  // With a descriptor, the message uses the label given here in place of a path, and the test
  // closes the descriptor itself.
  const Error error = errorOf(image, OutputTarget::descriptor(fd, "the full device"));
  ::close(fd);
  EXPECT_EQ(error.message, "Cannot write to the full device. No space left on device");
  EXPECT_EQ(error.code, ErrorCode::CannotWrite);
  EXPECT_EQ(error.systemError, ENOSPC);
}

TEST(GifSave, RelativePathIsReportedInFull) {
  test::TempDir dir;
  // The working directory is shared by the whole process; it is restored before the checks and
  // before the temporary folder goes away.
  const fs::path oldCwd = fs::current_path();
  fs::current_path(dir.path());
  TGIFImage image;
  fillImage(image);
  const std::string message = failureOf(image, "missing/out.gif");
  image.SaveToFile("here.gif");
  fs::current_path(oldCwd);
  // The relative path was given, yet the message must hold the absolute one, resolved against the
  // working directory at the time of the save.
  EXPECT_EQ(message, "Cannot create file \"" + (dir.path() / "missing/out.gif").string() +
                         "\". No such file or directory");
  EXPECT_TRUE(fs::exists(dir.path() / "here.gif"));
}

}  // namespace
}  // namespace kestrum
