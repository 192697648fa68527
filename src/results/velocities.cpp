// Darcy velocities of the triangles and their plain means at the nodes.
#include "common/helpers.hpp"
#include "results/results.hpp"

namespace aqx2d {

// Turns nodal heads into one constant velocity per triangle, then averages those velocities at the
// nodes. The second routine reads the arrays that the first one fills, so the element velocities
// must be current before the nodal means are taken.
void ELEMENT_VELOCITIES(const MeshView& mesh, const ElementGeometry& geometry, const Materials& materials,
                        std::span<const Real> HEADS, std::span<Real> ELEMENT_VELOCITY_X,
                        std::span<Real> ELEMENT_VELOCITY_Y) {
  const Int NT = mesh.NT;
  const auto ELEMENT_NODES = mesh.ELEMENT_NODES;
  const auto INVERSE_AREA = geometry.INVERSE_AREA;
  const auto AREA_SIGN = geometry.AREA_SIGN;
  const auto BASIS_B = geometry.BASIS_B;
  const auto BASIS_C = geometry.BASIS_C;
  const auto CONDUCTIVITY_X = materials.CONDUCTIVITY_X;
  const auto CONDUCTIVITY_Y = materials.CONDUCTIVITY_Y;
  for (Int e = 1; e <= NT; ++e) {
    // The fourth entry of a triangle's column is its zone, which selects the conductivities; the
    // first three are its nodes.
    const Int z = ELEMENT_NODES[en_index(4, e)];
    // The minus makes flow run towards lower head. F is common to both components, so the sums
    // below stay unscaled until the end.
    const Real F = -(Real(AREA_SIGN[e]) * INVERSE_AREA[e]);  // the orientation makes the gradient's sign
    Real GX = 0.0;
    Real GY = 0.0;
    for (Int k = 1; k <= 3; ++k) {
      const Int n = ELEMENT_NODES[en_index(k, e)];
      GX = HEADS[n] * BASIS_B[b_index(k, e)] + GX;
      GY = HEADS[n] * BASIS_C[b_index(k, e)] + GY;
    }
    ELEMENT_VELOCITY_X[e] = (F * GX) * CONDUCTIVITY_X[z];
    ELEMENT_VELOCITY_Y[e] = (F * GY) * CONDUCTIVITY_Y[z];
  }
}

void NODAL_VELOCITIES(const MeshView& mesh, std::span<const Int> ELEMENTS_PER_NODE,
                      std::span<const Real> ELEMENT_VELOCITY_X, std::span<const Real> ELEMENT_VELOCITY_Y,
                      std::span<Real> NODAL_VELOCITY_X, std::span<Real> NODAL_VELOCITY_Y) {
  const Int N = mesh.N;
  const Int NT = mesh.NT;
  const auto ELEMENT_NODES = mesh.ELEMENT_NODES;
  // The output arrays serve as the running sums, so values from an earlier time level must be
  // cleared first.
  ZERO_REALS(N, NODAL_VELOCITY_X);
  ZERO_REALS(N, NODAL_VELOCITY_Y);
  for (Int e = 1; e <= NT; ++e) {
    for (Int k = 1; k <= 3; ++k) {
      const Int n = ELEMENT_NODES[en_index(k, e)];
      NODAL_VELOCITY_X[n] = NODAL_VELOCITY_X[n] + ELEMENT_VELOCITY_X[e];
      NODAL_VELOCITY_Y[n] = NODAL_VELOCITY_Y[n] + ELEMENT_VELOCITY_Y[e];
    }
  }
  for (Int n = 1; n <= N; ++n) {
    // The count must equal the number of times the loop above visited the node, and must not be
    // zero. With three triangles of x velocity 1, 2 and 6, the mean is 9 / 3 = 3.
    const Real count = Real(ELEMENTS_PER_NODE[n]);
    NODAL_VELOCITY_X[n] = NODAL_VELOCITY_X[n] / count;
    NODAL_VELOCITY_Y[n] = NODAL_VELOCITY_Y[n] / count;
  }
}

}  // namespace aqx2d
