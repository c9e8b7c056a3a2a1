/*
 * Rounds the start up and the end down to huge-page boundaries, then advises the kernel on what
 * lies between, skipping buffers without one whole page.
 */
#include "common/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace kestrum {

void adviseHugePages(void* data, size_t bytes) {
#if defined(MADV_HUGEPAGE)
  const uintptr_t start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = hugePageBoundaryFrom(start);
  const uintptr_t end = (start + bytes) & ~(kHugePageBytes - 1);
  if (data != nullptr && first < end)
    madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace kestrum
