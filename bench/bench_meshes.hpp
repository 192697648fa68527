// The linear system of one time step on the benchmark meshes (the structured
// and the Delaunay mesh of tests/support/meshes.hpp, shared with the tests).
// step_system builds the system of one backward-Euler step directly: P1
// conductance, lumped storage over DELTAT, penalty rows on the nodes of the
// left side (x = 0).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/model.hpp"
#include "support/meshes.hpp"

namespace aqx2d::bench {

using BenchMesh = testing::TriMesh;
using testing::delaunay_mesh;
using testing::grid_mesh;
using testing::structured_mesh;

// The structured grid with a share of its cells, picked at random, cut along
// the other diagonal: rows of 2 to 4 terms besides the diagonal, in runs that
// shorten as the share grows.
inline BenchMesh mixed_mesh(Int nx, Int ny, Real h, double share, unsigned seed) {
  BenchMesh m = structured_mesh(nx, ny, h);
  std::mt19937 rng(seed);
  std::bernoulli_distribution flip(share);
  for (Int e = 1; e + 1 <= m.NT; e += 2) {
    if (!flip(rng)) continue;
    // (a, b, d) and (a, d, c) become (a, b, c) and (b, d, c).
    const Int b = m.ELEMENT_NODES[en_index(2, e)];
    const Int d = m.ELEMENT_NODES[en_index(3, e)], c = m.ELEMENT_NODES[en_index(3, e + 1)];
    m.ELEMENT_NODES[en_index(3, e)] = c;
    m.ELEMENT_NODES[en_index(1, e + 1)] = b;
    m.ELEMENT_NODES[en_index(2, e + 1)] = d;
    m.ELEMENT_NODES[en_index(3, e + 1)] = c;
  }
  return m;
}

// The system of one step, in the solver's layout.
struct BenchSystem {
  Int N = 0;
  Int NTERM = 0;
  Int NP = 0;
  std::vector<Int> ROW_START{0};
  std::vector<Int> COLUMN_INDEX{0};
  std::vector<Real> LHS{0.0};
  std::vector<Real> RHS{0.0};
  std::vector<Int> DIRICHLET_NODES{0};
};

// The upper-triangle pattern of the mesh: diagonal first, columns ascending.
inline void build_upper_pattern(const BenchMesh& m, BenchSystem& s) {
  std::vector<std::vector<Int>> rows(std::size_t(m.N) + 1);
  for (Int i = 1; i <= m.N; ++i) rows[i].push_back(i);
  for (Int e = 1; e <= m.NT; ++e)
    for (int k = 1; k <= 3; ++k)
      for (int l = 1; l <= 3; ++l) {
        const Int a = m.ELEMENT_NODES[en_index(k, e)], b = m.ELEMENT_NODES[en_index(l, e)];
        if (a < b) rows[a].push_back(b);
      }
  s.N = m.N;
  s.ROW_START.assign(std::size_t(m.N) + 2, 0);
  s.COLUMN_INDEX.assign(1, 0);
  s.ROW_START[1] = 1;
  for (Int i = 1; i <= m.N; ++i) {
    std::sort(rows[i].begin() + 1, rows[i].end());
    rows[i].erase(std::unique(rows[i].begin(), rows[i].end()), rows[i].end());
    s.COLUMN_INDEX.insert(s.COLUMN_INDEX.end(), rows[i].begin(), rows[i].end());
    s.ROW_START[i + 1] = s.ROW_START[i] + Int(rows[i].size());
  }
  s.NTERM = s.ROW_START[m.N + 1] - 1;
}

// One backward-Euler step: LHS = storage / DELTAT + conductance, RHS =
// storage / DELTAT * head_old, heads fixed at `left_head` on the left side by
// penalty rows (diagonal 1.7e29, right-hand side its multiple).
inline BenchSystem step_system(const BenchMesh& m, Real transmissivity, Real storativity, Real DELTAT,
                               Real left_head) {
  BenchSystem s;
  build_upper_pattern(m, s);
  s.LHS.assign(std::size_t(s.NTERM) + 1, 0.0);
  s.RHS.assign(std::size_t(s.N) + 1, 0.0);
  std::vector<Real> storage(std::size_t(s.N) + 1, 0.0);
  auto position = [&](Int i, Int j) {
    for (Int k = s.ROW_START[i]; k < s.ROW_START[i + 1]; ++k)
      if (s.COLUMN_INDEX[k] == j) return k;
    throw std::logic_error("term outside the pattern");
  };
  for (Int e = 1; e <= m.NT; ++e) {
    const Int n[3] = {m.ELEMENT_NODES[en_index(1, e)], m.ELEMENT_NODES[en_index(2, e)],
                      m.ELEMENT_NODES[en_index(3, e)]};
    Real b[3], c[3];
    for (int k = 0; k < 3; ++k) {
      const Int p = n[(k + 1) % 3], q = n[(k + 2) % 3];
      b[k] = m.Y[p] - m.Y[q];
      c[k] = m.X[q] - m.X[p];
    }
    const Real area = 0.5 * std::abs(b[0] * c[1] - b[1] * c[0]);
    for (int k = 0; k < 3; ++k) {
      storage[n[k]] += storativity * area / 3.0;
      for (int l = 0; l < 3; ++l)
        if (n[k] <= n[l]) s.LHS[position(n[k], n[l])] += transmissivity * (b[k] * b[l] + c[k] * c[l]) / (4.0 * area);
    }
  }
  for (Int i = 1; i <= s.N; ++i) {
    const Real head_old = 10.0 + 0.002 * m.X[i] - 0.001 * m.Y[i];
    s.LHS[s.ROW_START[i]] += storage[i] / DELTAT;
    s.RHS[i] = storage[i] / DELTAT * head_old;
  }
  for (Int node = 1; node <= m.N; ++node) {
    if (m.X[node] != 0.0) continue;  // the left side: the grid's boundary nodes are never moved
    s.DIRICHLET_NODES.push_back(node);
    s.LHS[s.ROW_START[node]] = BIG_NUMBER * 1e-9;
    s.RHS[node] = (left_head * 1e-9) * BIG_NUMBER;
  }
  s.NP = Int(s.DIRICHLET_NODES.size()) - 1;
  return s;
}

}  // namespace aqx2d::bench
