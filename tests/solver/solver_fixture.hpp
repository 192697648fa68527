// Small symmetric systems on the upper-triangle pattern and independent dense
// reference computations shared by the solver tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/model.hpp"
#include "io/output_unit.hpp"
#include "support/dense.hpp"
#include "solver/solver.hpp"

namespace aqx2d::testing {

// A system in the solver's layout: upper triangle, diagonal first, columns
// ascending, 1-based arrays with entry 0 unused.
struct SparseSystem {
  Int N = 0;
  Int NTERM = 0;
  std::vector<Int> ROW_START{0};
  std::vector<Int> COLUMN_INDEX{0};
  std::vector<Real> LHS{0.0};

  MatrixPattern pattern() const { return {N, NTERM, RowStarts(ROW_START), ColumnIndices(COLUMN_INDEX)}; }

  // The stored value of (i, j), 1-based, either triangle; 0.0 when absent.
  Real at(Int i, Int j) const {
    if (i > j) std::swap(i, j);
    for (Int k = ROW_START[i]; k < ROW_START[i + 1]; ++k)
      if (COLUMN_INDEX[k] == j) return LHS[k];
    return 0.0;
  }
  // The whole symmetric matrix, 1-based.
  Dense dense() const {
    Dense d(N);
    for (Int i = 1; i <= N; ++i)
      for (Int k = ROW_START[i]; k < ROW_START[i + 1]; ++k) {
        d(i, COLUMN_INDEX[k]) = LHS[k];
        d(COLUMN_INDEX[k], i) = LHS[k];
      }
    return d;
  }
};

// The pattern holds (i, i) and every pair of `edges` (1-based, either order);
// values from `value(i, j)` with i <= j.
template <class Value>
SparseSystem build_system(Int N, const std::vector<std::pair<Int, Int>>& edges, Value value) {
  std::vector<std::set<Int>> rows(std::size_t(N) + 1);
  for (Int i = 1; i <= N; ++i) rows[i].insert(i);
  for (auto [i, j] : edges) rows[std::min(i, j)].insert(std::max(i, j));
  SparseSystem s;
  s.N = N;
  s.ROW_START.assign(std::size_t(N) + 2, 0);
  s.ROW_START[1] = 1;
  for (Int i = 1; i <= N; ++i) {
    for (Int j : rows[i]) {
      s.COLUMN_INDEX.push_back(j);
      s.LHS.push_back(value(i, j));
    }
    s.ROW_START[i + 1] = s.ROW_START[i] + Int(rows[i].size());
  }
  s.NTERM = s.ROW_START[N + 1] - 1;
  return s;
}

// Every pair of a dense matrix's upper triangle that is not zero.
inline SparseSystem from_dense(const Dense& d) {
  std::vector<std::pair<Int, Int>> edges;
  for (Int i = 1; i <= d.n; ++i)
    for (Int j = i + 1; j <= d.n; ++j)
      if (d(i, j) != 0.0) edges.emplace_back(i, j);
  return build_system(d.n, edges, [&](Int i, Int j) { return d(i, j); });
}

// Nodes 1..N in a chain: diagonal `diag`, couplings `off`.
inline SparseSystem chain(Int N, Real diag, Real off) {
  std::vector<std::pair<Int, Int>> edges;
  for (Int i = 1; i < N; ++i) edges.emplace_back(i, i + 1);
  return build_system(N, edges, [&](Int i, Int j) { return i == j ? diag : off; });
}

// Edges of an nx x ny grid cut into triangles along random diagonals, nodes
// numbered through a random permutation when `shuffle` is set.
inline std::vector<std::pair<Int, Int>> random_mesh_edges(Int nx, Int ny, bool shuffle, std::mt19937& rng) {
  std::vector<Int> number(std::size_t(nx * ny) + 1);
  std::iota(number.begin(), number.end(), 0);
  if (shuffle) std::shuffle(number.begin() + 1, number.end(), rng);
  auto id = [&](Int x, Int y) { return number[std::size_t(y * nx + x + 1)]; };
  std::vector<std::pair<Int, Int>> edges;
  for (Int y = 0; y + 1 < ny; ++y)
    for (Int x = 0; x + 1 < nx; ++x) {
      const Int a = id(x, y), b = id(x + 1, y), c = id(x, y + 1), d = id(x + 1, y + 1);
      edges.insert(edges.end(), {{a, b}, {a, c}, {b, d}, {c, d}});
      if (rng() & 1u) edges.emplace_back(a, d); else edges.emplace_back(b, c);
    }
  return edges;
}

// Random couplings in [-1, 1] on the given edges, diagonal dominant by a
// random margin: symmetric positive definite.
inline SparseSystem random_spd(Int N, const std::vector<std::pair<Int, Int>>& edges, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  SparseSystem s = build_system(N, edges, [&](Int i, Int j) { return i == j ? 0.0 : u(rng); });
  std::vector<double> row_sum(std::size_t(N) + 1, 0.0);
  for (Int i = 1; i <= N; ++i)
    for (Int k = s.ROW_START[i] + 1; k < s.ROW_START[i + 1]; ++k) {
      row_sum[i] += std::abs(s.LHS[k]);
      row_sum[s.COLUMN_INDEX[k]] += std::abs(s.LHS[k]);
    }
  for (Int i = 1; i <= N; ++i) s.LHS[s.ROW_START[i]] = row_sum[i] + 0.05 + 0.5 * (u(rng) + 1.0);
  return s;
}

// A random symmetric pattern on N nodes, each pair present with probability p.
inline std::vector<std::pair<Int, Int>> random_edges(Int N, double p, std::mt19937& rng) {
  std::bernoulli_distribution pick(p);
  std::vector<std::pair<Int, Int>> edges;
  for (Int i = 1; i <= N; ++i)
    for (Int j = i + 1; j <= N; ++j)
      if (pick(rng)) edges.emplace_back(i, j);
  return edges;
}

// Rows of `shortest` to `longest` terms besides the diagonal at random, each
// to columns at most `spread` rows below it (fewer near the end), every
// `long_every`-th row (0: none) with `spread` terms: lengths that change from
// row to row, runs of them broken by the long rows.
inline std::vector<std::pair<Int, Int>> random_lengths(Int N, Int shortest, Int longest, Int spread, Int long_every,
                                                       std::mt19937& rng) {
  std::uniform_int_distribution<Int> length(shortest, longest);
  std::vector<std::pair<Int, Int>> edges;
  std::vector<Int> below;
  for (Int i = 1; i < N; ++i) {
    below.clear();
    for (Int j = i + 1; j <= std::min(N, i + spread); ++j) below.push_back(j);
    std::shuffle(below.begin(), below.end(), rng);
    const Int n = long_every > 0 && i % long_every == 0 ? spread : length(rng);
    for (Int t = 0; t < std::min(n, Int(below.size())); ++t) edges.emplace_back(i, below[std::size_t(t)]);
  }
  return edges;
}

// Bitwise equality of entries 1..n of two real arrays.
inline bool same_bits(const std::vector<Real>& a, const std::vector<Real>& b, Int n) {
  return std::memcmp(a.data() + 1, b.data() + 1, sizeof(Real) * std::size_t(n)) == 0;
}

// The records an in-memory unit received.
inline std::vector<std::string> records_of(const OutputUnit& unit) {
  std::vector<std::string> out;
  const std::string& m = unit.memory();
  std::size_t start = 0;
  while (start < m.size()) {
    const std::size_t end = m.find('\n', start);
    out.push_back(m.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A grid numbered row by row, cell (x, y) from 0 cut from its first node to
// the last (a to d, a = y nx + x + 1, b = a + 1, c = a + nx, d = c + 1) where
// `first_to_last(x, y)`, from b to c elsewhere.
template <class Cut>
std::vector<std::pair<Int, Int>> cut_grid(Int nx, Int ny, Cut first_to_last) {
  std::vector<std::pair<Int, Int>> edges;
  for (Int y = 0; y + 1 < ny; ++y)
    for (Int x = 0; x + 1 < nx; ++x) {
      const Int a = y * nx + x + 1, b = a + 1, c = a + nx, d = c + 1;
      edges.insert(edges.end(), {{a, b}, {a, c}, {b, d}, {c, d}});
      edges.push_back(first_to_last(x, y) ? std::pair<Int, Int>{a, d} : std::pair<Int, Int>{b, c});
    }
  return edges;
}

// Every cell cut along the same diagonal: long runs of rows with the same
// offsets.
inline std::vector<std::pair<Int, Int>> regular_grid(Int nx, Int ny) {
  return cut_grid(nx, ny, [](Int, Int) { return true; });
}

// The cells alternating their diagonal, as a checkerboard: rows of four and
// two terms besides the diagonal in turn.
inline std::vector<std::pair<Int, Int>> alternating_grid(Int nx, Int ny) {
  return cut_grid(nx, ny, [](Int x, Int y) { return (x + y) % 2 == 0; });
}

}  // namespace aqx2d::testing
