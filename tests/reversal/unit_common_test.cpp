// GetTempDirectory (the private folder and what it refuses), ShellOpen and the mail link.
#include "UnitCommon.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "common/exception.h"
#include "test_support.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back afterwards.
class EnvGuard {
 public:
  // The old value is saved only on the first call for a name, so a test may set a variable twice
  // and still get back what was there before the guard.
  void set(const char* name, const std::optional<std::string>& value) {
    if (m_saved.find(name) == m_saved.end()) {
      const char* old = getenv(name);
      m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~EnvGuard() {
    for (auto& [name, value] : m_saved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> m_saved;
};

// lstat reports on a link itself, not its target, and the 07777 mask keeps the set-id and sticky
// bits, so 01700 and 0700 compare as different.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Turns acceptance into an empty string, in which the callers' search for a message part fails.
// Exceptions of other types pass through.
std::string refusal() {
  try {
    GetTempDirectory();
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

TEST(GetTempDirectory, UsesRuntimeDirAndCreatesPrivateFolder) {
  test::TempDir runtime;
  EnvGuard env;
  env.set("XDG_RUNTIME_DIR", runtime.path().string() + "/");
  mode_t oldMask = umask(0022);
  std::string folder = GetTempDirectory();
  umask(oldMask);
  EXPECT_EQ(folder, runtime.path().string() + "/kestrum/");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(modeOf(runtime.file("kestrum")), 0700u);
  // Asked again, the same folder is accepted.
  EXPECT_EQ(GetTempDirectory(), folder);
}

TEST(GetTempDirectory, FallsBackToTmpdirWithUid) {
  test::TempDir tmp;
  EnvGuard env;
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  env.set("TMPDIR", tmp.path().string());
  // A umask that would leave the new folder unusable must not matter.
  mode_t oldMask = umask(0377);
  // Under 0377 a plain mkdir with mode 0700 would give 0700 & ~0377 = 0400. The 0700 expected
  // below therefore needs the mode to be set apart from the mask.
  std::string folder = GetTempDirectory();
  umask(oldMask);
  std::string want = tmp.path().string() + "/kestrum-" + std::to_string(geteuid()) + "/";
  EXPECT_EQ(folder, want);
  EXPECT_EQ(modeOf(want), 0700u);

  // A relative runtime folder is not a usable value and is passed over.
  env.set("XDG_RUNTIME_DIR", "relative/run");
  EXPECT_EQ(GetTempDirectory(), want);
}

TEST(GetTempDirectory, RefusesFoldersThatAreNotPrivate) {
  test::TempDir runtime;
  EnvGuard env;
  env.set("XDG_RUNTIME_DIR", runtime.path().string());
  std::string place = runtime.file("kestrum");
  std::string elsewhere = runtime.file("elsewhere");
  fs::create_directory(elsewhere);
  // The link's target is itself private, so the first case can be refused only for being a link.
  chmod(elsewhere.c_str(), 0700);

  struct Case {
    const char* name;
    std::function<bool()> plant;
    const char* wantInMessage;
  };
  // The modes are set with chmod because mkdir applies the umask. The sticky case gives others no
  // access but must be refused all the same, so comparing only the nine permission bits would not
  // pass.
  const Case cases[] = {
      {"link to our own private folder",
       [&] { return symlink(elsewhere.c_str(), place.c_str()) == 0; }, "link"},
      {"folder readable by others",
       [&] { return mkdir(place.c_str(), 0700) == 0 && chmod(place.c_str(), 0755) == 0; }, "0755"},
      {"folder with the sticky bit",
       [&] { return mkdir(place.c_str(), 0700) == 0 && chmod(place.c_str(), 01700) == 0; }, "1700"},
      {"plain file", [&] { return std::ofstream(place).good(); }, "not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes a planted link without touching the folder it points to, and does nothing on the
    // first pass, when the place is still free.
    fs::remove_all(place);
    ASSERT_TRUE(c.plant());
    std::string message = refusal();
    EXPECT_NE(message.find(c.wantInMessage), std::string::npos)
        << "have \"" << message << "\", want it to name \"" << c.wantInMessage << "\"";
    EXPECT_NE(message.find(place), std::string::npos) << message;
  }
  fs::remove_all(place);
}

TEST(GetTempDirectory, RefusesAFolderOfAnotherUser) {
  if (geteuid() != 0)
    GTEST_SKIP() << "making a folder that belongs to another user needs root";
  test::TempDir runtime;
  EnvGuard env;
  env.set("XDG_RUNTIME_DIR", runtime.path().string());
  std::string place = runtime.file("kestrum");
  ASSERT_EQ(mkdir(place.c_str(), 0700), 0);
  // The mode stays 0700 so that only the owner is wrong. Root could use the folder anyway, so the
  // refusal has to come from comparing owners.
  ASSERT_EQ(chown(place.c_str(), 54321, 54321), 0);
  std::string message = refusal();
  EXPECT_NE(message.find("belongs to user 54321"), std::string::npos) << message;
}

TEST(GetTempDirectory, MissingParentIsAClearError) {
  EnvGuard env;
  env.set("XDG_RUNTIME_DIR", "/nonexistent-kestrum-parent/run");
  std::string message = refusal();
  EXPECT_NE(message.find("Cannot create the temporary folder"), std::string::npos) << message;
}

TEST(MailLink, IsExactText) {
  EXPECT_EQ(MailLink("help@example.com"), "mailto: help@example.com?subject=Kestrum");
}

// Processes whose parent is this one, zombies included.
int childProcesses() {
  int children = 0;
  std::string self = std::to_string(getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line))
      continue;
    // The command name stands in parentheses and may hold spaces or a ')' itself, so the search is
    // for the last one. From "42 (a) b) S 7" this leaves "S 7": state, then parent.
    size_t close = line.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == self)
      ++children;
  }
  return children;
}

int threadsOfThisProcess() {
  return static_cast<int>(
      std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

TEST(ShellOpen, HandsTheExactTextToTheOpenerWithoutWaitingOrAThread) {
  test::TempDir dir;
  std::string argsFile = dir.file("args");
  std::string goFile = dir.file("go");
  std::string ignoredFile = dir.file("ignored");
  // The fake opener waits until the test says go: ShellOpen must have returned by then. It
  // notes the signals it ignores.
  std::ofstream(dir.file("xdg-open"))
      << "#!/bin/sh\n"
      << "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status > '" << ignoredFile << "'\n"
      << "for i in $(seq 100); do [ -e '" << goFile << "' ] && break; sleep 0.05; done\n"
      << "[ -e '" << goFile << "' ] || echo timeout > '" << argsFile << ".tmp'\n"
      << "printf '%s|' \"$#\" \"$@\" >> '" << argsFile << ".tmp'\nmv '" << argsFile << ".tmp' '"
      << argsFile << "'\n";
  chmod(dir.file("xdg-open").c_str(), 0755);
  EnvGuard env;
  // The fake opener's folder comes first so that it wins over an installed one; the system folders
  // serve the script's sed, seq, sleep and mv.
  env.set("PATH", dir.path().string() + ":/usr/bin:/bin");

  // The programs ignore SIGXFSZ; the opener must get the default back.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  // An ignored signal stays ignored across exec, while a handler is reset, so without a step in
  // ShellOpen the opener would inherit this setting.
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);

  // A shell would split the second target at the space and act on the &, $HOME, semicolon and
  // backticks, so its unchanged arrival shows that none reads it.
  const std::string targets[] = {MailLink("support@example.com"),
                                 "https://example.com/a b?x=1&y=$HOME;`id`"};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    // A go file left from the last round would let the opener run on at once, and an old args file
    // would end the wait below early.
    fs::remove(argsFile);
    fs::remove(goFile);
    const int threadsBefore = threadsOfThisProcess();
    ShellOpen(target);
    // The opener is still waiting: it must be nobody's business of ours by now.
    EXPECT_EQ(threadsOfThisProcess(), threadsBefore) << "ShellOpen left a thread running";
    EXPECT_EQ(childProcesses(), 0) << "the opener, or the process that started it, is our child";
    std::ofstream(goFile).put('x');
    // Waits up to 200 x 25 ms = 5 s. The script fills a .tmp file and renames it, so the text is
    // complete once this name exists.
    for (int i = 0; i < 200 && !fs::exists(argsFile); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::ifstream in(argsFile);
    std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The script prints the argument count, then the arguments, with a bar after each. A target
    // split in two would start with 2 instead.
    EXPECT_EQ(args, "1|" + target + "|");
    std::ifstream ignoredIn(ignoredFile);
    // A missing or empty file leaves this all-ones start value alone, so the check below fails
    // instead of passing by accident.
    unsigned long long ignored = ~0ULL;
    ignoredIn >> std::hex >> ignored;
    EXPECT_EQ(ignored & (1ULL << (SIGXFSZ - 1)), 0u) << "the opener ignores SIGXFSZ";
  }
  sigaction(SIGXFSZ, &previous, nullptr);
}

// Every fork() of this process, seen from outside ShellOpen by a handler glibc calls before it.
std::atomic<int> g_forks{0};

TEST(ShellOpen, NoUsableOpenerStartsNoProcess) {
  // A fork handler cannot be removed, so a static keeps a repeated run of this test from adding a
  // second one and counting each fork twice.
  static const bool registered =
      pthread_atfork([] { g_forks.fetch_add(1); }, nullptr, nullptr) == 0;
  ASSERT_TRUE(registered);
  test::TempDir dir;
  // An xdg-open that is not a program: a file without the execute bit, and a folder.
  fs::create_directories(dir.file("plain"));
  std::ofstream(dir.file("plain/xdg-open")) << "#!/bin/sh\nexit 0\n";
  chmod(dir.file("plain/xdg-open").c_str(), 0644);
  // Folders usually carry execute bits, so a check for those alone would take this one for a
  // program.
  fs::create_directories(dir.file("folder/xdg-open"));
  fs::create_directories(dir.file("empty"));
  // And one that is, so that a counter that never moves cannot pass.
  fs::create_directories(dir.file("real"));
  std::ofstream(dir.file("real/xdg-open")) << "#!/bin/sh\nexit 0\n";
  chmod(dir.file("real/xdg-open").c_str(), 0755);
  // Each path is the whole PATH of its case. In the last one an unusable file comes before a real
  // program, so the search must go on past the first match.
  const struct {
    std::string path;
    bool starts;
  } cases[] = {
      {dir.file("empty"), false},
      {dir.file("plain"), false},
      {dir.file("folder"), false},
      {dir.file("empty") + ":" + dir.file("plain") + ":" + dir.file("folder"), false},
      {dir.file("plain") + ":" + dir.file("real"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EnvGuard env;
    env.set("PATH", c.path);
    const int before = g_forks.load();
    ShellOpen("https://example.com/");
    if (c.starts)
      EXPECT_GT(g_forks.load(), before);
    else
      EXPECT_EQ(g_forks.load(), before) << "ShellOpen started a process with no opener to run";
    EXPECT_EQ(childProcesses(), 0);
  }
}

}  // namespace
}  // namespace kestrum
