// Standard descriptors, the file-size and broken-pipe signals, and the allocator, set up once
// at start.
#include "process_start.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "common/huge_pages.h"
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kestrum {

#if defined(__GLIBC__)
namespace {
// The heap below its first huge-page boundary, held for the whole run (see PrepareProcess).
// Volatile, so that the compiler keeps an allocation nothing reads.
void* volatile g_setAside = nullptr;
}  // namespace
#endif

bool PrepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
      continue;
    // open() returns the lowest free number, which is this one: the ones below are open.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      if (opened >= 0)
        close(opened);
      return false;
    }
  }
  signal(SIGXFSZ, SIG_IGN);
  // A reader that went away (kestrum-cli ... 2>&1 | head -1) makes a write fail with EPIPE:
  // the message or output is lost, and the run goes on to say so or to the next file.
  signal(SIGPIPE, SIG_IGN);
#if defined(__GLIBC__)
  // Every frame makes and drops buffers of 128 KiB to a few MiB (an LZW table where it fills,
  // each candidate's coding, a 1080p screen). glibc gives such sizes a mapping of their own until
  // its threshold has grown past them, hands the pages back when they are freed, and they fault
  // in again on the next frame: a fifth of -O's time on screen recordings, a tenth of a 1080p
  // file's. Sizes up to 32 MiB (where glibc's threshold stops growing) come from the heap, and up
  // to 64 MiB free at its top is kept; larger screens still get mappings of their own.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // The heap's first 30 MiB, grown at once and advised to take huge pages, then freed: it stays
  // the heap's free top (under the trim threshold), and what is carved from it later costs one
  // page fault per 2 MiB instead of per 4 KiB (on the virtual machines we measure on, a page
  // fault costs microseconds: a third of a short animation's time). Untouched, it takes no memory.
  //
  // The heap starts at a random address, and the part of it below the first 2 MiB boundary
  // cannot take a huge page: on average a megabyte, which is all a short animation uses. That
  // part is set aside, never touched (address space, not memory), but for its last page, where
  // the heap's free top then starts: a run that allocates little stays in that page, and what
  // comes after it takes huge pages. A tiny file's faults fall from 80-300, with the heap's
  // start, to about 85 every run.
  constexpr size_t kHugeHeapBytes = size_t{30} << 20;
  if (void* heap = malloc(kHugeHeapBytes)) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(heap);
    adviseHugePages(heap, kHugeHeapBytes);
    free(heap);
    constexpr size_t kPage = 4096;
    constexpr size_t kChunkHeader = 2 * sizeof(size_t);
    const size_t belowBoundary = hugePageBoundaryFrom(start) - start;
    if (belowBoundary > 2 * kPage)
      g_setAside = malloc(belowBoundary - kPage - kChunkHeader);
  }
#endif
  return true;
}

}  // namespace kestrum
