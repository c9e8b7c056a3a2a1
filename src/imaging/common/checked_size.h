// Overflow-checked size arithmetic. Every allocation whose size comes from a file goes
// through these before it is made.
#pragma once

#include <cstddef>

namespace kestrum {

// Sets *out = a * b and returns true, or returns false when the product overflows size_t.
inline bool mulSizes(size_t a, size_t b, size_t* out) {
  return !__builtin_mul_overflow(a, b, out);
}

// Sets *out = a * b * c and returns true, or returns false on overflow.
inline bool mulSizes(size_t a, size_t b, size_t c, size_t* out) {
  size_t ab = 0;
  return mulSizes(a, b, &ab) && mulSizes(ab, c, out);
}

}  // namespace kestrum
