// kestrum-cli's run over many files: files reversed at once on several threads, each file's
// share of the threads finishing its frames, within one memory budget for the whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrum {

class MemoryBudget;

struct ReverseFilesOptions {
  std::string folder = ".";
  // The most threads busy at once (files and frame workers together, see busy_threads.h).
  unsigned jobs = 1;
  bool keepTiming = false;
  bool optimize = false;  // see EngineOptions
  bool pingPong = false;
  MemoryBudget* budget = nullptr;  // null: none
  // Both are called from the threads doing the work, the file's index into `files` first.
  std::function<void(size_t file, uint32_t done, uint32_t total)> onFrame;
  std::function<void(size_t file, const std::string& reason)> onFailure;
};

// Reverses every file into the folder; returns how many failed. Files with the same output
// name are reversed one after the other in the order given, so that the last of them is the one
// left, as when they are reversed one by one.
size_t ReverseFiles(const std::vector<std::string>& files, const ReverseFilesOptions& options);

}  // namespace kestrum
