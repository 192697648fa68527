// Benchmark meshes and the linear system of one time step on them.
//
// Two meshes of nx x ny nodes, numbered row by row (x fastest):
//  - structured_mesh: a regular grid, each cell cut along the same diagonal;
//  - delaunay_mesh: the grid points moved at random by up to `jitter` times the
//    spacing, triangulated cell by cell, then made Delaunay by edge flips.
// Both come in the model's layout (1-based X, Y; ELEMENT_NODES with three
// nodes and the zone per triangle), so the discretization routines can take
// them as they are. step_system builds the system of one backward-Euler step
// directly: P1 conductance, lumped storage over DELTAT, penalty rows on the
// nodes of the left side (x = 0).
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

namespace aqx2d::bench {

struct BenchMesh {
  Int nx = 0;
  Int ny = 0;
  Int N = 0;
  Int NT = 0;
  std::vector<Real> X{0.0};
  std::vector<Real> Y{0.0};
  std::vector<Int> ELEMENT_NODES{0};  // 4 per triangle: three nodes (counter-clockwise), zone 1
};

namespace detail {

inline Real orient(const BenchMesh& m, Int a, Int b, Int c) {
  return (m.X[b] - m.X[a]) * (m.Y[c] - m.Y[a]) - (m.Y[b] - m.Y[a]) * (m.X[c] - m.X[a]);
}

// > 0 when d lies inside the circle through a, b, c (counter-clockwise).
inline Real in_circle(const BenchMesh& m, Int a, Int b, Int c, Int d) {
  const Real adx = m.X[a] - m.X[d], ady = m.Y[a] - m.Y[d];
  const Real bdx = m.X[b] - m.X[d], bdy = m.Y[b] - m.Y[d];
  const Real cdx = m.X[c] - m.X[d], cdy = m.Y[c] - m.Y[d];
  const Real ad = adx * adx + ady * ady, bd = bdx * bdx + bdy * bdy, cd = cdx * cdx + cdy * cdy;
  return adx * (bdy * cd - bd * cdy) - ady * (bdx * cd - bd * cdx) + ad * (bdx * cdy - bdy * cdx);
}

inline std::uint64_t edge_key(Int a, Int b) {
  if (a > b) std::swap(a, b);
  return (std::uint64_t(std::uint32_t(a)) << 32) | std::uint32_t(b);
}

// Grid points (with jitter) and two triangles per cell along the diagonal
// from the lower left to the upper right corner.
inline BenchMesh grid(Int nx, Int ny, Real h, Real jitter, unsigned seed) {
  BenchMesh m;
  m.nx = nx;
  m.ny = ny;
  m.N = nx * ny;
  m.X.assign(std::size_t(m.N) + 1, 0.0);
  m.Y.assign(std::size_t(m.N) + 1, 0.0);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<Real> u(-jitter * h, jitter * h);
  for (Int j = 0; j < ny; ++j)
    for (Int i = 0; i < nx; ++i) {
      const Int n = j * nx + i + 1;
      const bool inner = jitter > 0.0 && i > 0 && i + 1 < nx && j > 0 && j + 1 < ny;
      m.X[n] = i * h + (inner ? u(rng) : 0.0);
      m.Y[n] = j * h + (inner ? u(rng) : 0.0);
    }
  m.ELEMENT_NODES.reserve(8 * std::size_t(nx) * std::size_t(ny) + 1);
  for (Int j = 0; j + 1 < ny; ++j)
    for (Int i = 0; i + 1 < nx; ++i) {
      const Int a = j * nx + i + 1, b = a + 1, c = a + nx, d = c + 1;
      m.ELEMENT_NODES.insert(m.ELEMENT_NODES.end(), {a, b, d, 1, a, d, c, 1});
      m.NT += 2;
    }
  return m;
}

}  // namespace detail

inline BenchMesh structured_mesh(Int nx, Int ny, Real h) { return detail::grid(nx, ny, h, 0.0, 0); }

// Lawson flips: every interior edge whose opposite vertex lies inside the
// circumcircle of the other triangle is flipped, pass after pass, until none is.
inline BenchMesh delaunay_mesh(Int nx, Int ny, Real h, Real jitter, unsigned seed) {
  BenchMesh m = detail::grid(nx, ny, h, jitter, seed);
  std::vector<Int>& en = m.ELEMENT_NODES;
  auto node = [&](Int e, int k) -> Int& { return en[en_index(k + 1, e)]; };
  for (Int e = 1; e <= m.NT; ++e)
    if (!(detail::orient(m, node(e, 0), node(e, 1), node(e, 2)) > 0.0))
      throw std::runtime_error("jitter too large: a grid triangle is inverted");
  const Real tolerance = 1e-10 * h * h * h * h;
  std::unordered_map<std::uint64_t, std::array<Int, 2>> owners;
  std::vector<int> touched(std::size_t(m.NT) + 1);
  for (;;) {
    owners.clear();
    owners.reserve(std::size_t(m.NT) * 2);
    for (Int e = 1; e <= m.NT; ++e)
      for (int k = 0; k < 3; ++k) {
        auto [it, fresh] = owners.try_emplace(detail::edge_key(node(e, k), node(e, (k + 1) % 3)), std::array<Int, 2>{e, 0});
        if (!fresh) it->second[1] = e;
      }
    std::fill(touched.begin(), touched.end(), 0);
    Int flips = 0;
    for (Int e = 1; e <= m.NT; ++e) {
      if (touched[e]) continue;
      for (int k = 0; k < 3 && !touched[e]; ++k) {
        const Int a = node(e, k), b = node(e, (k + 1) % 3), c = node(e, (k + 2) % 3);
        const auto& own = owners[detail::edge_key(a, b)];
        const Int f = own[0] == e ? own[1] : own[0];
        if (f == 0 || touched[f]) continue;
        Int d = 0;
        for (int l = 0; l < 3; ++l)
          if (node(f, l) != a && node(f, l) != b) d = node(f, l);
        if (!(detail::in_circle(m, a, b, c, d) > tolerance)) continue;
        // (a, b, c) and (b, a, d) become (a, d, c) and (d, b, c).
        node(e, 0) = a, node(e, 1) = d, node(e, 2) = c;
        node(f, 0) = d, node(f, 1) = b, node(f, 2) = c;
        touched[e] = touched[f] = 1;
        ++flips;
      }
    }
    if (flips == 0) break;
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
  for (Int j = 0; j < m.ny; ++j) {
    const Int node = j * m.nx + 1;
    s.DIRICHLET_NODES.push_back(node);
    s.LHS[s.ROW_START[node]] = BIG_NUMBER * 1e-9;
    s.RHS[node] = (left_head * 1e-9) * BIG_NUMBER;
  }
  s.NP = Int(s.DIRICHLET_NODES.size()) - 1;
  return s;
}

}  // namespace aqx2d::bench
