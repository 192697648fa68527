// Element geometry: signed area, basis-function coefficients and the nodal
// share of area of every linear triangle.
#include <cstddef>
#include <string>

#include "discretization/discretization.hpp"
#include "common/run_stop.hpp"
#include "io/formatted_write.hpp"

namespace aqx2d {

namespace {
// Triple (i, j, k) of local node numbers: node i, then the two others in cyclic order.
constexpr Int CYCLIC_ORDER[3][3] = {{1, 2, 3}, {2, 3, 1}, {3, 1, 2}};
}  // namespace

Real TRIANGLE_AREA(const Int nodes[3], std::span<const Real> X, std::span<const Real> Y) {
  // Both sums start from 0.0 and run over the cyclic triples.
  Real s1 = 0.0;
  Real s2 = 0.0;
  for (const auto& t : CYCLIC_ORDER) {
    const Int ni = nodes[t[0] - 1];
    const Int nj = nodes[t[1] - 1];
    const Int nk = nodes[t[2] - 1];
    s1 = s1 + X[ni] * Y[nj];
    s2 = s2 + X[ni] * Y[nk];
  }
  return (s1 - s2) * 0.5;
}

void BASIS_COEFFICIENTS(const Int nodes[3], std::span<const Real> X, std::span<const Real> Y, Real b[4],
                        Real c[4]) {
  for (const auto& t : CYCLIC_ORDER) {
    const Int nj = nodes[t[1] - 1];
    const Int nk = nodes[t[2] - 1];
    b[t[0]] = (Y[nj] - Y[nk]) * 0.5;
    c[t[0]] = (X[nk] - X[nj]) * 0.5;
  }
}

const FieldList ZERO_AREA_RECORD(
    R"~(/)~"
    R"~(" ERROR IN SUBROUTINE AREBAS: ZERO AREA CALCULATED"/)~"
    R"~("    AT ELEMENT ",I6,"  NODE NUMBERS:",3I6)~");

void AREBAS(const MeshView& mesh, OutputUnit& listing, const GeometryArrays& geometry) {
  const Int N = mesh.N;
  const Int NT = mesh.NT;
  const auto ELEMENT_NODES = mesh.ELEMENT_NODES;
  const auto X = mesh.X;
  const auto Y = mesh.Y;
  const auto AREA = geometry.AREA;
  const auto INVERSE_AREA = geometry.INVERSE_AREA;
  const auto AREA_SIGN = geometry.AREA_SIGN;
  const auto BASIS_B = geometry.BASIS_B;
  const auto BASIS_C = geometry.BASIS_C;
  const auto NODE_AREA = geometry.NODE_AREA;
  constexpr Real ONE_THIRD = 0.3333333333333333;  // used as a factor, never a division by 3

  for (Int n = 1; n <= N; ++n) NODE_AREA[n] = 0.0;

  for (Int e = 1; e <= NT; ++e) {
    const Int nodes[3] = {ELEMENT_NODES[en_index(1, e)], ELEMENT_NODES[en_index(2, e)],
                          ELEMENT_NODES[en_index(3, e)]};
    Real A = TRIANGLE_AREA(nodes, X, Y);
    Real b[4];
    Real c[4];
    BASIS_COEFFICIENTS(nodes, X, Y, b, c);
    for (Int i = 1; i <= 3; ++i) {
      BASIS_B[b_index(i, e)] = b[i];
      BASIS_C[b_index(i, e)] = c[i];
    }
    if (A == 0.0) {
      write_record(listing, ZERO_AREA_RECORD, {e, nodes[0], nodes[1], nodes[2]});
      throw RunStop{1, "aqx2d: triangle " + std::to_string(e) + " has zero area (nodes " + std::to_string(nodes[0]) +
                           " " + std::to_string(nodes[1]) + " " + std::to_string(nodes[2]) + ")"};
    }
    const Real share = (A < 0.0 ? -A : A) * ONE_THIRD;
    for (const Int n : nodes) NODE_AREA[n] = NODE_AREA[n] + share;
    AREA_SIGN[e] = 1;
    if (A < 0.0) {
      AREA_SIGN[e] = -1;
      A = -A;
    }
    AREA[e] = A;
    INVERSE_AREA[e] = 1.0 / A;
  }
}

}  // namespace aqx2d
