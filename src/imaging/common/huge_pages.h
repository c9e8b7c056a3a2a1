// Transparent huge pages for buffers of megabytes that are filled as they are used.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrum {

// The size of a transparent huge page on x86-64 and arm64 (4 KiB base pages).
inline constexpr uintptr_t kHugePageBytes = uintptr_t{2} << 20;

// The first huge-page boundary at or after `address`.
constexpr uintptr_t hugePageBoundaryFrom(uintptr_t address) {
  return (address + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
}

// Asks the kernel to back the 2 MiB-aligned stretches of [data, data + bytes) with huge pages,
// where the system allows them ("madvise" mode, the usual default): filling the buffer then
// costs one page fault per 2 MiB instead of one per 4 KiB, which on a virtual machine was a
// third of the time of a short animation. Only a hint: where it is not taken nothing changes.
// The memory stays the caller's (allocated as any other, counted as any other).
void adviseHugePages(void* data, size_t bytes);

}  // namespace kestrum
