// A count of the threads doing reversal work at this moment, and the most there have been at
// once. A thread counts while it composes, exports, quantises or codes frames, or writes a
// file; not while it waits for a frame from another thread or for memory. This counts and
// caps nothing: kestrum-cli's -j N is kept by how many threads reverse_files.cpp starts (file
// threads, and frame workers for each), and tests compare the count with it.
#pragma once

#include <atomic>

namespace kestrum {

// Marks the calling thread busy for the scope's life. Nested scopes count once.
class BusyScope {
 public:
  BusyScope();
  ~BusyScope();
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  bool m_counted;
};

// Marks a busy calling thread idle for the scope's life (waiting); nothing on a thread that is
// not busy.
class IdleScope {
 public:
  IdleScope();
  ~IdleScope();
  IdleScope(const IdleScope&) = delete;
  IdleScope& operator=(const IdleScope&) = delete;

 private:
  bool m_counted;
};

unsigned BusyThreadsNow();
// The most threads busy at once since the last reset.
unsigned BusyThreadsPeak();
void ResetBusyThreadsPeak();

}  // namespace kestrum
