// The run over many files. With fewer files than jobs, the jobs left over finish frames: each
// file thread gets jobs / files threads in all, itself included.
#include "reverse_files.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <system_error>
#include <thread>

#include "busy_threads.h"
#include "reverse_engine.h"
#include "reverse_output_path.h"

namespace kestrum {

size_t ReverseFiles(const std::vector<std::string>& files, const ReverseFilesOptions& options) {
  std::vector<std::vector<size_t>> groups;
  {
    std::map<std::string, size_t> groupOfOutput;
    for (size_t i = 0; i < files.size(); ++i) {
      auto [it, added] =
          groupOfOutput.emplace(ReverseOutputPath(files[i], options.folder), groups.size());
      if (added)
        groups.emplace_back();
      groups[it->second].push_back(i);
    }
  }
  if (groups.empty())
    return 0;
  const unsigned jobs = std::max(options.jobs, 1u);
  const unsigned fileThreads = static_cast<unsigned>(std::min<size_t>(jobs, groups.size()));
  const unsigned frameThreads = jobs / fileThreads - 1;

  std::atomic<size_t> nextGroup{0};
  std::atomic<size_t> failures{0};
  auto worker = [&] {
    for (size_t g; (g = nextGroup.fetch_add(1)) < groups.size();) {
      for (size_t file : groups[g]) {
        EngineOptions engine;
        engine.keepTiming = options.keepTiming;
        engine.optimize = options.optimize;
        engine.pingPong = options.pingPong;
        engine.frameThreads = frameThreads;
        engine.budget = options.budget;
        if (options.onFrame) {
          engine.onFrame = [&, file](uint32_t done, uint32_t total) {
            options.onFrame(file, done, total);
          };
        }
        EngineResult result = ReverseFileToFolder(files[file], options.folder, engine);
        if (!result.written) {
          ++failures;
          if (options.onFailure)
            options.onFailure(file, result.reason);
        }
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
