// The output name: folder, "/Reverse-", the source's file name.
#include <gtest/gtest.h>

#include "reverse_gif_file.h"

namespace kestrum {
namespace {

TEST(ReverseOutputPath, Cases) {
  struct Case {
    const char* source;
    const char* folder;
    const char* want;
  };
  const Case cases[] = {
      {"/pics/wave.gif", "/out", "/out/Reverse-wave.gif"},
      // A folder that already ends in a separator gives a doubled one, as it always has.
      {"/pics/wave.gif", "/out/", "/out//Reverse-wave.gif"},
      {"/pics/wave.gif", "/", "//Reverse-wave.gif"},
      {"wave.gif", "out", "out/Reverse-wave.gif"},
      // Backslash and colon are ordinary characters of a file name here.
      {"/pics/a\\b:c.gif", "/out", "/out/Reverse-a\\b:c.gif"},
      // Two sources of the same name give the same output path.
      {"/other/wave.gif", "/out", "/out/Reverse-wave.gif"},
      {"/pics/", "/out", "/out/Reverse-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReverseOutputPath(c.source, c.folder), c.want)
        << "source " << c.source << " into " << c.folder;
  }
}

}  // namespace
}  // namespace kestrum
