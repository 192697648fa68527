// Vector helpers and the CPU stopwatch shared by every subsystem.
#pragma once

#include <span>

#include "common/types.hpp"

namespace aqx2d {

// v(1..n) = 0; nothing when n <= 0.
void ZERO_INTEGERS(Int n, std::span<Int> v);
// v(1..n) = 0.0; nothing when n <= 0.
void ZERO_REALS(Int n, std::span<Real> v);
// dst(i) = src(i), i = 1..n ascending; nothing when n <= 0.
void COPY_REALS(Int n, std::span<Real> dst, std::span<const Real> src);

// dst(i) = src(i), i = 1..n ascending; nothing when n <= 0.
void COPY_INTEGERS(Int n, std::span<Int> dst, std::span<const Int> src);

// RESULT(e) = (NODAL(n1) + NODAL(n2) + NODAL(n3)) * 0.3333333333333333, the
// sum taken in node order from 0.0; e = 1..NT.
void ELEMENT_MEAN(Int NT, std::span<const Int> ELEMENT_NODES, std::span<const Real> NODAL,
                  std::span<Real> RESULT);

// FLAG = 1 stores the process CPU time (user + system, seconds) in T; any
// other FLAG replaces T by the current process CPU time minus T.
void CPU_TIMER(CpuTime& T, Int FLAG);

}  // namespace aqx2d
