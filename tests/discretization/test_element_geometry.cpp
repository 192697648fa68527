// Element geometry: signed area, basis coefficients, node areas and the zero
// area that ends the run.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "discretization/discretization.hpp"
#include "discretization/mesh_fixture.hpp"

namespace aqx2d {
namespace {

using testing::TriMesh;

// Runs AREBAS on small hand-worked triangles and on a shuffled grid, and compares its arrays with
// exact numbers or with gradients obtained independently. The arebas helper sizes the arrays of a
// Geometry, which start at index 1 with a spare slot 0, and the routine fills them in place, so
// they can still be read after a run that was stopped. Areas are stored as magnitudes with the
// orientation kept apart in area_sign; the basis coefficients follow the signed orientation and
// have not been divided by the area. A triangle of exactly zero area must end the run, while a
// tiny nonzero one must pass.
struct Geometry {
  std::vector<Real> area, inverse_area, basis_b, basis_c, node_area;
  std::vector<Int> area_sign;
};

void arebas(const TriMesh& m, OutputUnit& listing, Geometry& g) {
  const auto nt = std::size_t(m.NT);
  g.area.assign(nt + 1, 0.0);
  g.inverse_area.assign(nt + 1, 0.0);
  g.area_sign.assign(nt + 1, 0);
  g.basis_b.assign(3 * nt + 1, 0.0);
  g.basis_c.assign(3 * nt + 1, 0.0);
  g.node_area.assign(std::size_t(m.N) + 1, -1.0);  // must be cleared by the routine
  // The braces are matched by position and several members share a type, so two swapped arrays
  // would still compile and only show up as wrong values.
  AREBAS(m.view(), listing, {g.area, g.inverse_area, g.area_sign, g.basis_b, g.basis_c, g.node_area});
}

// The points become nodes 1, 2 and 3 in the order given, so the caller's order decides the
// orientation.
TriMesh triangle(std::array<std::array<Real, 2>, 3> points) {
  TriMesh m;
  m.N = 3;
  for (const auto& p : points) {
    m.X.push_back(p[0]);
    m.Y.push_back(p[1]);
  }
  m.add_triangle(1, 2, 3);
  return m;
}

TEST(ElementGeometry, UnitRightTriangleInBothOrientations) {
  struct Case {
    const char* name;
    std::array<std::array<Real, 2>, 3> points;
    Real signed_area;
    Int sign;
    // The coefficients are half differences of the opposite nodes' coordinates: b1 = (y2 - y3) / 2
    // and c1 = (x3 - x2) / 2, and so on cyclically. For the counterclockwise case b1 = (0 - 1) / 2
    // = -0.5 and c1 = (0 - 1) / 2 = -0.5.
    std::array<Real, 3> b;
    std::array<Real, 3> c;
  };
  const std::vector<Case> cases = {
      {"counterclockwise", {{{0, 0}, {1, 0}, {0, 1}}}, 0.5, 1, {-0.5, 0.5, 0.0}, {-0.5, 0.0, 0.5}},
      {"clockwise", {{{0, 0}, {0, 1}, {1, 0}}}, -0.5, -1, {0.5, 0.0, -0.5}, {0.5, -0.5, 0.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TriMesh m = triangle(c.points);
    const Int nodes[3] = {1, 2, 3};
    EXPECT_EQ(TRIANGLE_AREA(nodes, m.X, m.Y), c.signed_area);
    Real b[4] = {0, 0, 0, 0};
    Real cc[4] = {0, 0, 0, 0};
    BASIS_COEFFICIENTS(nodes, m.X, m.Y, b, cc);
    OutputUnit listing;
    listing.open_in_memory(6);
    Geometry g;
    arebas(m, listing, g);
    EXPECT_EQ(listing.memory(), "");
    EXPECT_EQ(g.area[1], 0.5);
    EXPECT_EQ(g.inverse_area[1], 2.0);
    EXPECT_EQ(g.area_sign[1], c.sign);
    for (Int i = 1; i <= 3; ++i) {
      EXPECT_EQ(b[i], c.b[std::size_t(i - 1)]) << "i = " << i;
      EXPECT_EQ(cc[i], c.c[std::size_t(i - 1)]) << "i = " << i;
      EXPECT_EQ(g.basis_b[b_index(i, 1)], c.b[std::size_t(i - 1)]) << "i = " << i;
      EXPECT_EQ(g.basis_c[b_index(i, 1)], c.c[std::size_t(i - 1)]) << "i = " << i;
      // A third of the area's magnitude goes to each corner, in the clockwise case too. The factor
      // is written out as a decimal because the comparison is exact.
      EXPECT_EQ(g.node_area[std::size_t(i)], 0.5 * 0.3333333333333333);
    }
  }
}

TEST(ElementGeometry, GradientsAgreeWithTheInverseVandermonde) {
  const TriMesh m = testing::grid_mesh(8, 6, 1.5, 0.7, 0.3, true, 5u);
  OutputUnit listing;
  listing.open_in_memory(6);
  Geometry g;
  arebas(m, listing, g);
  int negative = 0;
  for (Int e = 1; e <= m.NT; ++e) {
    std::array<Real, 3> x{};
    std::array<Real, 3> y{};
    for (Int i = 1; i <= 3; ++i) {
      x[std::size_t(i - 1)] = m.X[std::size_t(m.ELEMENT_NODES[en_index(i, e)])];
      y[std::size_t(i - 1)] = m.Y[std::size_t(m.ELEMENT_NODES[en_index(i, e)])];
    }
    const auto ref = testing::vandermonde_gradients(x, y);
    EXPECT_NEAR(g.area[e], ref.area, 1e-13 * ref.area);
    EXPECT_NEAR(g.inverse_area[e] * g.area[e], 1.0, 1e-15);
    if (g.area_sign[e] < 0) ++negative;
    for (Int i = 1; i <= 3; ++i) {
      // Dividing by the signed area turns a coefficient into a gradient. In the clockwise unit
      // triangle b1 = 0.5 becomes 0.5 * -1 * 2 = -1, the x derivative of 1 - x - y.
      const Real scale = Real(g.area_sign[e]) * g.inverse_area[e];
      EXPECT_NEAR(g.basis_b[b_index(i, e)] * scale, ref.dx[std::size_t(i - 1)], 1e-11) << "e " << e << " i " << i;
      EXPECT_NEAR(g.basis_c[b_index(i, e)] * scale, ref.dy[std::size_t(i - 1)], 1e-11) << "e " << e << " i " << i;
    }
  }
  EXPECT_GT(negative, 0);  // both orientations occur in the shuffled mesh
  EXPECT_LT(negative, m.NT);
  Real node_sum = 0.0;
  Real area_sum = 0.0;
  for (Int n = 1; n <= m.N; ++n) node_sum += g.node_area[std::size_t(n)];
  for (Int e = 1; e <= m.NT; ++e) area_sum += g.area[std::size_t(e)];
  // Each triangle hands a third of its area to each of its three nodes, so both sums give the area
  // of the mesh up to rounding.
  EXPECT_NEAR(node_sum, area_sum, 1e-12 * area_sum);
}

TEST(ElementGeometry, NodeSharedBySixTrianglesGetsAThirdOfTheirArea) {
  TriMesh m;
  m.N = 7;
  const std::array<std::array<Real, 2>, 7> p = {
      {{0.0, 0.0}, {1.2, 0.0}, {1.2, 1.0}, {0.0, 1.0}, {-1.2, 0.0}, {-1.2, -1.0}, {0.0, -1.0}}};
  for (const auto& q : p) {
    m.X.push_back(q[0]);
    m.Y.push_back(q[1]);
  }
  // Nodes 2 to 7 form a ring around node 1, and the modulo closes it: k = 5 gives (1, 7, 2).
  for (Int k = 0; k < 6; ++k) m.add_triangle(1, 2 + k, 2 + (k + 1) % 6);  // each of area 0.6
  OutputUnit listing;
  listing.open_in_memory(6);
  Geometry g;
  arebas(m, listing, g);
  for (Int e = 1; e <= 6; ++e) EXPECT_NEAR(g.area[std::size_t(e)], 0.6, 1e-15);
  // Node 1 collects 6 * 0.6 / 3 = 1.2, whereas ring node 2 belongs to two triangles and collects 2
  // * 0.6 / 3 = 0.4.
  EXPECT_NEAR(g.node_area[1], 1.2, 1e-15);
  EXPECT_NEAR(g.node_area[2], 0.4, 1e-15);
}

TEST(ElementGeometry, ZeroAreaEndsTheRunNamingTheTriangle) {
  struct Case {
    const char* name;
    std::array<std::array<Real, 2>, 3> collinear;
  };
  // The coordinates are exactly representable in binary, so the area comes out as exactly zero and
  // not as a rounding residue.
  for (const Case c : {Case{"diagonal", {{{0, 0}, {1, 1}, {2, 2}}}}, Case{"on the x axis", {{{3, 0}, {1, 0}, {2, 0}}}},
                       Case{"two nodes at one point", {{{0.5, 0.25}, {0.5, 0.25}, {7, 9}}}}}) {
    SCOPED_TRACE(c.name);
    // Triangle 1 is sound, triangle 2 (nodes 6, 4, 5) degenerate, triangle 3 follows.
    TriMesh m;
    m.N = 6;
    // The case's first point is stored as node 6 and the other two as nodes 4 and 5. The message
    // must therefore repeat the triangle's own node order, which a sorted list would not match.
    m.X = {0.0, 0.0, 1.0, 0.0, c.collinear[1][0], c.collinear[2][0], c.collinear[0][0]};
    m.Y = {0.0, 0.0, 0.0, 1.0, c.collinear[1][1], c.collinear[2][1], c.collinear[0][1]};
    m.add_triangle(1, 2, 3);
    m.add_triangle(6, 4, 5);  // the points in the order given
    m.add_triangle(1, 2, 3);
    Geometry g;
    const auto r = testing::run_expecting_stop([&](OutputUnit& listing) { arebas(m, listing, g); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.listing,
              "\n ERROR IN SUBROUTINE AREBAS: ZERO AREA CALCULATED\n"
              "    AT ELEMENT      2  NODE NUMBERS:     6     4     5\n");
    EXPECT_EQ(r.message, "aqx2d: triangle 2 has zero area (nodes 6 4 5)");
    EXPECT_EQ(g.area[1], 0.5);  // the triangles before it were processed
    EXPECT_EQ(g.area[3], 0.0);  // the later ones were not examined
  }
}

TEST(ElementGeometry, TinyNonzeroAreaPasses) {
  // The area is about 5e-301, still a normal double. It passes because only an exact zero is
  // refused, not a value below some tolerance.
  const TriMesh m = triangle({{{0.0, 0.0}, {1.0, 0.0}, {0.5, 1e-300}}});
  OutputUnit listing;
  listing.open_in_memory(6);
  Geometry g;
  arebas(m, listing, g);
  EXPECT_EQ(listing.memory(), "");
  EXPECT_GT(g.area[1], 0.0);
  EXPECT_EQ(g.area_sign[1], 1);
}

}  // namespace
}  // namespace aqx2d
