// The vector helpers, ELEMENT_MEAN and the process CPU stopwatch.
#include "common/helpers.hpp"

#include <sys/resource.h>


namespace aqx2d {

void ZERO_INTEGERS(Int n, std::span<Int> v) {
  for (Int i = 1; i <= n; ++i) v[i] = 0;
}

void ZERO_REALS(Int n, std::span<Real> v) {
  for (Int i = 1; i <= n; ++i) v[i] = 0.0;
}

void COPY_REALS(Int n, std::span<Real> dst, std::span<const Real> src) {
  for (Int i = 1; i <= n; ++i) dst[i] = src[i];
}

void COPY_INTEGERS(Int n, std::span<Int> dst, std::span<const Int> src) {
  for (Int i = 1; i <= n; ++i) dst[i] = src[i];
}

void ELEMENT_MEAN(Int NT, std::span<const Int> ELEMENT_NODES, std::span<const Real> NODAL,
                  std::span<Real> RESULT) {
  constexpr Real C = 0.3333333333333333;  // multiplied, never divided by 3
  for (Int e = 1; e <= NT; ++e) {
    Real sum = 0.0;
    for (Int k = 1; k <= 3; ++k) sum = sum + NODAL[ELEMENT_NODES[en_index(k, e)]];
    RESULT[e] = sum * C;
  }
}

namespace {
// User plus system CPU time of the whole process, in seconds.
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec) +
         (double(u.ru_utime.tv_usec) + double(u.ru_stime.tv_usec)) * 1.0e-6;
}
}  // namespace

void CPU_TIMER(CpuTime& T, Int FLAG) {
  const CpuTime now = CpuTime(process_cpu_seconds());
  if (FLAG == 1) {
    T = now;
  } else {
    T = now - T;
  }
}

}  // namespace aqx2d
