// Test meshes shared by the tests and the benchmarks, in the model's layout
// (1-based X, Y; ELEMENT_NODES with three nodes and the zone per triangle),
// so the discretization routines take them as they are:
//  - grid_mesh: a small grid with optional jitter, shuffled numbering and zones;
//  - structured_mesh: a regular grid, each cell cut along the same diagonal;
//  - delaunay_mesh: the grid points moved at random by up to `jitter` times the
//    spacing, triangulated cell by cell, then made Delaunay by edge flips.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/types.hpp"
#include "common/views.hpp"

namespace aqx2d::testing {

// A mesh in the 1-based layout of the model: X, Y per node, ELEMENT_NODES
// with four entries (three nodes, zone) per triangle.
struct TriMesh {
  Int N = 0;
  Int NT = 0;
  std::vector<Real> X{0.0};
  std::vector<Real> Y{0.0};
  std::vector<Int> ELEMENT_NODES{0};

  void add_triangle(Int a, Int b, Int c, Int zone = 1) {
    ELEMENT_NODES.insert(ELEMENT_NODES.end(), {a, b, c, zone});
    ++NT;
  }
  MeshView view() const { return {N, NT, ELEMENT_NODES, X, Y}; }
};

// An nx x ny node grid (spacing dx, dy, each point moved by up to `jitter`
// times the spacing), each cell cut into two triangles along alternating
// diagonals, nodes numbered through a random permutation when `shuffle` is
// set, zones cycling 1..zones, listing orientation random when `shuffle`.
inline TriMesh grid_mesh(Int nx, Int ny, Real dx, Real dy, Real jitter, bool shuffle, unsigned seed,
                         Int zones = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<Real> u(-1.0, 1.0);
  TriMesh m;
  m.N = nx * ny;
  std::vector<Int> number(std::size_t(m.N) + 1);
  std::iota(number.begin(), number.end(), 0);
  if (shuffle) std::shuffle(number.begin() + 1, number.end(), rng);
  m.X.assign(std::size_t(m.N) + 1, 0.0);
  m.Y.assign(std::size_t(m.N) + 1, 0.0);
  auto id = [&](Int i, Int j) { return number[std::size_t(j * nx + i + 1)]; };
  for (Int j = 0; j < ny; ++j) {
    for (Int i = 0; i < nx; ++i) {
      m.X[id(i, j)] = (i + jitter * u(rng)) * dx;
      m.Y[id(i, j)] = (j + jitter * u(rng)) * dy;
    }
  }
  Int zone = 0;
  auto add = [&](Int a, Int b, Int c) {
    zone = zone % zones + 1;
    if (shuffle && (rng() & 1u)) std::swap(b, c);
    if (shuffle && (rng() & 1u)) std::swap(a, b);
    m.add_triangle(a, b, c, zone);
  };
  for (Int j = 0; j + 1 < ny; ++j) {
    for (Int i = 0; i + 1 < nx; ++i) {
      if ((i + j) % 2 == 0) {
        add(id(i, j), id(i + 1, j), id(i + 1, j + 1));
        add(id(i, j), id(i + 1, j + 1), id(i, j + 1));
      } else {
        add(id(i, j), id(i + 1, j), id(i, j + 1));
        add(id(i + 1, j), id(i + 1, j + 1), id(i, j + 1));
      }
    }
  }
  return m;
}

namespace detail {

inline Real orient(const TriMesh& m, Int a, Int b, Int c) {
  return (m.X[b] - m.X[a]) * (m.Y[c] - m.Y[a]) - (m.Y[b] - m.Y[a]) * (m.X[c] - m.X[a]);
}

// > 0 when d lies inside the circle through a, b, c (counter-clockwise).
inline Real in_circle(const TriMesh& m, Int a, Int b, Int c, Int d) {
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
inline TriMesh grid(Int nx, Int ny, Real h, Real jitter, unsigned seed) {
  TriMesh m;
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

inline TriMesh structured_mesh(Int nx, Int ny, Real h) { return detail::grid(nx, ny, h, 0.0, 0); }

// Lawson flips: every interior edge whose opposite vertex lies inside the
// circumcircle of the other triangle is flipped, pass after pass, until none is.
inline TriMesh delaunay_mesh(Int nx, Int ny, Real h, Real jitter, unsigned seed) {
  TriMesh m = detail::grid(nx, ny, h, jitter, seed);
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

}  // namespace aqx2d::testing
