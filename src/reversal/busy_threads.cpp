// The busy-thread count: one atomic counter and its high-water mark, and a per-thread flag so
// that nested scopes and waits on threads that were never counted change nothing.
#include "busy_threads.h"

namespace kestrum {

namespace {

std::atomic<unsigned> g_busy{0};
std::atomic<unsigned> g_peak{0};
thread_local bool t_busy = false;

void countBusy() {
  const unsigned now = g_busy.fetch_add(1) + 1;
  unsigned peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

void enter() {
  countBusy();
  t_busy = true;
}

void leave() {
  t_busy = false;
  g_busy.fetch_sub(1);
}

}  // namespace

BusyScope::BusyScope() : m_counted(!t_busy) {
  if (m_counted)
    enter();
}

BusyScope::~BusyScope() {
  if (m_counted)
    leave();
}

IdleScope::IdleScope() : m_counted(t_busy) {
  if (m_counted)
    leave();
}

IdleScope::~IdleScope() {
  if (m_counted)
    enter();
}

unsigned BusyThreadsNow() {
  return g_busy.load();
}

unsigned BusyThreadsPeak() {
  return g_peak.load();
}

void ResetBusyThreadsPeak() {
  g_peak.store(g_busy.load());
}

}  // namespace kestrum
