// The run's file test: existing non-folders count, links are followed.
#include "file_exists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_support.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

// Fills a temporary folder with files, a folder and links, one of them to a missing target, then
// compares FileExists with a table of expected answers.
TEST(FileExistsTest, FilesCountFoldersAndDanglingLinksDoNot) {
  test::TempDir dir;
  std::ofstream(dir.file("a.gif")) << "GIF89a";
  std::ofstream(dir.file("empty.gif"));
  fs::create_directory(dir.path() / "folder.gif");
  fs::create_symlink(dir.path() / "a.gif", dir.path() / "link.gif");
  // Creating a link does not need its target, so this succeeds although gone.gif is never made.
  fs::create_symlink(dir.path() / "gone.gif", dir.path() / "dangling.gif");
  fs::create_symlink(dir.path() / "folder.gif", dir.path() / "folderlink.gif");
  struct Case {
    std::string path;
    bool want;
  };
  // The last path holds a NUL byte: cut there, as a C string would be, it names the existing a.gif
  // and would wrongly give true.
  const Case cases[] = {
      {dir.file("a.gif"), true},
      {dir.file("empty.gif"), true},
      {dir.file("link.gif"), true},
      {dir.file("folder.gif"), false},
      {dir.file("folderlink.gif"), false},
      {dir.file("dangling.gif"), false},
      {dir.file("gone.gif"), false},
      {"", false},
      {dir.file("a.gif") + std::string(1, '\0') + "x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileExists(c.path), c.want) << c.path;
  }
}

}  // namespace
}  // namespace kestrum
