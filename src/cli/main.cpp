// kestrum-cli: reverses GIF files from the command line on the same engine as the window.
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "memory_budget.h"
#include "process_start.h"
#include "reverse_files.h"

namespace {

constexpr unsigned kMaxJobs = 256;

const char kUsage[] =
    "usage: kestrum-cli [-o DIR] [-j N] [--max-memory SIZE] [-O] [--ping-pong] [--keep-timing]\n"
    "                   [-q] FILE...\n"
    "Writes DIR/Reverse-NAME for each GIF file FILE: its frames from the last to the first,\n"
    "looping forever.\n"
    "\n"
    "  -o DIR          output folder, made when missing (default: the current folder)\n"
    "  -j N            use at most N threads at once (default: the number of processors)\n"
    "  --max-memory SIZE\n"
    "                  memory for the whole run, e.g. 512M or 2G (default: a quarter of\n"
    "                  physical memory, at most 2G); a file that needs more than is free waits,\n"
    "                  one that needs more than SIZE fails\n"
    "  -O, --optimize  write each frame as only what changed: smaller files, the same frames,\n"
    "                  transparency kept\n"
    "  --ping-pong     then the frames forwards again, so that the loop goes back and forth\n"
    "  --keep-timing   give each output frame the delay of its source frame\n"
    "  -q              no progress line\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "Exit status: 0 when every file was written, 1 when any failed, 2 for wrong usage.\n";

struct Options {
  std::string folder = ".";
  unsigned jobs = 0;
  uint64_t maxMemory = 0;  // 0: the default budget
  bool keepTiming = false;
  bool optimize = false;
  bool pingPong = false;
  bool quiet = false;
  std::vector<std::string> files;
};

int usageError(const std::string& message) {
  fprintf(stderr, "kestrum-cli: %s\n%s", message.c_str(), kUsage);
  return 2;
}

bool parseJobs(const char* text, unsigned* jobs) {
  char* end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 1 || value > kMaxJobs)
    return false;
  *jobs = static_cast<unsigned>(value);
  return true;
}

// Returns -1 when the arguments are good, else the exit status.
int parseArguments(int argc, char** argv, Options* options) {
  bool onlyFiles = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
      options->files.push_back(arg);
    } else if (arg == "--") {
      onlyFiles = true;
    } else if (arg == "--help" || arg == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      printf("kestrum-cli %s\n", KESTRUM_VERSION);
      return 0;
    } else if (arg == "--keep-timing") {
      options->keepTiming = true;
    } else if (arg == "-O" || arg == "--optimize") {
      options->optimize = true;
    } else if (arg == "--ping-pong") {
      options->pingPong = true;
    } else if (arg == "-q" || arg == "--quiet") {
      options->quiet = true;
    } else if (arg == "--max-memory" || arg.compare(0, 13, "--max-memory=") == 0) {
      std::string value;
      if (arg.size() > 12) {
        value = arg.substr(13);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        return usageError("option --max-memory needs a value");
      }
      if (!kestrum::ParseMemorySize(value, &options->maxMemory)) {
        return usageError(
            "--max-memory wants a size such as 512M, 2G or a number of bytes, not \"" + value +
            "\"");
      }
    } else if (arg == "-o" || arg == "-j") {
      if (i + 1 >= argc)
        return usageError("option " + arg + " needs a value");
      const char* value = argv[++i];
      if (arg == "-o") {
        if (*value == '\0')
          return usageError("-o needs a folder");
        options->folder = value;
      } else if (!parseJobs(value, &options->jobs)) {
        return usageError("-j wants a number from 1 to " + std::to_string(kMaxJobs) + ", not \"" +
                          value + "\"");
      }
    } else if (arg.size() > 2 && (arg.compare(0, 2, "-o") == 0 || arg.compare(0, 2, "-j") == 0)) {
      // -oDIR and -jN
      const char* value = argv[i] + 2;
      if (arg[1] == 'o') {
        options->folder = value;
      } else if (!parseJobs(value, &options->jobs)) {
        return usageError("-j wants a number from 1 to " + std::to_string(kMaxJobs) + ", not \"" +
                          value + "\"");
      }
    } else {
      return usageError("unknown option " + arg);
    }
  }
  if (options->files.empty())
    return usageError("no files given");
  // "out/" writes out/Reverse-NAME; "/" becomes "" and writes /Reverse-NAME.
  while (!options->folder.empty() && options->folder.back() == '/')
    options->folder.pop_back();
  if (options->jobs == 0)
    options->jobs = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxJobs);
  return -1;
}

// A file name as it may go to a terminal: control characters (a newline would split the
// "path: reason" line, an escape sequence would drive the terminal), C1 controls and bytes that
// are not UTF-8 come out as C escapes, and so does the backslash, so that the text reads back
// to exactly one name.
std::string escapeForTerminal(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [&](unsigned char byte) {
    static const char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  };
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      if (c == '\\')
        out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const char* named = c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : nullptr;
    if (named != nullptr) {
      out += named;
      ++i;
      continue;
    }
    // A whole, shortest-form UTF-8 sequence outside the C1 controls passes unchanged.
    size_t length = c >= 0xc2 && c <= 0xdf   ? 2
                    : c >= 0xe0 && c <= 0xef ? 3
                    : c >= 0xf0 && c <= 0xf4 ? 4
                                             : 0;
    bool whole = length > 0 && i + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k)
      whole = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
    if (whole) {
      const unsigned char second = static_cast<unsigned char>(text[i + 1]);
      if ((c == 0xc2 && second < 0xa0) || (c == 0xe0 && second < 0xa0) ||
          (c == 0xed && second >= 0xa0) || (c == 0xf0 && second < 0x90) ||
          (c == 0xf4 && second >= 0x90))
        whole = false;  // C1 control, overlong form, surrogate or beyond U+10FFFF
    }
    if (!whole) {
      hex(c);
      ++i;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The progress line on a terminal: the file most recently heard from, with its frames.
class Progress {
 public:
  Progress(bool enabled, size_t files) : m_enabled(enabled), m_files(files) {}

  void frame(size_t file, const std::string& path, uint32_t done, uint32_t total) {
    if (!m_enabled)
      return;
    std::lock_guard lock(m_mutex);
    auto now = std::chrono::steady_clock::now();
    if (done != total && now - m_lastDraw < std::chrono::milliseconds(100))
      return;
    m_lastDraw = now;
    fprintf(stderr, "\r\033[K[%zu/%zu] %s %u/%u frames", file + 1, m_files,
            escapeForTerminal(baseName(path)).c_str(), done, total);
    fflush(stderr);
    m_shown = true;
  }

  // Prints a line of its own, keeping the progress line out of its way.
  void message(const std::string& line) {
    std::lock_guard lock(m_mutex);
    clear();
    fprintf(stderr, "%s\n", line.c_str());
  }

  void finish() {
    std::lock_guard lock(m_mutex);
    clear();
  }

 private:
  void clear() {
    if (m_shown) {
      fputs("\r\033[K", stderr);
      m_shown = false;
    }
  }

  bool m_enabled;
  size_t m_files;
  std::mutex m_mutex;
  std::chrono::steady_clock::time_point m_lastDraw{};
  bool m_shown = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (!kestrum::PrepareProcess())
    return 1;
  Options options;
  int status = parseArguments(argc, argv, &options);
  if (status >= 0)
    return status;

  // A missing output folder is made, as "mkdir -p" would; one that cannot be used fails the
  // call before any file is read.
  if (!options.folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(options.folder, error);
    if (error || !std::filesystem::is_directory(options.folder, error)) {
      fprintf(stderr, "kestrum-cli: cannot use output folder %s: %s\n",
              escapeForTerminal(options.folder).c_str(),
              error ? error.message().c_str() : "not a folder");
      return 1;
    }
  }

  const size_t fileCount = options.files.size();
  kestrum::MemoryBudget budget(options.maxMemory != 0 ? options.maxMemory
                                                      : kestrum::DefaultMemoryBudget());
  Progress progress(!options.quiet && isatty(STDERR_FILENO), fileCount);
  kestrum::ReverseFilesOptions run;
  run.folder = options.folder;
  run.jobs = options.jobs;
  run.keepTiming = options.keepTiming;
  run.optimize = options.optimize;
  run.pingPong = options.pingPong;
  run.budget = &budget;
  run.onFrame = [&](size_t file, uint32_t done, uint32_t total) {
    progress.frame(file, options.files[file], done, total);
  };
  run.onFailure = [&](size_t file, const std::string& reason) {
    progress.message(escapeForTerminal(options.files[file] + ": " + reason));
  };
  const size_t failures = kestrum::ReverseFiles(options.files, run);
  progress.finish();
  return failures == 0 ? 0 : 1;
}
