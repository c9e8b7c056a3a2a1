// Saving whole or not at all when the process is killed during the save: a child process saves
// and is killed the moment anything appears in the output folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "encode/atomic_file.h"
#include "test_support.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

// Waits until a name appears in the watched folder; false after 20 s.
bool waitForName(int inotify) {
  pollfd fd{inotify, POLLIN, 0};
  return poll(&fd, 1, 20'000) == 1;
}

TEST(AtomicFile, KillDuringTheSaveLeavesNoPartialFile) {
  struct Case {
    const char* name;
    bool unnamed;  // the file system's unnamed temporary file, or the hidden named one
    bool targetExists;
    int signal;
  };
  // SIGKILL cannot be caught: only the unnamed file survives it (a new target is linked into
  // place in one step).
  const Case cases[] = {
      {"unnamed file, SIGKILL", true, false, SIGKILL},
      {"unnamed file over an existing target, SIGTERM", true, true, SIGTERM},
      {"hidden named file, SIGTERM", false, false, SIGTERM},
      {"hidden named file, SIGINT", false, true, SIGINT},
      {"hidden named file, SIGHUP", false, false, SIGHUP},
  };
  const std::vector<uint8_t> payload(4 << 20, 0x5a);
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path target = dir.path() / "Reverse-x.gif";
    if (c.targetExists)
      std::ofstream(target, std::ios::binary).write("old", 3);
    const int inotify = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    ASSERT_GE(inotify_add_watch(inotify, dir.path().c_str(), IN_CREATE | IN_MOVED_TO), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      AtomicFileWriter::allowUnnamedTemporary(c.unnamed);
      try {
        AtomicFileWriter file(target.string());
        for (size_t at = 0; at < payload.size(); at += 4096)
          file.write(payload.data() + at, 4096);
        // The unnamed file shows only when it is complete; the named one shows at once.
        if (c.unnamed)
          file.commit();
        for (;;)
          pause();
      } catch (...) {
        _exit(3);
      }
    }
    const bool appeared = waitForName(inotify);
    kill(child, c.signal);
    int status = 0;
    waitpid(child, &status, 0);
    close(inotify);
    EXPECT_TRUE(appeared);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    const std::vector<std::string> names = test::sortedNames(dir.path());
    for (const std::string& name : names)
      EXPECT_EQ(name, "Reverse-x.gif") << "left behind";
    if (fs::exists(target)) {
      const std::vector<uint8_t> content = test::readBytes(target);
      EXPECT_TRUE(content == payload || content == old) << "partial: " << content.size();
    }
  }
}

// Both kinds of temporary file: the new content replaces the old whole, and a failed save
// leaves the old one and nothing else.
TEST(AtomicFile, ReplacesWholeOrNotAtAllEitherWay) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary file" : "hidden named file");
    AtomicFileWriter::allowUnnamedTemporary(unnamed);
    test::TempDir dir;
    const fs::path target = dir.path() / "out.gif";
    std::ofstream(target, std::ios::binary).write("old", 3);
    {
      AtomicFileWriter file(target.string());
      file.write(reinterpret_cast<const uint8_t*>("half"), 4);
    }
    EXPECT_EQ(test::readBytes(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(test::sortedNames(dir.path()), std::vector<std::string>{"out.gif"});
    for (const char* name : {"out.gif", "new.gif"}) {
      AtomicFileWriter file((dir.path() / name).string());
      file.write(reinterpret_cast<const uint8_t*>("new"), 3);
      file.commit();
      EXPECT_EQ(test::readBytes(dir.path() / name), (std::vector<uint8_t>{'n', 'e', 'w'}));
    }
    EXPECT_EQ(test::sortedNames(dir.path()), (std::vector<std::string>{"new.gif", "out.gif"}));
  }
  AtomicFileWriter::allowUnnamedTemporary(true);
}

}  // namespace
}  // namespace kestrum
