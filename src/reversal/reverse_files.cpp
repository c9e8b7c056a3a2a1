// The run over many files. With fewer files than jobs, the jobs left over finish frames: each
// file thread gets jobs / files threads in all, itself included.
#include "reverse_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

#include "busy_threads.h"
#include "reverse_engine.h"
#include "reverse_output_path.h"

namespace kestrum {

namespace {

// A file as the file system sees it: its path with links and "." resolved as far as it exists,
// and its device and inode when it exists (hard links are one file under two paths).
struct FileIdentity {
  std::string path;
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;

  explicit FileIdentity(const std::string& given) {
    namespace fs = std::filesystem;
    // weakly_canonical leaves a link to a missing file as it is: follow such links by hand
    // (as many hops as the system itself would), to the file a write through them would make.
    fs::path followed = given;
    std::error_code error;
    for (int hop = 0; hop < 40 && fs::is_symlink(fs::symlink_status(followed, error)); ++hop) {
      const fs::path target = fs::read_symlink(followed, error);
      if (error)
        break;
      followed = target.is_absolute() ? target : followed.parent_path() / target;
    }
    const fs::path resolved = fs::weakly_canonical(followed, error);
    path = error ? given : resolved.string();
    struct stat info {};
    if (::stat(given.c_str(), &info) == 0) {
      exists = true;
      device = info.st_dev;
      inode = info.st_ino;
    }
  }
  bool sameAs(const FileIdentity& other) const {
    return path == other.path ||
           (exists && other.exists && device == other.device && inode == other.inode);
  }
};

}  // namespace

std::vector<std::optional<Error>> RefusedBeforeTheRun(const std::vector<std::string>& files,
                                                      const std::string& folder) {
  std::vector<std::optional<Error>> refused(files.size());
  std::vector<std::string> outputs;
  std::map<std::string, size_t> firstWithOutput;
  for (size_t i = 0; i < files.size(); ++i) {
    outputs.push_back(ReverseOutputPath(files[i], folder));
    auto [first, added] = firstWithOutput.emplace(outputs.back(), i);
    if (!added) {
      refused[i] = Error{ErrorCode::InvalidArgument,
                         "Its output " + outputs.back() + " is also the output of " +
                             files[first->second] + ", given before it."};
    }
  }
  std::vector<FileIdentity> written;
  std::vector<size_t> writer;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!refused[i]) {
      written.emplace_back(outputs[i]);
      writer.push_back(i);
    }
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (refused[i])
      continue;
    const FileIdentity input(files[i]);
    for (size_t w = 0; w < written.size(); ++w) {
      if (writer[w] != i && input.sameAs(written[w])) {
        refused[i] =
            Error{ErrorCode::InvalidArgument,
                  "This run also writes this file, as the output of " + files[writer[w]] + "."};
        break;
      }
    }
  }
  return refused;
}

size_t ReverseFiles(const std::vector<std::string>& files, const ReverseFilesOptions& options) {
  // Refused files are told before any work, so that the answer does not depend on which file
  // a thread happens to finish first.
  const std::vector<std::optional<Error>> refused =
      options.standardStreams ? std::vector<std::optional<Error>>(files.size())
                              : RefusedBeforeTheRun(files, options.folder);
  std::vector<size_t> queue;
  size_t refusedCount = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!refused[i]) {
      queue.push_back(i);
    } else {
      ++refusedCount;
      if (options.onFailure)
        options.onFailure(i, *refused[i]);
    }
  }
  if (queue.empty())
    return refusedCount;
  const unsigned jobs = std::max(options.jobs, 1u);
  const unsigned fileThreads = static_cast<unsigned>(std::min<size_t>(jobs, queue.size()));
  const unsigned frameThreads = jobs / fileThreads - 1;

  std::atomic<size_t> next{0};
  std::atomic<size_t> failures{refusedCount};
  auto worker = [&] {
    for (size_t q; (q = next.fetch_add(1)) < queue.size();) {
      const size_t file = queue[q];
      EngineOptions engine;
      engine.keepTiming = options.keepTiming;
      engine.optimize = options.optimize;
      engine.optimizeMax = options.optimizeMax;
      engine.pingPong = options.pingPong;
      engine.frameThreads = frameThreads;
      engine.budget = options.budget;
      if (options.onFrame) {
        engine.onFrame = [&, file](uint32_t done, uint32_t total) {
          options.onFrame(file, done, total);
        };
      }
      EngineResult result =
          options.standardStreams
              ? ReverseDescriptor(STDIN_FILENO,
                                  OutputTarget::descriptor(STDOUT_FILENO, "standard output"),
                                  engine)
              : ReverseFileToFolder(files[file], options.folder, engine);
      if (!result.written) {
        ++failures;
        if (options.onFailure)
          options.onFailure(file, result.error);
      }
    }
  };
  // Files come from one queue, so the run goes on with however many threads could be started.
  std::vector<std::thread> threads;
  try {
    for (unsigned t = 1; t < fileThreads; ++t)
      threads.emplace_back(worker);
  } catch (const std::system_error&) {
  }
  worker();
  for (std::thread& thread : threads)
    thread.join();
  return failures;
}

}  // namespace kestrum
