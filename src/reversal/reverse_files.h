// kestrum-cli's run over many files: files reversed at once on several threads, each file's
// share of the threads finishing its frames, within one memory budget for the whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/exception.h"

namespace kestrum {

class MemoryBudget;

struct ReverseFilesOptions {
  std::string folder = ".";
  // The most threads busy at once (files and frame workers together, see busy_threads.h).
  unsigned jobs = 1;
  bool keepTiming = false;
  bool optimize = false;  // see EngineOptions
  bool optimizeMax = false;
  bool pingPong = false;
  MemoryBudget* budget = nullptr;  // null: none
  // The one file is read from standard input and its reversal written to standard output.
  bool standardStreams = false;
  // Both are called from the threads doing the work, the file's index into `files` first.
  std::function<void(size_t file, uint32_t done, uint32_t total)> onFrame;
  std::function<void(size_t file, const Error& error)> onFailure;
};

// Why each file is refused before any work (InvalidArgument; none for the files that go ahead):
// a file whose output name an earlier file already has (its message names that file), and a
// file that this run also writes, as another file's output (however its path is spelled: links
// and hard links count).
// Without these the answer would depend on the order in which threads finish.
std::vector<std::optional<Error>> RefusedBeforeTheRun(const std::vector<std::string>& files,
                                                      const std::string& folder);

// Reverses every file into the folder; returns how many failed. The files RefusedBeforeTheRun
// names fail (onFailure with its reason) before any other file is started.
size_t ReverseFiles(const std::vector<std::string>& files, const ReverseFilesOptions& options);

}  // namespace kestrum
