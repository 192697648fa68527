// Independent reference computations of the discretization tests: the
// element matrices by direct integration, and a mesh discretized as the
// start-up does it. The meshes come from support/meshes.hpp.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "common/helpers.hpp"
#include "common/model.hpp"
#include "discretization/discretization.hpp"
#include "common/run_stop.hpp"
#include "io/output_unit.hpp"
#include "support/dense.hpp"
#include "support/meshes.hpp"

namespace aqx2d::testing {

// Triangles only (no coordinates) from a list of node triples, zone 1.
inline std::vector<Int> element_nodes(std::initializer_list<std::array<Int, 3>> triangles) {
  std::vector<Int> en{0};
  for (const auto& t : triangles) en.insert(en.end(), {t[0], t[1], t[2], 1});
  return en;
}

// Runs `action`, which must end the run with status 1; returns the listing
// records it wrote and the stderr line.
struct StopResult {
  bool stopped = false;
  int status = 0;
  std::string message;
  std::string listing;
};

inline StopResult run_expecting_stop(const std::function<void(OutputUnit&)>& action) {
  OutputUnit listing;
  listing.open_in_memory(6);
  StopResult r;
  try {
    action(listing);
  } catch (const RunStop& stop) {
    r.stopped = true;
    r.status = stop.status;
    r.message = stop.message;
  }
  r.listing = listing.memory();
  return r;
}

// Gradient of the three linear basis functions of a triangle from the
// inverse of the Vandermonde matrix [1 x y]: column i of the inverse holds
// the coefficients (a, b, c) of N_i = a + b x + c y.
struct Gradients {
  std::array<Real, 3> dx{};
  std::array<Real, 3> dy{};
  Real area = 0.0;
};

inline Gradients vandermonde_gradients(const std::array<Real, 3>& x, const std::array<Real, 3>& y) {
  Gradients g;
  for (std::size_t i = 0; i < 3; ++i) {
    // Solve [1 x y] (a, b, c)^T = e_i by Gaussian elimination with partial pivoting.
    std::array<std::array<Real, 4>, 3> m{};
    for (std::size_t r = 0; r < 3; ++r) m[r] = {1.0, x[r], y[r], r == i ? 1.0 : 0.0};
    for (std::size_t col = 0; col < 3; ++col) {
      std::size_t pivot = col;
      for (std::size_t r = col + 1; r < 3; ++r) {
        if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
      }
      std::swap(m[col], m[pivot]);
      for (std::size_t r = col + 1; r < 3; ++r) {
        const Real f = m[r][col] / m[col][col];
        for (std::size_t c = col; c < 4; ++c) m[r][c] -= f * m[col][c];
      }
    }
    std::array<Real, 3> coef{};
    for (std::size_t r = 3; r-- > 0;) {
      Real v = m[r][3];
      for (std::size_t c = r + 1; c < 3; ++c) v -= m[r][c] * coef[c];
      coef[r] = v / m[r][r];
    }
    g.dx[i] = coef[1];
    g.dy[i] = coef[2];
  }
  // Area from the cross product of two edges.
  g.area = std::fabs((x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0])) / 2.0;
  return g;
}

// Direct integration of the conductance and storage matrices of a mesh:
// thickness * (Kx dNi/dx dNj/dx + Ky dNi/dy dNj/dy) * area, and storage *
// area * (consistent (1 + delta_ij)/12 or lumped delta_ij/3), each element
// multiplied by 2 pi times its centroid x in the radial form.
inline void reference_matrices(const TriMesh& mesh, const Materials& materials, bool lumped, bool radial,
                               Dense& stiff, Dense& storage) {
  const std::span<const Real> kx = materials.CONDUCTIVITY_X, ky = materials.CONDUCTIVITY_Y;
  const std::span<const Real> ss = materials.SPECIFIC_STORAGE, thickness = materials.THICKNESS;
  const Real pi = std::acos(-1.0);
  for (Int e = 1; e <= mesh.NT; ++e) {
    std::array<Int, 3> node{};
    std::array<Real, 3> x{};
    std::array<Real, 3> y{};
    for (int i = 0; i < 3; ++i) {
      node[std::size_t(i)] = mesh.ELEMENT_NODES[en_index(i + 1, e)];
      x[std::size_t(i)] = mesh.X[std::size_t(node[std::size_t(i)])];
      y[std::size_t(i)] = mesh.Y[std::size_t(node[std::size_t(i)])];
    }
    const Int z = mesh.ELEMENT_NODES[en_index(4, e)];
    const Gradients g = vandermonde_gradients(x, y);
    const Real weight = radial ? 2.0 * pi * (x[0] + x[1] + x[2]) / 3.0 : 1.0;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        const auto si = std::size_t(i);
        const auto sj = std::size_t(j);
        const Real kij = thickness[std::size_t(e)] *
                         (kx[std::size_t(z)] * g.dx[si] * g.dx[sj] + ky[std::size_t(z)] * g.dy[si] * g.dy[sj]) *
                         g.area;
        const Real mass = lumped ? (i == j ? 1.0 / 3.0 : 0.0) : (i == j ? 2.0 : 1.0) / 12.0;
        stiff(node[si], node[sj]) += weight * kij;
        storage(node[si], node[sj]) += weight * ss[std::size_t(z)] * g.area * mass;
      }
    }
  }
}

// The pattern, term positions, geometry and centroids of a mesh, in arrays
// sized as the driver sizes them.
struct Discretized {
  Int N = 0;
  Int NTERM = 0;
  std::vector<Int> ROW_START, COLUMN_INDEX, TERM_INDEX, AREA_SIGN;
  std::vector<Real> AREA, INVERSE_AREA, BASIS_B, BASIS_C, NODE_AREA, ELEMENT_CENTROID_X;

  MatrixPattern pattern() const { return {N, NTERM, RowStarts(ROW_START), ColumnIndices(COLUMN_INDEX)}; }
  ElementGeometry geometry() const {
    return {AREA, INVERSE_AREA, AREA_SIGN, BASIS_B, BASIS_C, TERM_INDEX, RowStarts(ROW_START), ELEMENT_CENTROID_X};
  }
  // Position of the stored term (i, j), i <= j, or 0 when it is not stored.
  Int position(Int i, Int j) const {
    for (Int k = ROW_START[std::size_t(i)]; k < ROW_START[std::size_t(i) + 1]; ++k) {
      if (COLUMN_INDEX[std::size_t(k)] == j) return k;
    }
    return 0;
  }
};

inline Discretized discretize(const TriMesh& m, Int N1) {
  Discretized d;
  const auto n = std::size_t(m.N);
  const auto nt = std::size_t(m.NT);
  OutputUnit listing;
  listing.open_in_memory(6);
  d.ROW_START.assign(n + 2, 0);
  d.COLUMN_INDEX.assign(n * std::size_t(N1) + 1, 0);
  d.N = m.N;
  BUILD_PATTERN(m.view(), N1, listing, d.ROW_START, d.COLUMN_INDEX, d.NTERM);
  d.COLUMN_INDEX.resize(std::size_t(d.NTERM) + 1);
  d.TERM_INDEX.assign(3 * nt + 1, 0);
  BUILD_TERM_INDEX(m.view(), d.pattern(), d.TERM_INDEX);
  d.AREA.assign(nt + 1, 0.0);
  d.INVERSE_AREA.assign(nt + 1, 0.0);
  d.AREA_SIGN.assign(nt + 1, 0);
  d.BASIS_B.assign(3 * nt + 1, 0.0);
  d.BASIS_C.assign(3 * nt + 1, 0.0);
  d.NODE_AREA.assign(n + 1, 0.0);
  AREBAS(m.view(), listing, {d.AREA, d.INVERSE_AREA, d.AREA_SIGN, d.BASIS_B, d.BASIS_C, d.NODE_AREA});
  d.ELEMENT_CENTROID_X.assign(nt + 1, 0.0);
  ELEMENT_MEAN(m.NT, m.ELEMENT_NODES, m.X, d.ELEMENT_CENTROID_X);
  EXPECT_EQ(listing.memory(), "");
  return d;
}

}  // namespace aqx2d::testing
