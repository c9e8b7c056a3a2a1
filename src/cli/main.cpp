// kestrum-cli: reverses GIF files from the command line on the same engine as the window.
#include <getopt.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// Bounds both the value parseJobs accepts and the default taken from the processor count. The
// usage text and the message in parseArguments state the same limit, but the usage text spells it
// out as a literal 256.
constexpr unsigned kMaxJobs = 256;

// A file name as it may go to a terminal: control characters (a newline would split the
// "path: reason" line, an escape sequence would drive the terminal), C1 controls and bytes that
// are not UTF-8 come out as C escapes, and so does the backslash, so that the text reads back
// to exactly one name.
std::string escapeForTerminal(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Both digits are written even for small values, so byte 0x07 becomes \x07.
  auto hex = [&](unsigned char byte) {
    static const char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  };
  // The loop header has no increment: each branch moves i past what it consumed, one byte or a
  // whole sequence, before going round again.
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      // Adds the extra backslash only; the character itself follows below, so one backslash comes
      // out as two.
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
    // The length check comes first so that the loop below never reads past the end of the text. A
    // lone 0xe2 as the last byte asks for three bytes and fails here.
    bool whole = length > 0 && i + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k)
      whole = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
    if (whole) {
      const unsigned char second = static_cast<unsigned char>(text[i + 1]);
      // The lead byte narrows what the second byte may be. For example, c2 9b is the C1 control
      // U+009B, so c2 is escaped here; 9b, which cannot start a sequence, is escaped in the next
      // round, giving \xc2\x9b.
      if ((c == 0xc2 && second < 0xa0) || (c == 0xe0 && second < 0xa0) ||
          (c == 0xed && second >= 0xa0) || (c == 0xf0 && second < 0x90) ||
          (c == 0xf4 && second >= 0x90))
        whole = false;  // C1 control, overlong form, surrogate or beyond U+10FFFF
    }
    if (!whole) {
      // Only the first byte is escaped and the scan resumes at the next one, so a complete
      // character right after a broken lead byte still passes unchanged.
      hex(c);
      ++i;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

const char kUsage[] =
    "usage: kestrum-cli [OPTION]... FILE...\n"
    "   or: kestrum-cli [OPTION]... - < IN.gif > OUT.gif\n"
    "Writes DIR/Reverse-NAME for each GIF file FILE: its frames from the last to the first,\n"
    "looping forever. With - as the only file, reads standard input and writes the reversed\n"
    "GIF to standard output.\n"
    "\n"
    "  -o, --output=DIR    output folder, made when missing (default: the current folder)\n"
    "  -j, --jobs=N        use at most N threads at once, 1 to 256 (default: the number of\n"
    "                      processors)\n"
    "      --max-memory=SIZE\n"
    "                      memory for the whole run, e.g. 512M or 2G (default: a quarter of\n"
    "                      physical memory, at most 2G); a file that needs more than is free\n"
    "                      waits, one that needs more than SIZE fails\n"
    "  -O, --optimize      write each frame as only what changed: smaller files, the same\n"
    "                      frames, transparency kept\n"
    "      --optimize=max  the same, a little smaller again, in three to six times the time\n"
    "      --ping-pong     then the frames forwards again, so that the loop goes back and forth\n"
    "      --keep-timing   give each output frame the delay of its source frame\n"
    "  -q, --quiet         no progress line\n"
    "  -h, --help          show this text\n"
    "      --version       show the version\n"
    "  --                  every argument after it is a file\n"
    "\n"
    "Short options combine (-qO), and a value follows its option as the next argument or\n"
    "joined to it: -j4, -j 4, --jobs=4, --jobs 4.\n"
    "Exit status: 0 when every file was written, 1 when any failed, 2 for wrong usage.\n";

// Filled by parseArguments. A jobs value of 0 means "not given" and is replaced before main sees
// it; an empty folder means the root directory, not the current one.
struct Options {
  std::string folder = ".";
  bool folderGiven = false;
  unsigned jobs = 0;
  uint64_t maxMemory = 0;  // 0: the default budget
  bool keepTiming = false;
  bool optimize = false;
  bool optimizeMax = false;
  bool pingPong = false;
  bool quiet = false;
  bool pipe = false;  // "-": standard input to standard output
  std::vector<std::string> files;
};

// One line saying what is wrong and where to look; the arguments in it are escaped like every
// other outside text.
int usageError(const std::string& message) {
  fprintf(stderr, "kestrum-cli: %s (see kestrum-cli --help)\n", message.c_str());
  // Returned so that parseArguments can pass it straight on as the exit status for wrong usage.
  return 2;
}

std::string quoted(const std::string& text) {
  return "\"" + escapeForTerminal(text) + "\"";
}

// On failure *jobs is left as it was.
bool parseJobs(const char* text, unsigned* jobs) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an older error would
  // otherwise reject a good number.
  errno = 0;
  long value = strtol(text, &end, 10);
  // An end that has not moved catches "" and "abc", a leftover character catches "4x", and the
  // range catches 0 and 257.
  if (errno != 0 || end == text || *end != '\0' || value < 1 || value > kMaxJobs)
    return false;
  *jobs = static_cast<unsigned>(value);
  return true;
}

// Numbering starts above every character code, so these values cannot collide with a short
// option's letter; optionName relies on that in its test against 256.
enum LongOnly : int { kMaxMemory = 256, kPingPong, kKeepTiming, kVersion };

// With a null flag pointer, getopt_long returns the last field as the code, so a long option and
// its letter share one case in parseArguments. The all-zero row ends the table for getopt_long,
// and the loops over the table skip it by its null name.
const option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"jobs", required_argument, nullptr, 'j'},
    {"max-memory", required_argument, nullptr, kMaxMemory},
    {"optimize", optional_argument, nullptr, 'O'},
    {"ping-pong", no_argument, nullptr, kPingPong},
    {"keep-timing", no_argument, nullptr, kKeepTiming},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// The name an option was given by, for messages: "-j" or "--jobs".
std::string optionName(int code, int longIndex) {
  // The index is set only when the option was typed in its long form; -1 means a short letter.
  if (longIndex >= 0)
    return std::string("--") + kLongOptions[longIndex].name;
  for (const option& o : kLongOptions) {
    if (o.name != nullptr && o.val == code && code < 256)
      return std::string("-") + static_cast<char>(code);
  }
  return "--?";
}

// What getopt_long refused: the long option as typed (up to any "=") or the short letter.
std::string refusal(int argc, char** argv, bool missingValue) {
  // For a refused long option, getopt_long has already stepped past it, so it is the argument just
  // before optind.
  const char* arg = optind - 1 < argc && optind >= 1 ? argv[optind - 1] : "";
  if (std::strncmp(arg, "--", 2) == 0 && arg[2] != '\0') {
    std::string name(arg);
    const size_t equals = name.find('=');
    const bool withValue = equals != std::string::npos;
    // Without an "=" the position is npos, and substr then keeps the whole name.
    name = name.substr(0, equals);
    size_t matches = 0;
    for (const option& o : kLongOptions) {
      // getopt_long accepts unique abbreviations, so prefixes are counted: "--o" fits both output
      // and optimize and is reported as ambiguous, while "--qui=1" fits only quiet and is reported
      // as taking no value.
      if (o.name != nullptr && std::strncmp(o.name, name.c_str() + 2, name.size() - 2) == 0)
        ++matches;
    }
    if (missingValue)
      return "option " + escapeForTerminal(name) + " needs a value";
    if (matches > 1)
      return "option " + escapeForTerminal(name) + " is ambiguous";
    if (matches == 1 && withValue)
      return "option " + escapeForTerminal(name) + " takes no value";
    return "unknown option " + escapeForTerminal(name);
  }
  // For a short option getopt_long leaves the refused letter in optopt; it can be any byte, hence
  // the escaping.
  std::string letter(1, static_cast<char>(optopt));
  if (missingValue)
    return "option -" + escapeForTerminal(letter) + " needs a value";
  return "unknown option -" + escapeForTerminal(letter);
}

// Returns -1 when the arguments are good, else the exit status.
int parseArguments(int argc, char** argv, Options* options) {
  opterr = 0;  // our own one-line messages
  optind = 1;
  for (;;) {
    // Reset in each round because getopt_long leaves it alone for short options; a stale index
    // would make optionName name an earlier option.
    int longIndex = -1;
    // The leading colon makes a missing value come back as ':' instead of '?', which is how
    // refusal is told the two apart. O has no colon, so -O takes no value and -Oq still combines.
    const int code = getopt_long(argc, argv, ":o:j:Oqh", kLongOptions, &longIndex);
    if (code == -1)
      break;
    switch (code) {
      case 'o':
        // An empty value must stop here, since further down an empty folder stands for the root
        // directory.
        if (*optarg == '\0')
          return usageError(optionName(code, longIndex) + " needs a folder");
        options->folder = optarg;
        options->folderGiven = true;
        break;
      case 'j':
        if (!parseJobs(optarg, &options->jobs)) {
          return usageError(optionName(code, longIndex) + " wants a number from 1 to " +
                            std::to_string(kMaxJobs) + ", not " + quoted(optarg));
        }
        break;
      case kMaxMemory:
        if (!kestrum::ParseMemorySize(optarg, &options->maxMemory)) {
          return usageError(
              "--max-memory wants a size such as 512M, 2G or a number of bytes, not " +
              quoted(optarg));
        }
        break;
      case 'O':
        options->optimize = true;
        // Only the joined form --optimize=max sets optarg; in "--optimize max" the word max is
        // left as a file name.
        if (optarg != nullptr) {
          if (std::string(optarg) != "max")
            return usageError("--optimize takes no value or max, not " + quoted(optarg));
          options->optimizeMax = true;
        }
        break;
      case kPingPong:
        options->pingPong = true;
        break;
      case kKeepTiming:
        options->keepTiming = true;
        break;
      case 'q':
        options->quiet = true;
        break;
      case 'h':
        // Acts at once: later arguments are not examined, while a wrong option before it has
        // already ended the call with 2.
        fputs(kUsage, stdout);
        return 0;
      case kVersion:
        printf("kestrum-cli %s\n", KESTRUM_VERSION);
        return 0;
      case ':':
        return usageError(refusal(argc, argv, true));
      default:
        return usageError(refusal(argc, argv, false));
    }
  }
  for (int i = optind; i < argc; ++i)
    options->files.emplace_back(argv[i]);
  if (options->files.empty())
    return usageError("no files given");
  // The whole argument is compared, so "./-" is an ordinary file, but a "-" placed after "--"
  // still means standard input.
  const bool anyPipe =
      std::find(options->files.begin(), options->files.end(), "-") != options->files.end();
  if (anyPipe && options->files.size() > 1)
    return usageError("- (standard input) must be the only file; name a file called - as ./-");
  if (anyPipe) {
    // Tests the flag, not the folder's text, so that an explicit "-o ." is refused as well.
    if (options->folderGiven)
      return usageError("-o has no use with -: the reversed GIF goes to standard output");
    if (isatty(STDOUT_FILENO))
      return usageError("standard output is a terminal; redirect it to a file or a pipe");
    if (isatty(STDIN_FILENO))
      return usageError("standard input is a terminal; redirect a GIF file or a pipe to it");
    options->pipe = true;
  }
  // "out/" writes out/Reverse-NAME; "/" becomes "" and writes /Reverse-NAME.
  while (!options->folder.empty() && options->folder.back() == '/')
    options->folder.pop_back();
  // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into one
  // thread.
  if (options->jobs == 0)
    options->jobs = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxJobs);
  return -1;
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
    // One lock covers the time check and the drawing, so calls from several threads neither mix
    // their output nor draw twice within one interval.
    std::lock_guard lock(m_mutex);
    auto now = std::chrono::steady_clock::now();
    // The interval is shared by all files. A file's last frame is drawn regardless, so that its
    // line reaches the full count.
    if (done != total && now - m_lastDraw < std::chrono::milliseconds(100))
      return;
    m_lastDraw = now;
    // The carriage return and erase code remove the previous line first, or a shorter name would
    // leave the old tail visible. File numbers start at 0 and are shown from 1.
    fprintf(stderr, "\r\033[K[%zu/%zu] %s %u/%u frames", file + 1, m_files,
            escapeForTerminal(baseName(path)).c_str(), done, total);
    fflush(stderr);
    m_shown = true;
  }

  // Prints a line of its own, keeping the progress line out of its way.
  void message(const std::string& line) {
    // Does not look at m_enabled: failures are printed under --quiet and when standard error is
    // not a terminal.
    std::lock_guard lock(m_mutex);
    clear();
    fprintf(stderr, "%s\n", line.c_str());
  }

  void finish() {
    std::lock_guard lock(m_mutex);
    clear();
  }

 private:
  // The caller must hold m_mutex; locking it again here would deadlock.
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
  // 0 after help or version and 2 after wrong usage both end the run; only -1 goes on.
  if (status >= 0)
    return status;

  // A missing output folder is made, as "mkdir -p" would; one that cannot be used fails the
  // call before any file is read.
  if (!options.pipe && !options.folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(options.folder, error);
    // If creation failed, the second test is skipped and its error kept for the message; otherwise
    // is_directory writes its own result into the same variable.
    if (error || !std::filesystem::is_directory(options.folder, error)) {
      fprintf(stderr, "kestrum-cli: cannot use output folder %s: %s\n",
              escapeForTerminal(options.folder).c_str(),
              error ? escapeForTerminal(error.message()).c_str() : "not a folder");
      return 1;
    }
  }

  const size_t fileCount = options.files.size();
  // In a pipe the file is standard input, and nothing but the GIF goes to standard output.
  auto shownName = [&](size_t file) {
    return options.pipe ? std::string("standard input") : options.files[file];
  };
  // The budget, the progress line and the options are reached by pointer or reference from run, so
  // they must outlive the ReverseFiles call.
  kestrum::MemoryBudget budget(options.maxMemory != 0 ? options.maxMemory
                                                      : kestrum::DefaultMemoryBudget());
  Progress progress(!options.quiet && isatty(STDERR_FILENO), fileCount);
  kestrum::ReverseFilesOptions run;
  run.folder = options.folder;
  run.jobs = options.jobs;
  run.keepTiming = options.keepTiming;
  run.optimize = options.optimize;
  run.optimizeMax = options.optimizeMax;
  run.pingPong = options.pingPong;
  run.standardStreams = options.pipe;
  run.budget = &budget;
  run.onFrame = [&](size_t file, uint32_t done, uint32_t total) {
    progress.frame(file, shownName(file), done, total);
  };
  run.onFailure = [&](size_t file, const kestrum::Error& error) {
    // Name and reason are escaped together, so a newline in either cannot split the line.
    progress.message(escapeForTerminal(shownName(file) + ": " + error.message));
  };
  const size_t failures = kestrum::ReverseFiles(options.files, run);
  // Removes a progress line still showing, so that the shell prompt starts on a clean line.
  progress.finish();
  return failures == 0 ? 0 : 1;
}
