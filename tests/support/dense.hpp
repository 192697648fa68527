// A dense matrix and a direct solve, the independent reference of the tests
// that check a sparse routine against the same system written out in full.
#pragma once

#include <cmath>
#include <utility>
#include <vector>

#include "common/types.hpp"

namespace aqx2d::testing {

// A dense n x n matrix, rows and columns 1..n (row and column 0 unused), zero at first.
struct Dense {
  Int n = 0;
  std::vector<Real> a;
  explicit Dense(Int size) : n(size), a(std::size_t(size + 1) * std::size_t(size + 1), 0.0) {}
  Real& operator()(Int i, Int j) { return a[std::size_t(i) * std::size_t(n + 1) + std::size_t(j)]; }
  Real operator()(Int i, Int j) const { return a[std::size_t(i) * std::size_t(n + 1) + std::size_t(j)]; }
};

// x(1..n) with A x = b(1..n), by Gaussian elimination with partial pivoting;
// entry 0 of b and of the result unused.
inline std::vector<Real> dense_solve(Dense a, std::vector<Real> b) {
  const Int n = a.n;
  for (Int c = 1; c <= n; ++c) {
    Int p = c;
    for (Int r = c + 1; r <= n; ++r) {
      if (std::fabs(a(r, c)) > std::fabs(a(p, c))) p = r;
    }
    for (Int k = 1; k <= n; ++k) std::swap(a(c, k), a(p, k));
    std::swap(b[std::size_t(c)], b[std::size_t(p)]);
    for (Int r = c + 1; r <= n; ++r) {
      const Real f = a(r, c) / a(c, c);
      for (Int k = c; k <= n; ++k) a(r, k) -= f * a(c, k);
      b[std::size_t(r)] -= f * b[std::size_t(c)];
    }
  }
  std::vector<Real> x(std::size_t(n) + 1, 0.0);
  for (Int r = n; r >= 1; --r) {
    Real v = b[std::size_t(r)];
    for (Int k = r + 1; k <= n; ++k) v -= a(r, k) * x[std::size_t(k)];
    x[std::size_t(r)] = v / a(r, r);
  }
  return x;
}

}  // namespace aqx2d::testing
