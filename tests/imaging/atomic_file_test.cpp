// Saving whole or not at all when the process is killed during the save: a child process saves
// and is killed the moment anything appears in the output folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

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

// Every name that appears in a folder (created, or moved in) while a save goes on, seen
// through inotify.
class NamesSeen {
 public:
  explicit NamesSeen(const fs::path& folder) : m_fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    EXPECT_GE(m_fd, 0);
    EXPECT_GE(inotify_add_watch(m_fd, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  }
  ~NamesSeen() { close(m_fd); }
  std::vector<std::string> names() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = read(m_fd, buffer, sizeof buffer);
      if (got <= 0)
        return names;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0)
          names.emplace_back(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int m_fd;
};

// A new folder in the first of `parents` whose file system is of the given kind (statfs
// magic), removed with this object; empty when there is none.
class FolderOn {
 public:
  FolderOn(unsigned long magic, std::initializer_list<fs::path> parents) {
    for (const fs::path& parent : parents) {
      struct statfs info {};
      if (statfs(parent.c_str(), &info) != 0 || static_cast<unsigned long>(info.f_type) != magic)
        continue;
      std::string pattern = (parent / "kestrum-test-XXXXXX").string();
      if (mkdtemp(pattern.data()) != nullptr) {
        m_path = pattern;
        return;
      }
    }
  }
  ~FolderOn() {
    std::error_code ignored;
    if (!m_path.empty())
      fs::remove_all(m_path, ignored);
  }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

// Where the file system has unnamed temporary files (ext4, tmpfs), a new file never has any
// name but its own, so no kill can leave one behind. Replacing a file takes a hidden name for
// the moment between linking and renaming (no call links over an existing name); the hidden
// named file of file systems without unnamed files has a name all along.
TEST(AtomicFile, OnlyTheHiddenNameOfAReplacementOrOfTheFallbackEverExists) {
  constexpr unsigned long kExt4 = 0xEF53;
  constexpr unsigned long kTmpfs = 0x01021994;
  struct Case {
    const char* name;
    unsigned long fileSystem;
    bool unnamed;
    bool replace;
    bool hiddenName;  // a hidden name appears on the way
  };
  const Case cases[] = {
      {"ext4, new file", kExt4, true, false, false},
      {"tmpfs, new file", kTmpfs, true, false, false},
      {"ext4, replacing", kExt4, true, true, true},
      {"tmpfs, replacing", kTmpfs, true, true, true},
      {"ext4, without unnamed files", kExt4, false, false, true},
      {"tmpfs, without unnamed files", kTmpfs, false, false, true},
  };
  int tested = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderOn dir(c.fileSystem, {fs::temp_directory_path(), "/dev/shm"});
    if (dir.path().empty())
      continue;
    ++tested;
    AtomicFileWriter::allowUnnamedTemporary(c.unnamed);
    const fs::path target = dir.path() / "out.gif";
    if (c.replace)
      std::ofstream(target, std::ios::binary).write("old", 3);
    NamesSeen seen(dir.path());
    {
      AtomicFileWriter file(target.string());
      file.write(reinterpret_cast<const uint8_t*>("new"), 3);
      // Nothing is named while the bytes are written.
      EXPECT_EQ(test::sortedNames(dir.path()).size(),
                (c.replace ? 1u : 0u) + (c.unnamed ? 0u : 1u));
      file.commit();
    }
    AtomicFileWriter::allowUnnamedTemporary(true);
    std::vector<std::string> names = seen.names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "out.gif");
    names.pop_back();
    if (c.hiddenName) {
      ASSERT_EQ(names.size(), 1u);
      EXPECT_EQ(names[0].rfind(".out.gif.", 0), 0u) << names[0];
    } else {
      EXPECT_TRUE(names.empty()) << names[0];
    }
    EXPECT_EQ(test::readBytes(target), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(test::sortedNames(dir.path()), std::vector<std::string>{"out.gif"});
  }
  if (tested == 0)
    GTEST_SKIP() << "neither ext4 nor tmpfs here";
}

}  // namespace
}  // namespace kestrum
