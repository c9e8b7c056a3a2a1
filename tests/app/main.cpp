// The Qt tests' main: the program's own application object (it shows an exception that leaves
// an event handler in an error box) on the offscreen platform, then the tests.
//
// The tests run in a home of their own, with the configuration and runtime folders inside it, so
// that nothing reaches the tester's home. The program keeps no settings, so the configuration
// folder must still be empty when the tests are done; a test run that leaves something there
// fails.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "application.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/kestrum-app-tests.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("kestrum app tests: cannot make a home of their own");
    return 1;
  }
  const fs::path home = pattern;
  const fs::path config = home / ".config";
  const fs::path runtime = home / "runtime";
  fs::create_directory(config);
  fs::create_directory(runtime);
  chmod(runtime.c_str(), 0700);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  qputenv("QT_QPA_PLATFORM", "offscreen");

  int result = 0;
  {
    kestrum::app::KestrumApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(config)) {
    std::fprintf(stderr, "kestrum app tests: wrote into the configuration folder: %s\n",
                 entry.path().c_str());
    result = 1;
  }
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return result;
}
