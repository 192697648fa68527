// Two reals handled side by side by the element-wise passes. Each lane of an
// operation on a pair rounds exactly as the same operation on one real, so a
// pass over pairs leaves the values a pass over single reals leaves.
#pragma once

#include <cstring>

#include "common/types.hpp"

namespace aqx2d {

using RealPair = Real __attribute__((vector_size(2 * sizeof(Real))));

inline RealPair load_pair(const Real* a) {
  RealPair v;
  std::memcpy(&v, a, sizeof v);
  return v;
}

inline void store_pair(Real* a, RealPair v) { std::memcpy(a, &v, sizeof v); }

}  // namespace aqx2d
