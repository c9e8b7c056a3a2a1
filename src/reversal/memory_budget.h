// How much memory reversals may take at once, and what one reversal needs. Every file's need is
// worked out from its index before any pixel is decoded and reserved against one budget; a file
// whose need is not free waits for the files before it, and a file that needs more than the
// whole budget is refused with the two figures.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace kestrum {

class GifSource;

// Physical memory of the machine (0 when it cannot be told).
uint64_t PhysicalMemoryBytes();
// A quarter of physical memory, at most 2 GiB (2 GiB when physical memory is unknown).
uint64_t DefaultMemoryBudget();
// "512M", "2G", "1.5G", "300k", "1048576" (bytes); K, M, G, T are powers of 1024, with an
// optional "i", "B" or "iB" after them. False for anything else, for 0 and for overflow.
bool ParseMemorySize(const std::string& text, uint64_t* bytes);
// "512 MiB", "1.3 GiB", "900 KiB", "17 bytes".
std::string FormatMemorySize(uint64_t bytes);

class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t totalBytes) : m_total(totalBytes) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  uint64_t total() const { return m_total; }
  // Takes `bytes` at once when they are free and nobody waits before; else false.
  bool tryReserve(uint64_t bytes);
  // Waits until `bytes` are free and every earlier caller has been served, then takes them.
  // `bytes` must not exceed total().
  void reserve(uint64_t bytes);
  void release(uint64_t bytes);

  uint64_t inUse() const;
  uint64_t peakInUse() const;
  // Callers waiting in reserve().
  uint64_t waiters() const;

 private:
  const uint64_t m_total;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  uint64_t m_inUse = 0;
  uint64_t m_peak = 0;
  uint64_t m_nextTicket = 0;  // waiters are served in the order they came
  uint64_t m_serving = 0;
};

// Bytes taken from a budget, given back when it goes.
class MemoryReservation {
 public:
  MemoryReservation() = default;
  MemoryReservation(MemoryBudget* budget, uint64_t bytes) : m_budget(budget), m_bytes(bytes) {}
  ~MemoryReservation() { reset(); }
  MemoryReservation(MemoryReservation&& other) noexcept
      : m_budget(other.m_budget), m_bytes(other.m_bytes) {
    other.m_budget = nullptr;
  }
  MemoryReservation& operator=(MemoryReservation&& other) noexcept;
  void reset();
  uint64_t bytes() const { return m_budget != nullptr ? m_bytes : 0; }

 private:
  MemoryBudget* m_budget = nullptr;
  uint64_t m_bytes = 0;
};

// What reversing a source with the default output takes at its peak: the file and its index,
// the composition (screen, checkpoints, undo log), the frames being exported, quantised and
// coded on the calling thread and on `frameThreads` workers with the frames queued for them,
// and the output file's buffer. The coded output itself goes to the file as it is made.
uint64_t ReversalMemoryNeed(const GifSource& source, unsigned frameThreads);

// The same for the optimised output (--optimize), with `frameThreads` workers coding: the
// source's share as above; the optimiser's three screens at a byte a pixel; the frames between
// finding and recording; the coding of a frame on each thread that codes; for a source whose
// composed frames may exceed 256 colours, the quantising of such a frame; and what is kept of
// each output frame (`pingPong` adds the frames played forwards) until the save. The coded
// frames themselves wait in a temporary file.
uint64_t OptimizedReversalMemoryNeed(const GifSource& source,
                                     unsigned frameThreads,
                                     bool pingPong = false);

// The same for the window's reversal, whose frames also pass through the temporary frame file
// (PNG written and read back) and the frame bitmap, on one thread.
uint64_t WindowReversalMemoryNeed(const GifSource& source);

// "The reversal needs 1.3 GiB of memory, more than the memory budget of 512 MiB."
std::string OverBudgetMessage(uint64_t need, uint64_t budget);
// "The file (200 MiB) is larger than the memory budget of 100 MiB.": refused before it is read.
std::string FileOverBudgetMessage(uint64_t fileBytes, uint64_t budget);

}  // namespace kestrum
