// kestrum-cli: arguments and exit status, failed files among good ones, and output equal to the
// window's byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "fixtures.h"
#include "reverse_engine.h"
#include "reverse_output_path.h"
#include "test_support.h"
#include "window_path.h"

extern char** environ;

namespace kestrum {
namespace {

namespace fs = std::filesystem;

struct CliRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string readText(const std::string& path) {
  std::vector<uint8_t> bytes = test::readBytes(path);
  return {bytes.begin(), bytes.end()};
}

CliRun runCli(const std::vector<std::string>& args, const test::TempDir& scratch) {
  std::string outPath = scratch.file("cli.out");
  std::string errPath = scratch.file("cli.err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> all = {KESTRUM_CLI};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  CliRun run;
  int error = posix_spawn(&pid, KESTRUM_CLI, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    ADD_FAILURE() << "cannot start " << KESTRUM_CLI;
    return run;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = readText(outPath);
  run.err = readText(errPath);
  return run;
}

// How the child is started when the test needs more than posix_spawn gives.
struct ChildSetup {
  rlim_t fileSizeLimitBytes = RLIM_INFINITY;
  std::vector<std::string> environment;  // NAME=value, added to the test's own
  std::string stdinPath;                 // empty: the test's own standard input
  int stdoutFd = -1;                     // -1: a file, read back into CliRun::out
  int stderrFd = -1;                     // -1: a file, read back into CliRun::err
};

CliRun runCliWith(const std::vector<std::string>& args,
                  const test::TempDir& scratch,
                  const ChildSetup& setup) {
  std::string outPath = scratch.file("cli.out");
  std::string errPath = scratch.file("cli.err");
  std::vector<std::string> all = {KESTRUM_CLI};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = setup.environment;
  std::vector<char*> envp;
  for (std::string& entry : environment)
    envp.push_back(entry.data());
  for (char** entry = environ; *entry != nullptr; ++entry)
    envp.push_back(*entry);
  envp.push_back(nullptr);
  CliRun run;
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "cannot fork";
    return run;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    const int out = setup.stdoutFd >= 0 ? setup.stdoutFd
                                        : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = setup.stderrFd >= 0 ? setup.stderrFd
                                        : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(120);
    if (!setup.stdinPath.empty()) {
      const int in = open(setup.stdinPath.c_str(), O_RDONLY);
      if (in < 0 || dup2(in, 0) < 0)
        _exit(123);
    }
    const rlimit fileSize{setup.fileSizeLimitBytes, setup.fileSizeLimitBytes};
    if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
      _exit(121);
    execve(KESTRUM_CLI, argv.data(), envp.data());
    _exit(122);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (setup.stdoutFd < 0)
    run.out = readText(outPath);
  if (setup.stderrFd < 0)
    run.err = readText(errPath);
  return run;
}

std::set<std::string> filesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// A wrong usage is one line on standard error, saying what is wrong and pointing to --help,
// with the arguments in it escaped; nothing on standard output.
TEST(KestrumCli, UsageErrorsAreOneLine) {
  test::TempDir scratch;
  struct Case {
    std::vector<std::string> args;
    std::string wantSaid;  // the line, less "kestrum-cli: " and " (see kestrum-cli --help)\n"
  };
  const Case cases[] = {
      {{}, "no files given"},
      {{"-q"}, "no files given"},
      {{"--bogus", "a.gif"}, "unknown option --bogus"},
      {{"--bogus=3", "a.gif"}, "unknown option --bogus"},
      {{"-qx", "a.gif"}, "unknown option -x"},
      {{"--o", "x", "a.gif"}, "option --o is ambiguous"},
      {{"--quiet=yes", "a.gif"}, "option --quiet takes no value"},
      {{"--optimize=fast", "a.gif"}, "--optimize takes no value or max, not \"fast\""},
      {{"-j", "0", "a.gif"}, "-j wants a number from 1 to 256, not \"0\""},
      {{"-jtwo", "a.gif"}, "-j wants a number from 1 to 256, not \"two\""},
      {{"--jobs=3x", "a.gif"}, "--jobs wants a number from 1 to 256, not \"3x\""},
      {{"--jobs", "257", "a.gif"}, "--jobs wants a number from 1 to 256, not \"257\""},
      {{"-o"}, "option -o needs a value"},
      {{"a.gif", "--output"}, "option --output needs a value"},
      {{"--output=", "a.gif"}, "--output needs a folder"},
      {{"--max-memory"}, "option --max-memory needs a value"},
      {{"--max-memory", "lots", "a.gif"},
       "--max-memory wants a size such as 512M, 2G or a number of bytes, not \"lots\""},
      {{"--max-memory=0", "a.gif"},
       "--max-memory wants a size such as 512M, 2G or a number of bytes, not \"0\""},
      {{"-", "a.gif"}, "- (standard input) must be the only file; name a file called - as ./-"},
      {{"-o", "out", "-"}, "-o has no use with -: the reversed GIF goes to standard output"},
      // A name that a glob picked up, escape sequence and all, reaches no terminal raw.
      {{"-\x1b[31mevil.gif"}, "unknown option -\\x1b"},
      {{"--\x1b[2J"}, "unknown option --\\x1b[2J"},
      {{"-j", "\x1b[31m"}, "-j wants a number from 1 to 256, not \"\\x1b[31m\""},
      {{"--max-memory=1\n2"},
       "--max-memory wants a size such as 512M, 2G or a number of bytes, not \"1\\n2\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kestrum-cli " + ::testing::PrintToString(c.args));
    CliRun run = runCli(c.args, scratch);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kestrum-cli: " + c.wantSaid + " (see kestrum-cli --help)\n");
  }
}

TEST(KestrumCli, HelpListsEveryFormAndVersion) {
  test::TempDir scratch;
  for (const char* help : {"--help", "-h", "--he"}) {
    SCOPED_TRACE(help);
    CliRun run = runCli({help}, scratch);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    for (const char* form :
         {"usage: kestrum-cli [OPTION]... FILE...\n", "-o, --output=DIR", "-j, --jobs=N",
          "--max-memory=SIZE", "-O, --optimize", "--ping-pong", "--keep-timing", "-q, --quiet",
          "-h, --help", "--version", "- < IN.gif > OUT.gif"}) {
      EXPECT_NE(run.out.find(form), std::string::npos) << "no " << form << " in\n" << run.out;
    }
  }
  CliRun run = runCli({"--version", "a.gif"}, scratch);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "kestrum-cli 1.1.5.8\n");
}

// Every option in each of its forms takes effect: short ones combined, values joined or apart,
// long ones with "=" or apart, options after the files, and "--" before a file named like one.
TEST(KestrumCli, OptionsInEveryForm) {
  test::TempDir dir;
  const std::string source = dir.file("clip.gif");
  test::writeBytes(source, test::clearingGif());
  test::writeBytes(dir.file("-O.gif"), test::clearingGif());
  const std::string out = dir.file("out");
  struct Case {
    std::vector<std::string> args;
    std::string wantOutput;  // in out/
    bool optimized;          // the output has a global colour table (only -O writes one)
    std::vector<int> wantDelaysCs;
  };
  const std::vector<int> none = {0, 0, 0};
  const std::vector<int> kept = {9, 7, 5};
  const Case cases[] = {
      {{"-o", out, source}, "Reverse-clip.gif", false, none},
      {{"-o" + out, "-j2", source}, "Reverse-clip.gif", false, none},
      {{"--output=" + out, "--jobs=1", "--quiet", source}, "Reverse-clip.gif", false, none},
      {{"--output", out, "--jobs", "3", source}, "Reverse-clip.gif", false, none},
      {{"-qO", "-o", out, source}, "Reverse-clip.gif", true, none},
      {{"-qOj1", "-o", out, source}, "Reverse-clip.gif", true, none},
      {{"-qOo" + out, source, "--keep-timing"}, "Reverse-clip.gif", true, kept},
      {{source, "--optimize", "--output", out, "--keep"}, "Reverse-clip.gif", true, kept},
      {{"--optimize=max", "-qo", out, source}, "Reverse-clip.gif", true, none},
      {{"--max-memory=64M", "-o", out, source}, "Reverse-clip.gif", false, none},
      {{"--max-memory", "64M", "-o", out, source}, "Reverse-clip.gif", false, none},
      {{"-o", out, "--", dir.file("-O.gif")}, "Reverse--O.gif", false, none},
      {{"-o", out, "--ping-pong", source}, "Reverse-clip.gif", false, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kestrum-cli " + ::testing::PrintToString(c.args));
    fs::remove_all(out);
    CliRun run = runCli(c.args, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(filesIn(out), std::set<std::string>{c.wantOutput});
    const std::vector<uint8_t> bytes = test::readBytes(out + "/" + c.wantOutput);
    ASSERT_GT(bytes.size(), 10u);
    EXPECT_EQ((bytes[10] & 0x80) != 0, c.optimized) << "global colour table flag";
    EXPECT_EQ(test::decodeOrFail(out + "/" + c.wantOutput).delaysCs, c.wantDelaysCs);
  }
}

// The bad files of one call each get one "path: reason" line and no output; the good ones
// around them are written.
TEST(KestrumCli, FailedFilesAmongGoodOnes) {
  test::TempDir dir;
  std::string out = dir.file("out");
  fs::create_directory(out);
  std::string good1 = dir.file("good1.gif");
  std::string good2 = dir.file("good2.gif");
  std::vector<TBitmap> frames;
  for (int k = 0; k < 6; ++k)
    frames.push_back(test::markedFrame(7, 4, k));
  test::writeGif(good1, frames);
  test::writeBytes(good2, test::clearingGif());

  std::vector<uint8_t> valid = test::readBytes(good1);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> bad = {
      {"text.gif", {'h', 'e', 'l', 'l', 'o'}},
      {"empty.gif", {}},
      {"header-only.gif", std::vector<uint8_t>(valid.begin(), valid.begin() + 13)},
      {"no-frames.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}},
      {"huge-screen.gif", {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}},
  };
  test::RawImage huge;
  huge.widthPx = 0xFFFF;
  huge.heightPx = 0xFFFF;
  huge.palette = {{0, 0, 0}, {1, 1, 1}};
  huge.indices = {1, 1, 1};
  std::vector<uint8_t> hugeImage = test::rawGif(0xFFFF, 0xFFFF, {huge});
  bad.push_back({"huge-image.gif", hugeImage});
  std::vector<std::string> args = {"-o", out, good1};
  std::vector<std::string> badPaths;
  for (const auto& [name, bytes] : bad) {
    badPaths.push_back(dir.file(name));
    test::writeBytes(badPaths.back(), bytes);
    args.push_back(badPaths.back());
  }
  badPaths.push_back(dir.file("missing.gif"));
  args.push_back(badPaths.back());
  badPaths.push_back(dir.path().string());  // a folder
  args.push_back(badPaths.back());
  args.push_back(good2);

  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    fs::remove_all(out);
    fs::create_directory(out);
    std::vector<std::string> withJobs = {"-j", jobs};
    withJobs.insert(withJobs.end(), args.begin(), args.end());
    CliRun run = runCli(withJobs, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(filesIn(out), (std::set<std::string>{"Reverse-good1.gif", "Reverse-good2.gif"}));
    test::expectReversed(good1, out + "/Reverse-good1.gif");
    test::expectReversed(good2, out + "/Reverse-good2.gif");

    std::istringstream lines(run.err);
    std::set<std::string> reported;
    for (std::string line; std::getline(lines, line);) {
      EXPECT_EQ(line.find('\r'), std::string::npos) << "progress shown without a terminal";
      bool known = false;
      for (const std::string& path : badPaths) {
        if (line.rfind(path + ": ", 0) == 0 && line.size() > path.size() + 2 &&
            line.find(": ", path.size() + 2) == std::string::npos) {
          known = reported.insert(path).second;
        }
      }
      EXPECT_TRUE(known) << "unexpected or repeated line: " << line;
    }
    EXPECT_EQ(reported.size(), badPaths.size()) << run.err;
  }
}

// Each failed file gets one "path: reason" line with the system's reason; a name's control
// characters are escaped so that they neither split the line nor reach the terminal. A pipe
// among the files is refused at once, and the good file after it is still written.
TEST(KestrumCli, ReasonLinesSayWhyAndEscapeTheName) {
  test::TempDir dir;
  std::string out = dir.file("out");
  std::string good = dir.file("good.gif");
  test::writeBytes(good, test::clearingGif());
  ASSERT_EQ(mkfifo(dir.file("pipe.gif").c_str(), 0600), 0);
  const std::string folder = dir.path().string() + "/";
  struct Case {
    std::string name;
    bool notAGif;  // a text file of that name; else nothing of that name
    std::string shownName;
    std::string reason;
  };
  const Case cases[] = {
      {"pipe.gif", false, "pipe.gif", "The file cannot be opened (it is a pipe)."},
      {"line\nbreak.gif", false, "line\\nbreak.gif",
       "The file cannot be opened (No such file or directory)."},
      {"red\x1b[31m.gif", true, "red\\x1b[31m.gif", "The file is not a GIF image."},
      {"back\\slash\x7f\t.gif", false, "back\\\\slash\\x7f\\t.gif",
       "The file cannot be opened (No such file or directory)."},
      {"c1-\xc2\x9b-bad-\xff-ok-\xc3\xa9.gif", true, "c1-\\xc2\\x9b-bad-\\xff-ok-\xc3\xa9.gif",
       "The file is not a GIF image."},
  };
  std::vector<std::string> args = {"-j", "1", "-o", out};
  std::string wantErr;
  for (const Case& c : cases) {
    if (c.notAGif)
      test::writeBytes(folder + c.name, {'h', 'i'});
    args.push_back(folder + c.name);
    wantErr += folder + c.shownName + ": " + c.reason + "\n";
  }
  args.push_back(good);
  CliRun run = runCli(args, dir);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, wantErr);
  EXPECT_EQ(filesIn(out), (std::set<std::string>{"Reverse-good.gif"}));
}

// A file-size limit fails the file that would pass it with the write error, leaves the file
// it would have replaced and no hidden file, and the files after it are still done.
TEST(KestrumCli, FileSizeLimitFailsOnlyTheFileOverIt) {
  test::TempDir dir;
  const std::string out = dir.file("out");
  fs::create_directory(out);
  std::vector<TBitmap> frames;
  for (int f = 0; f < 40; ++f)
    frames.push_back(test::richFrame(64, 64, f, false));
  const std::string big = dir.file("big.gif");
  test::writeGif(big, frames);
  const std::string small = dir.file("small.gif");
  test::writeBytes(small, test::clearingGif());
  const std::string oldOutput = out + "/Reverse-big.gif";
  test::writeBytes(oldOutput, {'o', 'l', 'd'});

  CliRun run = runCliWith({"-j", "1", "-o", out, big, small}, dir, ChildSetup{64 * 1024, {}});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, big + ": Cannot create file \"" + oldOutput + "\". File too large\n");
  EXPECT_EQ(test::readBytes(oldOutput), std::vector<uint8_t>({'o', 'l', 'd'}));
  test::expectReversed(small, out + "/Reverse-small.gif");
  EXPECT_EQ(filesIn(out), (std::set<std::string>{"Reverse-big.gif", "Reverse-small.gif"}));
}

// -j 256 is allowed; when the system cannot start that many threads, the files are done by the
// threads that could be started. The shortage is a preloaded pthread_create that fails after a
// fixed number of starts: a limit on address space would take heap as well as stacks, so
// whether a file ran out of memory would depend on how many threads happened to be alive.
TEST(KestrumCli, ManyJobsWorkWithTheThreadsThatCouldBeStarted) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's runtime must be the first library loaded";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  GTEST_SKIP() << "ThreadSanitizer's runtime must be the first library loaded";
#endif
#endif
  // AddressSanitizer wants its runtime first too, but lets the preloaded library come before it.
  const char* asanOptions = getenv("ASAN_OPTIONS");
  const std::string asanAfterPreload = std::string("ASAN_OPTIONS=") +
                                       (asanOptions != nullptr ? asanOptions : "") +
                                       ":verify_asan_link_order=0";
  test::TempDir dir;
  std::vector<std::string> sources;
  for (int k = 0; k < 8; ++k) {
    std::vector<TBitmap> frames;
    for (int f = 0; f < 10; ++f)
      frames.push_back(test::markedFrame(30, 20, f + k));
    sources.push_back(dir.file("f" + std::to_string(k) + ".gif"));
    test::writeGif(sources.back(), frames);
  }
  const std::string stripes = dir.file("stripes.gif");
  test::writeGif(stripes, test::stripeFrames(160, 3));
  struct Case {
    int threads;  // how many the system starts
    std::vector<std::string> options;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {0, {}, sources},        // none: all on the main thread
      {3, {}, sources},        // fewer file threads than files, no frame workers
      {20, {}, sources},       // every file thread, some frame workers
      {0, {"-O"}, {stripes}},  // the optimiser's helper cannot start
      {7, {"-O"}, sources},
  };
  int run = 0;
  for (const Case& c : cases) {
    std::string trace = std::to_string(c.threads) + " threads";
    for (const std::string& option : c.options)
      trace += " " + option;
    SCOPED_TRACE(trace);
    const std::string out = dir.file("out" + std::to_string(run++));
    std::vector<std::string> args = {"-j", "256", "-o", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), c.files.begin(), c.files.end());
    ChildSetup setup;
    setup.environment = {std::string("LD_PRELOAD=") + KESTRUM_THREAD_LIMIT_PRELOAD,
                         "KESTRUM_TEST_THREAD_LIMIT=" + std::to_string(c.threads),
                         asanAfterPreload};
    CliRun result = runCliWith(args, dir, setup);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(filesIn(out).size(), c.files.size());
    for (const std::string& source : c.files)
      test::expectReversed(source, ReverseOutputPath(source, out));
  }
}

// A kill during the save leaves no hidden partial file: kestrum-cli is killed the moment
// anything appears in its output folder.
TEST(KestrumCli, KillDuringTheSaveLeavesNoPartialFile) {
  test::TempDir dir;
  const std::string out = dir.file("out");
  fs::create_directory(out);
  std::vector<TBitmap> frames;
  for (int f = 0; f < 30; ++f)
    frames.push_back(test::richFrame(200, 150, f, false));
  const std::string source = dir.file("big.gif");
  test::writeGif(source, frames);
  for (int signal : {SIGKILL, SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    fs::remove_all(out);
    fs::create_directory(out);
    const int inotify = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    ASSERT_GE(inotify_add_watch(inotify, out.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    std::string program = KESTRUM_CLI;
    std::string outArg = out;
    std::string sourceArg = source;
    std::string o = "-o";
    std::string q = "-q";
    char* argv[] = {program.data(), q.data(), o.data(), outArg.data(), sourceArg.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, KESTRUM_CLI, nullptr, nullptr, argv, environ), 0);
    pollfd watch{inotify, POLLIN, 0};
    const bool appeared = poll(&watch, 1, 60'000) == 1;
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    close(inotify);
    EXPECT_TRUE(appeared);
    for (const std::string& name : filesIn(out))
      EXPECT_EQ(name, "Reverse-big.gif") << "left behind";
    if (fs::exists(out + "/Reverse-big.gif"))
      test::expectReversed(source, out + "/Reverse-big.gif");
  }
}

// Everything the window's path writes, for the sources of the equality tests.
class SameBytesTest : public test::WindowPathTest {
 protected:
  std::vector<uint8_t> windowBytes(const std::string& source, const std::string& folder) {
    reverseByWindow(source, folder);
    return test::readBytes(ReverseOutputPath(source, folder));
  }

  // name -> source path
  std::vector<std::string> makeSources(const test::TempDir& dir) {
    std::vector<std::string> sources;
    auto add = [&](const std::string& name, const std::vector<TBitmap>& frames) {
      sources.push_back(dir.file(name));
      test::writeGif(sources.back(), frames);
    };
    std::vector<TBitmap> marked, clear, rich;
    for (int k = 0; k < 12; ++k)
      marked.push_back(test::markedFrame(13, 6, k));
    for (int k = 0; k < 5; ++k)
      clear.push_back(test::markedFrame(13, 6, k, true));
    for (int k = 0; k < 4; ++k)
      rich.push_back(test::richFrame(32, 32, k, k > 0));
    add("marked.gif", marked);
    add("transparent.gif", clear);
    add("rich.gif", rich);
    add("single.gif", {test::markedFrame(5, 5, 3)});
    sources.push_back(dir.file("clearing.gif"));
    test::writeBytes(sources.back(), test::clearingGif());
    return sources;
  }
};

TEST_F(SameBytesTest, CliWritesWhatTheWindowWrites) {
  test::TempDir dir;
  std::vector<std::string> sources = makeSources(dir);
  std::string windowOut = dir.file("window");
  fs::create_directory(windowOut);
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    std::string cliOut = dir.file(std::string("cli") + jobs);
    fs::create_directory(cliOut);
    for (const std::string& source : sources) {
      SCOPED_TRACE(source);
      // One file a call, so that -j 3 converts its frames on three threads.
      CliRun run = runCli({"-q", "-j", jobs, "-o", cliOut, source}, dir);
      ASSERT_EQ(run.exitCode, 0) << run.err;
      std::vector<uint8_t> want = windowBytes(source, windowOut);
      ASSERT_FALSE(want.empty());
      EXPECT_TRUE(test::readBytes(ReverseOutputPath(source, cliOut)) == want)
          << "kestrum-cli and the window wrote different files";
    }
  }
  // The frames that fit 256 colours come out exactly.
  for (const std::string& source : sources) {
    if (source.find("rich") == std::string::npos)
      test::expectReversed(source, ReverseOutputPath(source, windowOut));
  }
}

TEST_F(SameBytesTest, EngineOnThreadsEqualsEngineAlone) {
  test::TempDir dir;
  for (const std::string& source : makeSources(dir)) {
    SCOPED_TRACE(source);
    std::vector<std::vector<uint8_t>> results;
    for (unsigned threads : {0u, 1u, 4u}) {
      std::string folder = dir.file("engine" + std::to_string(threads));
      fs::create_directories(folder);
      EngineOptions options;
      options.frameThreads = threads;
      uint32_t lastDone = 0;
      options.onFrame = [&](uint32_t done, uint32_t total) {
        EXPECT_EQ(done, lastDone + 1);
        EXPECT_LE(done, total);
        lastDone = done;
      };
      EngineResult result = ReverseFileToFolder(source, folder, options);
      ASSERT_TRUE(result.written) << result.error.message;
      EXPECT_EQ(lastDone, result.frameCount);
      results.push_back(test::readBytes(result.outputPath));
    }
    EXPECT_TRUE(results[0] == results[1] && results[0] == results[2]);
  }
}

TEST(KestrumCli, KeepTimingGivesEachFrameItsSourceDelay) {
  test::TempDir dir;
  std::string source = dir.file("timed.gif");
  test::writeBytes(source, test::clearingGif());
  CliRun run = runCli({"--keep-timing", "-o", dir.path().string(), source}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  test::DecodedGif decoded = test::decodeOrFail(dir.file("Reverse-timed.gif"));
  EXPECT_EQ(decoded.delaysCs, (std::vector<int>{9, 7, 5}));
  test::expectReversed(source, dir.file("Reverse-timed.gif"));

  run = runCli({"-o", dir.path().string(), source}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(test::decodeOrFail(dir.file("Reverse-timed.gif")).delaysCs,
            (std::vector<int>{0, 0, 0}));
}

// Two files with one output name: the later is refused before any work, naming the earlier,
// which is written; an input that the run also writes (however its path is spelled) is refused
// before any work. The answer is the same whatever -j is.
TEST(KestrumCli, ClashesAreRefusedBeforeAnyWork) {
  test::TempDir dir;
  for (const char* folder : {"a", "b", "out", "links"})
    fs::create_directories(dir.file(folder));
  test::writeGif(dir.file("a/wave.gif"), {test::markedFrame(4, 4, 1), test::markedFrame(4, 4, 2)});
  test::writeGif(dir.file("b/wave.gif"), {test::markedFrame(4, 4, 5), test::markedFrame(4, 4, 6)});
  test::writeGif(dir.file("out/Reverse-old.gif"),
                 {test::markedFrame(4, 4, 3), test::markedFrame(4, 4, 4)});
  const std::string out = dir.file("out");
  const std::string a = dir.file("a/wave.gif");
  const std::string b = dir.file("b/wave.gif");
  const std::string x = dir.file("x.gif");
  const std::string old = dir.file("old.gif");
  test::writeGif(x, {test::markedFrame(4, 4, 7), test::markedFrame(4, 4, 8)});
  test::writeGif(old, {test::markedFrame(4, 4, 9), test::markedFrame(4, 4, 0)});
  fs::create_symlink(dir.file("out/Reverse-x.gif"), dir.file("links/soft.gif"));
  struct Case {
    std::vector<std::string> files;
    std::string wantErr;
    std::set<std::string> wantWritten;  // in out/, besides Reverse-old.gif
  };
  const std::string alsoWrites = ": This run also writes this file, as the output of ";
  const Case cases[] = {
      {{a, b},
       b + ": Its output " + out + "/Reverse-wave.gif is also the output of " + a +
           ", given before it.\n",
       {"Reverse-wave.gif"}},
      {{x, out + "/Reverse-x.gif"},
       out + "/Reverse-x.gif" + alsoWrites + x + ".\n",
       {"Reverse-x.gif"}},
      // The output given first, and through another spelling of its folder.
      {{dir.file("out/../out/./Reverse-x.gif"), x},
       dir.file("out/../out/./Reverse-x.gif") + alsoWrites + x + ".\n",
       {"Reverse-x.gif"}},
      // A link to an output that does not exist yet, and a hard link to one that does.
      {{dir.file("links/soft.gif"), x, dir.file("links/hard.gif"), old},
       dir.file("links/soft.gif") + alsoWrites + x + ".\n" + dir.file("links/hard.gif") +
           alsoWrites + old + ".\n",
       {"Reverse-x.gif", "Reverse-old.gif"}},
  };
  for (const Case& c : cases) {
    for (const char* jobs : {"1", "2", "8"}) {
      SCOPED_TRACE(::testing::PrintToString(c.files) + " -j " + jobs);
      for (const std::string& name : filesIn(out)) {
        if (name != "Reverse-old.gif")
          fs::remove(out + "/" + name);
      }
      // The output is replaced by a new file when written: link to the one there now.
      fs::remove(dir.file("links/hard.gif"));
      ASSERT_EQ(link((out + "/Reverse-old.gif").c_str(), dir.file("links/hard.gif").c_str()), 0);
      std::vector<std::string> args = {"-j", jobs, "-o", out};
      args.insert(args.end(), c.files.begin(), c.files.end());
      CliRun run = runCli(args, dir);
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.err, c.wantErr);
      std::set<std::string> want = c.wantWritten;
      want.insert("Reverse-old.gif");
      EXPECT_EQ(filesIn(out), want);
    }
  }
  test::expectReversed(x, out + "/Reverse-x.gif");
  test::expectReversed(old, out + "/Reverse-old.gif");
}

// "-" reads standard input and writes to standard output the bytes a file gives, in every mode;
// nothing else goes to standard output.
TEST(KestrumCli, PipeWritesWhatAFileGives) {
  test::TempDir dir;
  std::vector<TBitmap> frames;
  for (int k = 0; k < 5; ++k)
    frames.push_back(test::richFrame(24, 16, k, k > 1));
  const std::string source = dir.file("rich.gif");
  test::writeGif(source, frames);
  const std::string piped = dir.file("piped.gif");
  const std::vector<std::vector<std::string>> modes = {
      {}, {"-O"}, {"--ping-pong", "--keep-timing"}, {"-qO", "--ping-pong", "-j", "1"}};
  for (const std::vector<std::string>& mode : modes) {
    SCOPED_TRACE(::testing::PrintToString(mode));
    const std::string out = dir.file("out");
    fs::remove_all(out);
    std::vector<std::string> fileArgs = mode;
    fileArgs.insert(fileArgs.end(), {"-o", out, source});
    CliRun byFile = runCli(fileArgs, dir);
    ASSERT_EQ(byFile.exitCode, 0) << byFile.err;

    const int outFd = open(piped.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(outFd, 0);
    ChildSetup setup;
    setup.stdinPath = source;
    setup.stdoutFd = outFd;
    std::vector<std::string> pipeArgs = mode;
    pipeArgs.push_back("-");
    CliRun byPipe = runCliWith(pipeArgs, dir, setup);
    close(outFd);
    EXPECT_EQ(byPipe.exitCode, 0) << byPipe.err;
    EXPECT_EQ(byPipe.err, "");
    EXPECT_TRUE(test::readBytes(piped) == test::readBytes(out + "/Reverse-rich.gif"))
        << "the pipe and the file differ";
    EXPECT_EQ(filesIn(dir.path().string()).count("Reverse--"), 0u);
  }
}

// Standard input that is not a GIF, is cut short or is empty gets a file's reason, under the
// name "standard input", and standard output gets nothing. A terminal as standard output is
// refused before anything is read.
TEST(KestrumCli, PipeRefusesWhatAFileWouldAndATerminal) {
  test::TempDir dir;
  std::vector<uint8_t> valid = test::clearingGif();
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"text", {'h', 'e', 'l', 'l', 'o'}},
      {"empty", {}},
      {"header-only", std::vector<uint8_t>(valid.begin(), valid.begin() + 13)},
      {"cut", std::vector<uint8_t>(valid.begin(), valid.begin() + 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = dir.file(c.name + ".gif");
    test::writeBytes(input, c.bytes);
    CliRun byFile = runCli({"-o", dir.file("out"), input}, dir);
    ASSERT_EQ(byFile.exitCode, 1);
    ASSERT_EQ(byFile.err.rfind(input + ": ", 0), 0u) << byFile.err;
    const std::string reason = byFile.err.substr(input.size() + 2);

    ChildSetup setup;
    setup.stdinPath = input;
    CliRun byPipe = runCliWith({"-"}, dir, setup);
    EXPECT_EQ(byPipe.exitCode, 1);
    EXPECT_EQ(byPipe.err, "standard input: " + reason);
    EXPECT_EQ(byPipe.out, "");
  }

  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const int side = open(ptsname(terminal), O_RDWR | O_NOCTTY);
  ASSERT_GE(side, 0);
  const std::string good = dir.file("good.gif");
  test::writeBytes(good, valid);
  ChildSetup setup;
  setup.stdinPath = good;
  setup.stdoutFd = side;
  CliRun run = runCliWith({"-O", "-"}, dir, setup);
  close(side);
  close(terminal);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err,
            "kestrum-cli: standard output is a terminal; redirect it to a file or a pipe (see "
            "kestrum-cli --help)\n");
}

// A reader gone from standard error (kestrum-cli ... 2>&1 | head -1) loses the messages, not
// the run: the good file after the bad ones is written. A reader gone from the pipe's standard
// output fails the reversal with that reason.
TEST(KestrumCli, ClosedPipesLoseMessagesNotTheRun) {
  test::TempDir dir;
  const std::string out = dir.file("out");
  std::vector<std::string> args = {"-j", "1", "-o", out};
  for (int k = 0; k < 3; ++k) {
    args.push_back(dir.file("bad" + std::to_string(k) + ".gif"));
    test::writeBytes(args.back(), {'n', 'o'});
  }
  const std::string good = dir.file("good.gif");
  test::writeBytes(good, test::clearingGif());
  args.push_back(good);
  int errPipe[2];
  ASSERT_EQ(pipe(errPipe), 0);
  close(errPipe[0]);
  ChildSetup setup;
  setup.stderrFd = errPipe[1];
  CliRun run = runCliWith(args, dir, setup);
  close(errPipe[1]);
  EXPECT_EQ(run.exitCode, 1);
  test::expectReversed(good, out + "/Reverse-good.gif");

  int outPipe[2];
  ASSERT_EQ(pipe(outPipe), 0);
  close(outPipe[0]);
  setup = ChildSetup();
  setup.stdinPath = good;
  setup.stdoutFd = outPipe[1];
  run = runCliWith({"-"}, dir, setup);
  close(outPipe[1]);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "standard input: Cannot write to standard output. Broken pipe\n");
}

TEST(KestrumCli, OutputFolderIsMadeWhenMissingAndRefusedWhenAFile) {
  test::TempDir dir;
  std::string source = dir.file("wave.gif");
  test::writeGif(source, {test::markedFrame(4, 4, 1), test::markedFrame(4, 4, 2)});
  CliRun run = runCli({"-q", "-o", dir.file("new/deeper"), source}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  test::expectReversed(source, dir.file("new/deeper/Reverse-wave.gif"));

  test::writeBytes(dir.file("plain"), {'x'});
  run = runCli({"-q", "-o", dir.file("plain"), source}, dir);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("cannot use output folder"), std::string::npos) << run.err;
  EXPECT_EQ(readText(dir.file("plain")), "x");
}

}  // namespace
}  // namespace kestrum
