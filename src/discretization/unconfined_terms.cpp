// The terms of unconfined layers: the saturated thickness of the triangles,
// the water stored at their nodes and its slope, the change of storage over
// a step and the dry nodes.
#include <algorithm>
#include <cmath>

#include "discretization/discretization.hpp"

namespace aqx2d {

namespace {

// The water a triangle's node stores per unit of its area share, with the
// water table D above the bottom, the layer thickness T, the specific yield
// SY up to the top and the storage coefficient S above it.
Real stored_water(Real D, Real T, Real SY, Real S) {
  // Clamping D to 0..T first keeps the two parts from overlapping, so the curve has no jump at the
  // top. With T = 10, SY = 0.2 and S = 0.001, D = 12 stores 0.2 * 10 + 0.001 * 2 = 2.002, and D =
  // -1 stores 0.
  const Real saturated = std::min(std::max(D, 0.0), T);
  return SY * saturated + S * std::max(D - T, 0.0);
}

// Its slope: 0 below the bottom, SY up to the top, S above it.
Real storage_slope(Real D, Real T, Real SY, Real S) {
  // The test is strict: a head exactly at the bottom still gets SY, so a node that
  // STOP_AT_THE_BOTTOM has set there keeps a storage term on the diagonal. At D = T the slope is
  // already S.
  if (D < 0.0) return 0.0;
  return D < T ? SY : S;
}

}  // namespace

void SATURATED_THICKNESS(const UnconfinedMesh& layer, std::span<const Real> HEADS,
                         std::span<Real> SATURATED) {
  const MeshView& mesh = layer.mesh;
  for (Int e = 1; e <= mesh.NT; ++e) {
    const Real T = layer.THICKNESS[e];
    // The fourth entry of an element is its zone, and a specific yield of 0.0 marks the zone as
    // confined: its triangles keep the full thickness whatever the head.
    if (layer.SPECIFIC_YIELD[mesh.ELEMENT_NODES[en_index(4, e)]] == 0.0) {
      SATURATED[e] = T;
      continue;
    }
    Real sum = 0.0;
    for (Int k = 1; k <= 3; ++k) {
      const Int n = mesh.ELEMENT_NODES[en_index(k, e)];
      // The cap at T is applied last, so it also wins over a MINIMUM_THICKNESS larger than the
      // layer. With T = 10 and a minimum of 0.1, nodes at 12, 4 and -3 above the bottom count as
      // 10, 4 and 0.1, a mean of 4.7.
      sum = sum + std::min(std::max(HEADS[n] - layer.BOTTOM[n], layer.MINIMUM_THICKNESS), T);
    }
    SATURATED[e] = sum / 3.0;
  }
}

void UNCONFINED_STORAGE_TERMS(const UnconfinedMesh& layer, std::span<const Real> ITERATE,
                              std::span<const Real> HEAD_OLD, std::span<Real> CAPACITY, std::span<Real> CHANGE) {
  const MeshView& mesh = layer.mesh;
  for (Int i = 1; i <= mesh.N; ++i) {
    // Every node is cleared, also those without an unconfined triangle, because
    // ADD_UNCONFINED_STORAGE takes two zeros as nothing to add.
    CAPACITY[i] = 0.0;
    CHANGE[i] = 0.0;
  }
  for (Int e = 1; e <= mesh.NT; ++e) {
    const Int zone = mesh.ELEMENT_NODES[en_index(4, e)];
    const Real SY = layer.SPECIFIC_YIELD[zone];
    if (SY == 0.0) continue;
    const Real S = layer.SPECIFIC_STORAGE[zone];
    const Real T = layer.THICKNESS[e];
    const Real share = layer.AREA[e] / 3.0;
    for (Int k = 1; k <= 3; ++k) {
      const Int n = mesh.ELEMENT_NODES[en_index(k, e)];
      const Real d_new = ITERATE[n] - layer.BOTTOM[n];
      const Real d_old = HEAD_OLD[n] - layer.BOTTOM[n];
      // The change is the difference of two stored volumes, not slope times head change, so it
      // stays right when the water table crosses the top. From D = 9 to 11 with T = 10, SY = 0.2
      // and S = 0.001 it is 2.001 - 1.8 = 0.201, where the slope at the new head would give 0.002.
      const Real dv = stored_water(d_new, T, SY, S) - stored_water(d_old, T, SY, S);
      CAPACITY[n] = CAPACITY[n] + share * storage_slope(d_new, T, SY, S);
      CHANGE[n] = CHANGE[n] + share * dv;
    }
  }
}

void ADD_UNCONFINED_STORAGE(const MatrixPattern& pattern, Real DELTAT, std::span<const Real> ITERATE,
                            std::span<const Real> CAPACITY, std::span<const Real> CHANGE, std::span<Real> LHS,
                            std::span<Real> RHS) {
  for (Int i = 1; i <= pattern.N; ++i) {
    // Both must be zero to skip a node: one that fell below the bottom during the step has no
    // capacity, yet its CHANGE still carries the water it released.
    if (CAPACITY[i] == 0.0 && CHANGE[i] == 0.0) continue;
    // The capacity belongs on the diagonal, so this relies on the diagonal being the first entry
    // of each row.
    const Int d = pattern.ROW_START[i];
    LHS[d] = LHS[d] + CAPACITY[i] / DELTAT;
    // The storage is linearized about the iterate as CHANGE + CAPACITY * (h - ITERATE), with the
    // part in h on the left side. Once h equals ITERATE the capacity cancels and exactly CHANGE /
    // DELTAT remains.
    RHS[i] = RHS[i] + (CAPACITY[i] * ITERATE[i] - CHANGE[i]) / DELTAT;
  }
}

Real UNCONFINED_STORAGE_CHANGE(const UnconfinedMesh& layer, std::span<const Real> HEAD_NEW,
                               std::span<const Real> HEAD_OLD) {
  const MeshView& mesh = layer.mesh;
  Real change = 0.0;
  for (Int e = 1; e <= mesh.NT; ++e) {
    const Int zone = mesh.ELEMENT_NODES[en_index(4, e)];
    const Real SY = layer.SPECIFIC_YIELD[zone];
    const Real S = layer.SPECIFIC_STORAGE[zone];
    const Real T = layer.THICKNESS[e];
    const Real share = layer.AREA[e] / 3.0;
    for (Int k = 1; k <= 3; ++k) {
      const Int n = mesh.ELEMENT_NODES[en_index(k, e)];
      // Confined triangles are summed here too, unlike in UNCONFINED_STORAGE_TERMS, and need no
      // bottom. The unconfined ones use the same stored_water as the equations, so the balance and
      // the solve measure storage alike.
      Real dv = S * (HEAD_NEW[n] - HEAD_OLD[n]);
      if (SY != 0.0) {
        dv = stored_water(HEAD_NEW[n] - layer.BOTTOM[n], T, SY, S) -
             stored_water(HEAD_OLD[n] - layer.BOTTOM[n], T, SY, S);
      }
      change = change + share * dv;
    }
  }
  return change;
}

Int MARK_DRY_NODES(const UnconfinedMesh& layer, std::span<const Real> HEADS, std::span<Int> DRY) {
  const MeshView& mesh = layer.mesh;
  for (Int i = 1; i <= mesh.N; ++i) DRY[i] = 0;
  for (Int e = 1; e <= mesh.NT; ++e) {
    if (layer.SPECIFIC_YIELD[mesh.ELEMENT_NODES[en_index(4, e)]] == 0.0) continue;
    for (Int k = 1; k <= 3; ++k) {
      const Int n = mesh.ELEMENT_NODES[en_index(k, e)];
      // The mark is set, not counted up, so a node shared by several unconfined triangles adds 1
      // to the count below. A head exactly at the bottom is dry.
      if (HEADS[n] <= layer.BOTTOM[n]) DRY[n] = 1;
    }
  }
  Int count = 0;
  for (Int i = 1; i <= mesh.N; ++i) count = count + DRY[i];
  return count;
}

Real LARGEST_HEAD_CHANGE(Int N, std::span<const Real> HEADS, std::span<const Real> ITERATE) {
  Real largest = 0.0;
  for (Int i = 1; i <= N; ++i) {
    const Real change = std::fabs(HEADS[i] - ITERATE[i]);
    if (!(change <= largest)) largest = change;  // a NaN stays the largest
  }
  return largest;
}

void RELAX_ITERATE(Int N, Real RELAXATION, std::span<const Real> ITERATE, std::span<Real> HEADS) {
  // A factor of 1.0 leaves the solved heads untouched, without even rounding from the formula
  // below.
  if (RELAXATION == 1.0) return;
  // HEADS is overwritten: with an iterate of 10, a solved head of 14 and a factor of 0.5 it
  // becomes 12. A change measured afterwards is therefore the relaxed one.
  for (Int i = 1; i <= N; ++i) HEADS[i] = ITERATE[i] + RELAXATION * (HEADS[i] - ITERATE[i]);
}

Int STOP_AT_THE_BOTTOM(const UnconfinedMesh& layer, std::span<const Real> ITERATE, std::span<Real> HEADS,
                       std::span<Int> MARK) {
  const MeshView& mesh = layer.mesh;
  for (Int i = 1; i <= mesh.N; ++i) MARK[i] = 0;
  for (Int e = 1; e <= mesh.NT; ++e) {
    if (layer.SPECIFIC_YIELD[mesh.ELEMENT_NODES[en_index(4, e)]] == 0.0) continue;
    for (Int k = 1; k <= 3; ++k) MARK[mesh.ELEMENT_NODES[en_index(k, e)]] = 1;
  }
  Int off_side = 0;
  for (Int i = 1; i <= mesh.N; ++i) {
    if (MARK[i] == 0) continue;
    const Real b = layer.BOTTOM[i];
    // A head that crosses the bottom in either direction is put on it, where the storage slope
    // jumps between 0 and SY, instead of passing through in one iteration.
    if ((ITERATE[i] > b && HEADS[i] < b) || (ITERATE[i] < b && HEADS[i] > b)) {
      HEADS[i] = b;
      off_side = off_side + 1;
    } else if (ITERATE[i] == b && HEADS[i] < b) {
      off_side = off_side + 1;
    }
  }
  return off_side;
}

}  // namespace aqx2d
